/*
 * Mends recordings whose server copy or format is bad. One path compares the local file with the
 * stored object and uploads it again when it is clearly larger. The other converts a file to a
 * different format with FFmpeg, accepts the result when it plays for about the recorded length,
 * and uploads it beside the original before pointing the message row at it. The work is done by
 * coroutines that receive the shared dependencies as an argument, so a running repair does not
 * need the object that started it. Ids are checked before they become parts of the paths built
 * here.
 */
#include "state/audio_player/audio_repair.h"

#include "cloud/file_storage.h"
#include "core/clock.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "db/db_services.h"
#include "db/schema/meeting_objects.h"
#include "media/audio_format.h"
#include "media/audio_paths.h"
#include "media/ffmpeg_runner.h"
#include "media/media_playback.h"
#include "media/meeting_utils.h"
#include "sync/meeting_message_sync_service.h"

#include "core/private_files.h"
#include "meeting.pb.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace mavunt::state {

using core::logger;

namespace {

// Counts 1048576 bytes as one megabyte and prints two decimals, so 1572864 bytes give "1.50".
QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1048576.0, 'f', 2);
}

// One error code for the ways a conversion can end without a usable file; the text tells them
// apart.
core::Error notRecovered(const QString& why) {
    return core::Error::make(core::errc::kConversionFailed, why);
}

} // namespace

// The returned closure keeps a reference to the message service, which must therefore outlive it.
ReuploadRoad reuploadThrough(sync::MeetingMessageSyncService& messages) {
    return [&messages](QString meetingId, models::JMeetingMessage message, QString messageId,
                       QString localFilePath) -> QCoro::Task<core::Status> {
        sync::UploadOptions options;
        options.localFilePath = std::move(localFilePath);
        options.skipDuplicateCheck = true;
        // The captured reference lives in the closure, not in the coroutine's frame. It is used
        // here, before the first wait, so the closure may go away while the upload runs; code
        // after the wait must not use it.
        auto uploading = messages.uploadFileAndSendMessage(std::move(meetingId), std::move(message),
                                                           std::move(messageId), options);
        co_return co_await uploading;
    };
}

// Returns the folder for a meeting's recordings and creates it when needed, so even a caller that
// just looks for a file may leave a new folder behind.
core::Result<QString> meetingAudioDir(const QString& documentsDir, const QString& meetingId) {
    // The id becomes a folder name in the next step, so an invalid one has to be turned away
    // first.
    if (auto id = media::AudioPaths::checkId(meetingId, QStringLiteral("meeting id")); !id)
        return id.error();
    const QString dir = media::AudioPaths::audioRoot(documentsDir) + QLatin1Char('/') + meetingId;
    if (!core::ensurePrivateDir(dir))
        return core::Error::make(core::errc::kInternal, QStringLiteral("cannot create ") + dir);
    return dir;
}

// The dependencies are moved into shared, constant storage. Each coroutine takes its own share,
// which keeps them alive until the last one has finished.
AudioRepair::AudioRepair(Dependencies dependencies)
    : m_deps(std::make_shared<const Dependencies>(std::move(dependencies))) {}

// Uses the reporter from the dependencies when one is set, and the program's own error reporting
// otherwise.
void AudioRepair::report(const Dependencies& deps, const QString& area, const QString& message,
                         const QString& error) {
    if (deps.report)
        deps.report(area, message, error);
    else
        core::sentryUtils.report(area, message, error);
}

// Builds local time with six decimals from a microsecond clock. Qt prints milliseconds, so the
// last three digits are added by hand: a clock value ending in 123456 gives ".123" and then "456",
// and a remainder of 7 is padded to "007". The text carries no time zone.
QString AudioRepair::timestamp(const Dependencies& deps) {
    const qint64 micros = deps.nowMicros ? deps.nowMicros() : core::Clock::system().nowMicros();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(micros / 1000, Qt::LocalTime);
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
}

// An empty result stands both for a missing database and for a missing row; callers treat the two
// alike.
std::optional<models::JMeetingMessage> AudioRepair::storedMessage(const Dependencies& deps,
                                                                  const QString& id) {
    if (!deps.db.realm)
        return std::nullopt;
    const auto row = deps.db.realm->find<db::RMeetingMessage>(db::PrimaryKey(id));
    if (!row)
        return std::nullopt;
    return models::JMeetingMessage::fromRealm(*row);
}

