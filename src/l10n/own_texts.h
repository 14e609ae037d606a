#pragma once

#include <QString>

namespace mavunt::l10n {

class Lt;

// Texts the catalogue (messages.json) does not have, in English and Korean, in the language of
// the accessor they are made from (Korean for a "ko" locale, else English). Over-the-air texts do
// not reach them.
class OwnTexts {
public:
    explicit OwnTexts(const Lt& lt);

    // The confirmation before a link starts a recording.
    QString linkRecordingTitle() const;
    QString linkRecordingInMeeting(const QString& meetingTitle) const;
    QString linkRecordingInNewMeeting() const;
    QString linkRecordingStart() const;

    // The offer of a newer version.
    QString updateAvailableTitle() const;
    QString updateAvailableBody(const QString& version, const QString& current) const;
    QString updateDownload() const;
    QString updateLater() const;

    // The live transcript's floating status: the stream's state, and a recording the user paused
    // ("Paused • 01:15": nothing is recorded then).
    QString liveTranscription() const;
    QString liveTranscriptionOn() const;
    QString liveTranscriptionConnecting() const;
    QString liveTranscriptionPausedRecording() const;
    QString liveTranscriptionOff() const;
    QString recordingPaused(const QString& elapsed) const;

    // A meeting room whose messages stopped updating.
    QString meetingMessagesStalled() const;

    // Whether the texts above are the Korean ones.
    bool isKorean() const { return m_korean; }

private:
    QString pick(const char* english, const char* korean) const;

    bool m_korean;
};

} // namespace mavunt::l10n
