#pragma once

#include "core/result.h"
#include "models/meeting/meeting_message.h"
#include "sync/meeting_message_sync_service.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::cloud {
class FileStorage;
}
namespace mavunt::db {
class DbServices;
}
namespace mavunt::media {
class FFmpegRunner;
class MediaPlayback;
} // namespace mavunt::media
namespace mavunt::sync {
class MeetingMessageSyncService;
}

namespace mavunt::state {

// The message layer's upload road for a file the player re-uploads: uploads localFilePath into
// the meeting's storage folder, stores where it went and sends the message, also when the row
// says it is sent already. Succeeds once the message was sent.
using ReuploadRoad = sync::AudioFileRoad;
// MeetingMessageSyncService::uploadFileAndSendMessage with the duplicate check skipped.
ReuploadRoad reuploadThrough(sync::MeetingMessageSyncService& messages);

// media::MediaPlaybackFactory: a new player on each call.
using PlayerFactory = std::function<std::unique_ptr<media::MediaPlayback>()>;

// "<documents>/audio/<meeting id>", created when missing; refused (nothing created) for an id
// that cannot name a folder.
core::Result<QString> meetingAudioDir(const QString& documentsDir, const QString& meetingId);

// The repair of a recording from the machine that still holds a good copy: a server copy more
// than 10 % smaller than the local file is uploaded again; a downloaded file that no player
// opens is converted once into the other container, checked to play about as long as the
// recording, and uploaded beside the original with metadata that marks it repaired. Nothing here
// throws or replaces the server's original object.
class AudioRepair {
public:
    // How far a conversion's length may be from the recorded length and still count as whole.
    static constexpr qint64 kDurationToleranceSeconds = 5;

    struct Dependencies {
        cloud::FileStorage& storage;
        media::FFmpegRunner& ffmpeg;
        // Players of their own for the check that a conversion plays.
        PlayerFactory probePlayers;
        db::DbServices& db;
        ReuploadRoad reupload;
        QString documentsDir;
        // Microseconds since the epoch (the repaired upload's timestamp). Unset: core::Clock.
        std::function<qint64()> nowMicros;
        // The crash-report hook. Unset: core::sentryUtils.
        std::function<void(const QString& area, const QString& message, const QString& error)>
            report;
    };

    explicit AudioRepair(Dependencies dependencies);

    // Compares the local file with the server copy and re-uploads a local file more than 10 %
    // larger. The message as its row holds it after a re-upload; none when nothing changed. A
    // failure when the check or the upload failed: invalid-argument (no storage path),
    // uninitialized (no upload road), the storage's or the road's own.
    QCoro::Task<core::Result<std::optional<models::JMeetingMessage>>>
    checkAndReuploadIfNeeded(models::JMeetingMessage message);

    // Converts a file that does not play into "<audio folder>/<id>_recovered.<m4a|ogg>"; the path
    // once a player opens it with a length within kDurationToleranceSeconds of the recording's
    // (any positive length when the recording's is unknown); otherwise the refused id's or the
    // probe's error, or conversion-failed.
    QCoro::Task<core::Result<QString>>
    attemptAudioRecoveryWithConversion(models::JMeetingMessage message, QString inputPath,
                                       QString currentFormat);

    // A repaired file in file storage and the message row pointing at it.
    struct Reupload {
        QString downloadUrl;
        // The message as its row holds it afterwards; none when the row could not be updated.
        std::optional<models::JMeetingMessage> message;
    };
    // Uploads the converted file as "prod/meeting/<meeting>/<message>_recovered.<format>" with
    // its content type and the repair metadata, then points the row at it. Failures: not-found
    // (no file), the refused id's, the storage's own.
    QCoro::Task<core::Result<Reupload>>
    reuploadCorrectedAudioToFirebase(models::JMeetingMessage message, QString path, QString format);

    // FFmpeg's arguments for a conversion into target ("ogg" or "m4a").
    static QStringList recoveryArguments(const QString& target, const QString& input,
                                         const QString& output);
    // The object name of a repaired upload, beside the original.
    static QString recoveredObjectName(const QString& messageId, const QString& format);

private:
    using Shared = std::shared_ptr<const Dependencies>;
    // The work itself: each run holds the dependencies it reads after an await, so the page
    // that owns the repair may go while a storage read or an upload is under way.
    static QCoro::Task<core::Result<std::optional<models::JMeetingMessage>>>
    checkAndReupload(Shared deps, models::JMeetingMessage message);
    static QCoro::Task<core::Result<QString>> convert(Shared deps, models::JMeetingMessage message,
                                                      QString inputPath, QString currentFormat);
    static QCoro::Task<core::Result<Reupload>>
    reuploadCorrected(Shared deps, models::JMeetingMessage message, QString path, QString format);

    static std::optional<QString> localFileOf(const Dependencies& deps,
                                              const models::JMeetingMessage& message);
    static std::optional<models::JMeetingMessage> storedMessage(const Dependencies& deps,
                                                                const QString& id);
    static void report(const Dependencies& deps, const QString& area, const QString& message,
                       const QString& error);
    static QString timestamp(const Dependencies& deps);

    Shared m_deps;
};

} // namespace mavunt::state