// Prefers the path stored in the message. If that is empty or its file is gone, it looks in the
// meeting's folder for a file named after the message.
std::optional<QString> AudioRepair::localFileOf(const Dependencies& deps,
                                                const models::JMeetingMessage& message) {
    if (!message.filePath().isEmpty() && QFileInfo(message.filePath()).isFile())
        return message.filePath();
    // The message id is about to become part of a file name, so an invalid one ends the search.
    if (!media::AudioPaths::isValidId(message.id()))
        return std::nullopt;
    const auto dir = meetingAudioDir(deps.documentsDir, message.meetingId());
    if (!dir)
        return std::nullopt;
    // The first match wins, so an "ogg" file is taken before an "m4a" of the same message.
    // Converted files carry a suffix after the id and are not found here, but through the
    // message's stored path.
    for (const char* extension : {"ogg", "m4a", "mp3", "wav"}) {
        const QString candidate =
            *dir + QLatin1Char('/') + message.id() + QLatin1Char('.') + QLatin1String(extension);
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

// Passes a share of the dependencies instead of working on this object, so the task can go on
// after the object has been destroyed. The two methods below do the same.
QCoro::Task<core::Result<std::optional<models::JMeetingMessage>>>
AudioRepair::checkAndReuploadIfNeeded(models::JMeetingMessage message) {
    return checkAndReupload(m_deps, std::move(message));
}

QCoro::Task<core::Result<QString>>
AudioRepair::attemptAudioRecoveryWithConversion(models::JMeetingMessage message, QString inputPath,
                                                QString currentFormat) {
    return convert(m_deps, std::move(message), std::move(inputPath), std::move(currentFormat));
}

QCoro::Task<core::Result<AudioRepair::Reupload>>
AudioRepair::reuploadCorrectedAudioToFirebase(models::JMeetingMessage message, QString path,
                                              QString format) {
    return reuploadCorrected(m_deps, std::move(message), std::move(path), std::move(format));
}

// An empty optional means that nothing was uploaded, or that no row could be read afterwards.
// Errors are kept for a check or an upload that failed.
QCoro::Task<core::Result<std::optional<models::JMeetingMessage>>>
AudioRepair::checkAndReupload(Shared deps, models::JMeetingMessage message) {
    using Unchanged = std::optional<models::JMeetingMessage>;
    // Applies to audio messages that have both a storage path and a link. Without them there is no
    // server copy to compare with.
    if (message.type() != MT_AUDIO || message.storagePath().isEmpty() ||
        message.downloadUrl().isEmpty())
        co_return Unchanged();
    const auto local = localFileOf(*deps, message);
    if (!local) {
        logger.debug(QStringLiteral("[REUPLOAD-CHECK] No local file of ") + message.id());
        co_return Unchanged();
    }
    const qint64 localBytes = QFileInfo(*local).size();
    const auto ref = deps->storage.refFromUrl(message.storagePath());
    if (!ref) {
        logger.warning(QStringLiteral("[REUPLOAD-CHECK] Failed to get server file metadata: not a "
                                      "storage path: ") +
                       message.storagePath());
        co_return core::Error::make(core::errc::kInvalidArgument,
                                    QStringLiteral("not a storage path"));
    }
    auto reading = ref->getMetadata();
    const auto metadata = co_await reading;
    if (!metadata) {
        logger.warning(QStringLiteral("[REUPLOAD-CHECK] Failed to get server file metadata: ") +
                       metadata.error().toString());
        co_return metadata.error();
    }
    // A negative size is raised to 0 and then handled like an empty server file.
    const qint64 serverBytes = std::max<qint64>(0, metadata->size);
    const QString sizes = QStringLiteral("[REUPLOAD-CHECK] Local: ") + megabytes(localBytes) +
                          QStringLiteral("MB, Server: ") + megabytes(serverBytes) +
                          QStringLiteral("MB");
    logger.info(sizes);
    // An empty server file would mean dividing by zero. Infinity makes a local file with content
    // pass the 10 % test, while two empty files count as equal.
    const double pct = serverBytes == 0
                           ? (localBytes > 0 ? std::numeric_limits<double>::infinity() : 0.0)
                           : std::abs(double(localBytes - serverBytes)) / double(serverBytes) * 100;
    // Both conditions are needed because the percentage has lost its sign. With 10 MB on the
    // server, a local 12 MB differs by 20 % and is uploaded, 10.5 MB differs by 5 % and is not,
    // and a local 5 MB differs by 50 % but is smaller, so the server copy stays.
    if (!(serverBytes < localBytes && pct > 10)) {
        logger.debug(QStringLiteral("[REUPLOAD-CHECK] ✅ File sizes match (%1% difference), no "
                                    "re-upload needed")
                         .arg(pct, 0, 'f', 1));
        co_return Unchanged();
    }
    logger.warning(QStringLiteral("[REUPLOAD-CHECK] ⚠️ Local file is %1% larger than server!")
                       .arg(pct, 0, 'f', 1));
    logger.warning(sizes);
    // The upload function is optional among the dependencies, and calling an empty one would
    // throw.
    if (!deps->reupload) {
        logger.error(QStringLiteral("[REUPLOAD-CHECK] No upload road to re-upload ") +
                     message.id());
        co_return core::Error::make(core::errc::kUninitialized, QStringLiteral("no upload road"));
    }
    const QString id = message.id();
    // Sends the file under the existing message id, so the message is renewed and not doubled.
    auto uploading = deps->reupload(message.meetingId(), message, id, *local);
    if (const core::Status uploaded = co_await uploading; !uploaded) {
        logger.error(QStringLiteral("[REUPLOAD-CHECK] Re-upload failed for ") + id +
                     QStringLiteral(": ") + uploaded.error().toString());
        co_return uploaded.error();
    }
    logger.info(QStringLiteral("[REUPLOAD-CHECK] Re-uploaded ") + id);
    // The row is read again after the upload, so the caller gets the message as it is stored now
    // and not the model it passed in.
    co_return storedMessage(*deps, id);
}

// The input comes as an FFmpeg address and the output as a plain path. A target other than "ogg"
// gets AAC in an MP4 container.
QStringList AudioRepair::recoveryArguments(const QString& target, const QString& input,
                                           const QString& output) {
    // The same Opus encoding an attached recording gets.
    if (target == QLatin1String("ogg"))
        return media::MeetingUtils::attachmentOpusArguments(input, output);
    // The container is named with "-f" because the output ends in ".part", from which FFmpeg
    // cannot tell the format. "+faststart" puts the index at the front so that playback can begin
    // before the whole file is there, and "-y" avoids a question about overwriting that nobody
    // would answer.
    return {QStringLiteral("-i"),         input,
            QStringLiteral("-c:a"),       QStringLiteral("aac"),
            QStringLiteral("-profile:a"), QStringLiteral("aac_low"),
            QStringLiteral("-b:a"),       QStringLiteral("96k"),
            QStringLiteral("-movflags"),  QStringLiteral("+faststart"),
            QStringLiteral("-f"),         QStringLiteral("mp4"),
            QStringLiteral("-y"),         output};
}

// Names both the local converted file and the uploaded object. Message "abc" in format "ogg" gives
// "abc_recovered.ogg", which differs from the original's name.
QString AudioRepair::recoveredObjectName(const QString& messageId, const QString& format) {
    return messageId + QStringLiteral("_recovered.") + format;
}

// Converts into a partial file, renames it when FFmpeg succeeds, and then tests the result by
// playing it. Success means that the file passed all of these steps; the path returned is the
// renamed file.
QCoro::Task<core::Result<QString>> AudioRepair::convert(Shared deps,
                                                        models::JMeetingMessage message,
                                                        QString inputPath, QString currentFormat) {
    logger.info(QStringLiteral("[RECOVERY] Attempting format conversion recovery for: ") +
                inputPath);
    logger.info(QStringLiteral("[RECOVERY] Current format: ") + currentFormat);
    // Switches to the other of two formats: "m4a" becomes "ogg", and anything else, "ogg"
    // included, becomes "m4a".
    const QString target =
        currentFormat == QLatin1String("m4a") ? QStringLiteral("ogg") : QStringLiteral("m4a");
    logger.info(QStringLiteral("[RECOVERY] Target format: ") + target);
    // The message id goes into the output's file name, so it is checked before a path is built
    // from it.
    if (auto id = media::AudioPaths::checkId(message.id(), QStringLiteral("message id")); !id) {
        logger.error(QStringLiteral("[RECOVERY] Error during audio recovery: ") +
                     id.error().message);
        co_return id.error();
    }
    const auto dir = meetingAudioDir(deps->documentsDir, message.meetingId());
    if (!dir) {
        logger.error(QStringLiteral("[RECOVERY] Error during audio recovery: ") +
                     dir.error().message);
        co_return dir.error();
    }
    const QString output = *dir + QLatin1Char('/') + recoveredObjectName(message.id(), target);
    // FFmpeg writes under a name of its own, so a cut-off conversion never passes for a result.
    const QString partial = output + QStringLiteral(".part");
    // The "file:" prefix and the absolute path make FFmpeg read the input as a local file, even if
    // its name holds a colon or begins with a dash.
    const QStringList arguments = recoveryArguments(
        target, QStringLiteral("file:") + QFileInfo(inputPath).absoluteFilePath(), partial);
    logger.info(QStringLiteral("[RECOVERY] FFmpeg command: ") + arguments.join(QLatin1Char(' ')));
    // The time allowed depends on the length of the audio. When the message has no recorded
    // length, it is estimated from the size of the input file.
    const double seconds =
        message.durationSeconds() > 0
            ? double(message.durationSeconds())
            : media::MeetingUtils::estimatedAudioSeconds(QFileInfo(inputPath).size());
    // Removes what an interrupted earlier run may have left, so the file found afterwards comes
    // from this run.
    QFile::remove(partial);
    auto running =
        deps->ffmpeg.execute(arguments, media::FFmpegTimeLimit{}.forAudioSeconds(seconds));
    const media::FFmpegSession session = co_await running;
    if (!session.isSuccess()) {
        QFile::remove(partial);
        logger.error(QStringLiteral("[RECOVERY] Conversion failed: ") + session.log);
        co_return notRecovered(QStringLiteral("the conversion failed"));
    }
    // QFile::rename() does not replace an existing file, so an earlier result has to go first.
    // Doing this after the conversion has succeeded keeps the earlier file when FFmpeg fails.
    QFile::remove(output);
    // A successful exit is not taken as proof of a file, so its presence and the rename are both
    // tested.
    if (!QFileInfo(partial).isFile() || !QFile::rename(partial, output)) {
        logger.error(QStringLiteral("[RECOVERY] Converted file not created: ") + output);
        co_return notRecovered(QStringLiteral("no converted file"));
    }
    logger.info(QStringLiteral("[RECOVERY] Conversion successful: ") + output +
                QStringLiteral(" (") + megabytes(QFileInfo(output).size()) +
                QStringLiteral(" MB)"));

    // A file can be written without errors and still not play, so it is opened by a player before
    // it is accepted.
    auto probing = media::probePlayback(deps->probePlayers, output);
    const auto probed = co_await probing;
    if (!probed) {
        logger.warning(QStringLiteral("[RECOVERY] Playability test failed: ") +
                       probed.error().message);
        co_return probed.error();
    }
    // A probe that succeeds without telling a length is treated like a length of 0 and rejected.
    const qint64 ms = probed->value_or(0);
    if (ms < 1) {
        logger.warning(QStringLiteral("[RECOVERY] Converted file has no duration: ") + output);
        co_return notRecovered(QStringLiteral("the converted file has no duration"));
    }
    // A truncated download converts into a short file that plays; it must not pass for the
    // recording.
    const qint64 recorded = message.durationSeconds();
    // The difference counts in both directions, so a file that plays too long is rejected as well.
    // Without a recorded length there is nothing to compare with, and a length of at least one
    // millisecond is enough.
    if (recorded > 0 &&
        std::abs(double(ms) / 1000.0 - double(recorded)) > double(kDurationToleranceSeconds)) {
        logger.warning(QStringLiteral("[RECOVERY] Converted file plays %1s of %2s recorded; "
                                      "rejected")
                           .arg(ms / 1000)
                           .arg(recorded));
        co_return notRecovered(QStringLiteral("the converted file is not the whole recording"));
    }
    logger.info(
        QStringLiteral("[RECOVERY] ✅ Converted file is playable! Duration: %1s").arg(ms / 1000));
    co_return output;
}

// Uploads first, fetches the link, and changes the row last. A failure on the way therefore leaves
// the message pointing at its previous recording.
QCoro::Task<core::Result<AudioRepair::Reupload>>
AudioRepair::reuploadCorrected(Shared deps, models::JMeetingMessage message, QString path,
                               QString format) {
    logger.info(QStringLiteral("[REUPLOAD] File: ") + path + QStringLiteral(", Format: ") + format);
    // Logs and reports an error, then hands the same error back so that it can be returned in one
    // step. The closure holds its own share of the dependencies.
    const auto fail = [deps](const core::Error& error) {
        const QString text = error.message.isEmpty() ? error.toString() : error.message;
        logger.error(QStringLiteral("[REUPLOAD] Error re-uploading audio: ") + text);
        report(*deps, QStringLiteral("[REUPLOAD]"), QStringLiteral("Error re-uploading audio"),
               text);
        return error;
    };
    // A missing file is logged and returned as not found, but not passed to the error report as
    // the later failures are.
    if (!QFileInfo(path).isFile()) {
        logger.error(QStringLiteral("[REUPLOAD] File not found: ") + path);
        co_return core::Error::make(core::errc::kNotFound, QStringLiteral("no file to upload"));
    }
    logger.info(QStringLiteral("[REUPLOAD] File size: ") + megabytes(QFileInfo(path).size()) +
                QStringLiteral(" MB"));
    // Both ids become parts of the object's path in storage, so each is checked before the path is
    // put together.
    if (auto id = media::AudioPaths::checkId(message.id(), QStringLiteral("message id")); !id)
        co_return fail(id.error());
    if (auto id = media::AudioPaths::checkId(message.meetingId(), QStringLiteral("meeting id"));
        !id)
        co_return fail(id.error());
    const QString contentType = media::AudioFormat::recoveredContentType(format);
    // Beside the original, never over it: a repair from a bad copy must not cost the good one.
    const QString objectPath = media::AudioPaths::storageFolder(message.meetingId()) +
                               QLatin1Char('/') + recoveredObjectName(message.id(), format);
    logger.info(QStringLiteral("[REUPLOAD] Storage path: ") + objectPath);
    logger.info(QStringLiteral("[REUPLOAD] Content-Type: ") + contentType);

    cloud::SettableMetadata metadata;
    metadata.contentType = contentType;
    metadata.customMetadata = {{QStringLiteral("messageId"), message.id()},
                               {QStringLiteral("meetingId"), message.meetingId()},
                               {QStringLiteral("recoveredFormat"), format},
                               {QStringLiteral("recoveryTimestamp"), timestamp(*deps)}};
    const cloud::StorageReference ref = deps->storage.ref(objectPath);
    // The upload task stays in a local while its result is awaited, so it lives as long as the
    // wait.
    const auto task = ref.putFile(path, metadata);
    auto finishing = task->result();
    const auto uploaded = co_await finishing;
    // The error is rebuilt with its full text as the message, because the closure logs the message
    // when there is one and would otherwise leave out the rest.
    if (!uploaded)
        co_return fail(core::Error::make(uploaded.error().code, uploaded.error().toString()));
    // Asked for after the upload has finished, since a link can be had just for an object that
    // exists.
    auto linking = ref.getDownloadUrl();
    const auto url = co_await linking;
    if (!url)
        co_return fail(core::Error::make(url.error().code, url.error().toString()));
    const QString gsUri = ref.toGsUri();
    logger.info(QStringLiteral("[REUPLOAD] Download URL: ") + *url);
    logger.info(QStringLiteral("[REUPLOAD] GS URI: ") + gsUri);

    // The link is set at once and the message stays empty until the row has been written, so the
    // caller can tell a finished upload from an updated row.
    Reupload out{*url, std::nullopt};
    const QString id = message.id();
    // Without a stored row the upload still counts, and the caller gets the link alone.
    if (storedMessage(*deps, id)) {
        const QString downloadUrl = *url;
        auto writing = deps->db.realmUtils.write([id, downloadUrl, gsUri, path](db::WriteTxn& txn) {
            auto row = txn.find<db::RMeetingMessage>(db::PrimaryKey(id));
            // The row may have been deleted since the lookup above; it is not created again.
            if (!row)
                return;
            // Link, storage path and local path change in one transaction, so a reader of the row
            // does not find the new link beside the old file.
            row->downloadUrl = downloadUrl;
            row->storagePath = gsUri;
            row->filePath = path;
            txn.addOrUpdate(*row);
        });
        const core::Status written = co_await writing;
        // A failed write is logged and does not undo the upload. The result then carries the link
        // without a message.
        if (written)
            out.message = storedMessage(*deps, id);
        else
            logger.error(QStringLiteral("[REUPLOAD] Cannot update the message row: ") +
                         written.error().toString());
    }
    co_return out;
}

} // namespace mavunt::state
