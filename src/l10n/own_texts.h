#pragma once

#include <QString>

namespace mavunt::l10n {

// Texts the catalogue (messages.json) does not have, in English and Korean, in the language the
// catalogue's accessor speaks (Korean for a "ko" locale, else English). Over-the-air texts do not
// reach them.
class OwnTexts {
public:
    // The confirmation before a link starts a recording.
    static QString linkRecordingTitle();
    static QString linkRecordingInMeeting(const QString& meetingTitle);
    static QString linkRecordingInNewMeeting();
    static QString linkRecordingStart();

    // The offer of a newer version.
    static QString updateAvailableTitle();
    static QString updateAvailableBody(const QString& version, const QString& current);
    static QString updateDownload();
    static QString updateLater();

    // Whether the texts above are the Korean ones.
    static bool isKorean();
};

} // namespace mavunt::l10n
