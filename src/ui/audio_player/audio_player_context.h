#pragma once

#include "core/observable.h"
#include "core/timer_source.h"
#include "media/media_playback.h"
#include "models/email/recipient_tag.h"
#include "models/meeting/live_transcription_chunk.h"
#include "models/meeting/meeting.h"
#include "models/meeting/meeting_message.h"
#include "models/user/user.h"
#include "state/audio_player/audio_player_controller.h"
#include "state/audio_player/audio_player_transcript.h"
#include "state/audio_player/audio_repair.h"
#include "ui/transcription/transcription_widget.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace mavunt::cloud {
class FileStorage;
}
namespace mavunt::l10n {
class Localization;
}
namespace mavunt::db {
class DbServices;
class KeyValueStore;
} // namespace mavunt::db
namespace mavunt::media {
class AudioDownloader;
class FFmpegRunner;
class FileCache;
class Translator;
} // namespace mavunt::media

namespace mavunt::ui {

// What the audio player screen uses, built by the composition root (tests build their own).
// Every reference outlives the screens made with it.
struct AudioPlayerContext {
    // Playback: one player per screen, and players of their own for the repair's checks.
    media::MediaPlaybackFactory players;
    media::FileCache* fileCache = nullptr;
    // The player's own download of a recording the cache could not give.
    media::AudioDownloader* downloader = nullptr;
    cloud::FileStorage* storage = nullptr;
    db::DbServices* db = nullptr;
    media::FFmpegRunner* ffmpeg = nullptr;
    QString documentsDir;
    state::ReuploadRoad reupload;
    state::TranscriptServices transcript;
    // The message layer's resend of a message that did not reach the server.
    state::MessageRetry retryMessage;
    // Stores the speaker names of a recording through the backend; the message as the backend
    // answered it (already stored), none when refused.
    std::function<QCoro::Task<std::optional<models::JMeetingMessage>>(
        QString meetingId, QString messageId, QList<models::JSpeakerTag> tags)>
        upsertSpeakerTags;

    // The signed-in user, and what announces its change (the host-only retry follows it).
    std::function<QString()> signedInUserId;
    core::ObservableBase* signedInUserChanged = nullptr;
    std::function<std::optional<models::JProfile>()> myProfile;
    // The meeting row of an id; none when it is not stored.
    std::function<std::optional<models::JMeeting>(QString meetingId)> findMeeting;
    // The stored live chunks of one recording, oldest first.
    std::function<QList<models::JLiveTranscriptionChunk>(QString meetingId, QString messageId)>
        storedChunks;
    // The device-local settings ("transcriptionTargetLanguage"); none: nothing is remembered.
    db::KeyValueStore* settings = nullptr;

    models::Translator* translator = nullptr;
    std::shared_ptr<core::TimerSource> timers;
    // Microseconds since the epoch. Unset: core::Clock.
    std::function<qint64()> nowMicros;
    SpeakerSheetOpener openSpeakerSheet;
    // Opens the guest profile page of a recipient (e-mail and LinkedIn id).
    std::function<void(QWidget* from, QString email, QString linkedinId)> openGuestProfile;
    // The "Live" tab's content for the meeting and one of its recordings. Unset: the stored
    // chunks, read-only, in the live copy format.
    std::function<QWidget*(const models::JMeeting& meeting, const QString& messageId,
                           QWidget* parent)>
        makeLivePanel;
    // Puts text on the clipboard. Unset: the application's clipboard.
    std::function<void(const QString& text)> copyText;
    // The language the screen's texts and toasts are read in. None: English.
    l10n::Localization* localization = nullptr;
};

} // namespace mavunt::ui
