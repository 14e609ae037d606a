#pragma once

#include "core/observable.h"
#include "models/meeting/live_transcription_chunk.h"
#include "models/meeting/meeting.h"
#include "models/meeting/meeting_message.h"
#include "models/user/user.h"
#include "state/audio_player/audio_player_controller.h"
#include "state/audio_player/audio_player_transcript.h"
#include "state/audio_player/audio_repair.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::db {
class DbServices;
class KeyValueStore;
} // namespace mavunt::db
namespace mavunt::l10n {
class Lt;
}
namespace mavunt::media {
class AudioDownloader;
class FFmpegRunner;
class FileCache;
class MediaPlayback;
} // namespace mavunt::media
namespace mavunt::api {
class MeetingGrpcInterface;
}

namespace mavunt::state {

class NavigationService;

// The playback side of one audio player screen: its own player, the repair, the controller that
// finds and plays the audio, and the transcript. The screen draws them; it never builds them.
class AudioPlayerSession {
public:
    AudioPlayerSession(std::unique_ptr<media::MediaPlayback> player,
                       std::unique_ptr<AudioRepair> repair);
    ~AudioPlayerSession();
    AudioPlayerSession(const AudioPlayerSession&) = delete;
    AudioPlayerSession& operator=(const AudioPlayerSession&) = delete;

    AudioPlayerController& controller() { return *m_controller; }
    AudioPlayerTranscript& transcript() { return *m_transcript; }

    void play();
    void pause();
    void seek(qint64 positionMs);

private:
    friend class AudioPlayerSessions;

    // Destroyed in reverse: the transcript and the controller before the repair and the player
    // they use.
    std::unique_ptr<media::MediaPlayback> m_player;
    std::unique_ptr<AudioRepair> m_repair;
    std::unique_ptr<AudioPlayerController> m_controller;
    std::unique_ptr<AudioPlayerTranscript> m_transcript;
};

// Builds the sessions of the audio player screens from what they share. Made by the composition
// root (tests make their own); every reference outlives the sessions.
class AudioPlayerSessions {
public:
    struct Dependencies {
        // One player per session, and players of their own for the repair's checks.
        PlayerFactory players;
        media::FileCache& fileCache;
        // The player's own download of a recording the cache could not give.
        media::AudioDownloader& downloader;
        cloud::FileStorage& storage;
        db::DbServices& db;
        media::FFmpegRunner& ffmpeg;
        QString documentsDir;
        ReuploadRoad reupload;
        TranscriptServices transcript;
        // The message layer's resend of a message that did not reach the server.
        MessageRetry retryMessage;
        // Microseconds since the epoch. Unset: core::Clock.
        std::function<qint64()> nowMicros;
    };

    explicit AudioPlayerSessions(Dependencies dependencies);
    ~AudioPlayerSessions();

    // The session of one message (with the local file or the link found for it; either may be
    // empty). Its toasts read `lt`; `signedInUserId` gives the user the host-only retry checks.
    std::unique_ptr<AudioPlayerSession> open(AudioPlayerController::Input input, const l10n::Lt& lt,
                                             std::function<QString()> signedInUserId);
    // Microseconds since the epoch on the sessions' clock.
    qint64 nowMicros() const;

private:
    Dependencies m_deps;
};

// The stored and signed-in values an audio player screen reads and the few it writes.
class AudioPlayerRecords {
public:
    virtual ~AudioPlayerRecords() = default;

    // The signed-in user's id ("" when nobody is signed in), what announces its change, and the
    // default profile.
    virtual QString signedInUserId() const = 0;
    virtual core::ObservableBase& signedInUserChanged() = 0;
    virtual std::optional<models::JProfile> myProfile() const = 0;
    // The meeting row of an id; none when it is not stored.
    virtual std::optional<models::JMeeting> findMeeting(const QString& meetingId) const = 0;
    // The stored live chunks of one recording, oldest first.
    virtual QList<models::JLiveTranscriptionChunk> storedChunks(const QString& meetingId,
                                                                const QString& messageId) const = 0;
    // The remembered translation language ("transcriptionTargetLanguage"); none when nothing is.
    virtual std::optional<QString> targetLanguage() const = 0;
    virtual void rememberTargetLanguage(const QString& code) = 0;
    // Stores the speaker names of a recording through the backend; the message as the backend
    // answered it (already stored), none when refused.
    virtual QCoro::Task<std::optional<models::JMeetingMessage>>
    upsertSpeakerTags(QString meetingId, QString messageId, QList<models::JSpeakerTag> tags) = 0;
};

// The program's records: the database, the navigation's user and the backend's meetings.
class StoredAudioPlayerRecords final : public AudioPlayerRecords {
public:
    // settings: where the translation language is remembered (none: not remembered).
    StoredAudioPlayerRecords(db::DbServices& db, NavigationService& navigation,
                             api::MeetingGrpcInterface& meetings,
                             std::shared_ptr<db::KeyValueStore> settings);

    QString signedInUserId() const override;
    core::ObservableBase& signedInUserChanged() override;
    std::optional<models::JProfile> myProfile() const override;
    std::optional<models::JMeeting> findMeeting(const QString& meetingId) const override;
    QList<models::JLiveTranscriptionChunk> storedChunks(const QString& meetingId,
                                                        const QString& messageId) const override;
    std::optional<QString> targetLanguage() const override;
    void rememberTargetLanguage(const QString& code) override;
    QCoro::Task<std::optional<models::JMeetingMessage>>
    upsertSpeakerTags(QString meetingId, QString messageId,
                      QList<models::JSpeakerTag> tags) override;

private:
    db::DbServices& m_db;
    NavigationService& m_navigation;
    api::MeetingGrpcInterface& m_meetings;
    std::shared_ptr<db::KeyValueStore> m_settings;
};

} // namespace mavunt::state
