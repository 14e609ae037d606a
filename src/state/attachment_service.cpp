#include "state/attachment_service.h"

#include "api/meeting_grpc_interface.h"
#include "cloud/file_storage.h"
#include "cloud/firebase_settings.h"
#include "core/logger.h"
#include "core/private_files.h"
#include "core/sentry_utils.h"
#include "db/crypto_utils.h"
#include "db/db_services.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "media/audio_paths.h"
#include "media/meeting_utils.h"
#include "media/storage_upload.h"
#include "models/meeting/message_state.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <string_view>

namespace mavunt::state {

using core::logger;

namespace {

// The area and the space before the message, spelled out so the compiler builds it.
constexpr QLatin1StringView kTag{"[MeetingUtils] "};
static_assert(std::string_view(kTag.data(), kTag.size() - 1) == AttachmentService::kArea);
constexpr int kThumbnailSide = 320;
constexpr int kWebpQuality = 85;

QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 2);
}

// ".ext" in lower case; empty for a name without one.
QString lowerExtension(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
}

core::Error failure(const QString& message) {
    return core::Error::make(core::errc::kAttachment, message);
}

// Copies on a worker thread, replacing what the target held.
QCoro::Task<bool> copyFile(QString from, QString to) {
    QFuture<bool> copying =
        QtConcurrent::run([from, to] { return core::copyOwnerOnly(from, to).ok(); });
    co_return co_await copying;
}

struct Uploaded {
    QString storagePath;
    QString downloadUrl;
};

// Uploads a file or bytes to the object and gives where it went; progress goes to onProgress.
QCoro::Task<core::Result<Uploaded>>
upload(std::shared_ptr<cloud::UploadTask> task,
       std::function<void(const cloud::TaskSnapshot&)> onProgress = {}) {
    if (!task)
        co_return failure(QStringLiteral("the storage started no upload"));
    QObject guard;
    if (onProgress)
        QObject::connect(task.get(), &cloud::UploadTask::progress, &guard, onProgress);
    const core::Result<cloud::TaskSnapshot> done = co_await task->result();
    if (!done)
        co_return done.error();
    const cloud::StorageReference ref = done->ref;
    const core::Result<QString> url = co_await ref.getDownloadUrl();
    if (!url)
        co_return url.error();
    co_return Uploaded{ref.toGsUri(), url.value()};
}

cloud::SettableMetadata metadataFor(const QString& contentType, qint64 size,
                                    const QString& originalName) {
    cloud::SettableMetadata metadata;
    metadata.contentType = contentType;
    metadata.customMetadata.insert(QStringLiteral("fileSize"), QString::number(size));
    metadata.customMetadata.insert(QStringLiteral("originalFileName"), originalName);
    return metadata;
}

models::JMeetingMessage::Fields baseMessage(const QString& id, const QString& meetingId,
                                            const QString& senderId, Visibility visibility,
                                            core::Instant createdAt) {
    models::JMeetingMessage::Fields f;
    f.id = id;
    f.createdAt = createdAt;
    f.meetingId = meetingId;
    f.senderId = senderId;
    f.visibilityType = visibility;
    return f;
}

// Takes the write path, not the service: it runs after awaits the service may not outlive.
QCoro::Task<void> markFailed(db::RealmUtils& writes, QString messageId) {
    const db::RealmUtils::Body body = [messageId](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(messageId, [](db::RMeetingMessage& row) {
            row.state = models::messageStateName(models::EMessageState::failed);
        });
    };
    (void)co_await writes.write(body);
}

core::Status gone() {
    return core::Status::failure(core::errc::kCancelled,
                                 QStringLiteral("the attachment service went away"));
}

} // namespace

AttachmentService::AttachmentService(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)) {
    Q_ASSERT(m_deps.media && m_deps.db);
}

media::MeetingUtils& AttachmentService::media() const {
    return *m_deps.media;
}

cloud::FileStorage* AttachmentService::storage() const {
    if (m_deps.storage)
        return m_deps.storage;
    return m_deps.cloud ? m_deps.cloud->storageUSRef : nullptr;
}

bool AttachmentService::isRecordingIn(const QString& meetingId) const {
    return m_deps.isRecording && m_deps.isRecording(meetingId);
}

QString AttachmentService::imageContentType(const QString& extension) {
    static const QHash<QString, QString> types = {
        {QStringLiteral(".jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral(".png"), QStringLiteral("image/png")},
        {QStringLiteral(".webp"), QStringLiteral("image/webp")},
        {QStringLiteral(".bmp"), QStringLiteral("image/bmp")},
        {QStringLiteral(".gif"), QStringLiteral("image/gif")},
        {QStringLiteral(".tiff"), QStringLiteral("image/tiff")},
        {QStringLiteral(".tif"), QStringLiteral("image/tiff")},
        {QStringLiteral(".heic"), QStringLiteral("image/heic")},
        {QStringLiteral(".heif"), QStringLiteral("image/heif")},
    };
    return types.value(extension.toLower(), QStringLiteral("image/jpeg"));
}

QString AttachmentService::videoContentType(const QString& extension) {
    static const QHash<QString, QString> types = {
        {QStringLiteral(".mp4"), QStringLiteral("video/mp4")},
        {QStringLiteral(".mov"), QStringLiteral("video/quicktime")},
        {QStringLiteral(".avi"), QStringLiteral("video/x-msvideo")},
        {QStringLiteral(".mkv"), QStringLiteral("video/x-matroska")},
        {QStringLiteral(".m4v"), QStringLiteral("video/x-m4v")},
        {QStringLiteral(".3gp"), QStringLiteral("video/3gpp")},
        {QStringLiteral(".webm"), QStringLiteral("video/webm")},
    };
    return types.value(extension.toLower(), QStringLiteral("video/mp4"));
}

core::Result<std::optional<QByteArray>> AttachmentService::encodeWebp(const QString& path) {
    if (!QImageWriter::supportedImageFormats().contains("webp"))
        return failure(QStringLiteral("no WebP image writer is installed"));
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull())
        return std::optional<QByteArray>();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(kWebpQuality);
    if (!writer.write(image))
        return failure(QStringLiteral("WebP encoding failed: ") + writer.errorString());
    return std::optional<QByteArray>(bytes);
}

std::optional<QByteArray> AttachmentService::makeThumbnail(const QString& path,
                                                           const QString& extension) {
    QByteArray format = extension.mid(1).toLower().toLatin1();
    if (format == "jpg")
        format = "jpeg";
    if (!QImageWriter::supportedImageFormats().contains(format))
        return std::nullopt;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    if (image.width() > kThumbnailSide || image.height() > kThumbnailSide)
        image = image.scaled(kThumbnailSide, kThumbnailSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(kWebpQuality);
    if (!writer.write(image))
        return std::nullopt;
    return bytes;
}

QCoro::Task<core::Status> AttachmentService::sendMsgWithAudioFile(QString filePath,
                                                                  QString meetingId,
                                                                  QString senderId,
                                                                  Visibility visibility) {
    QPointer<AttachmentService> self(this);
    const QString messageId = db::CryptoUtils::genUuidV4();
    const core::Result<QString> dir = media().getAudioDir(meetingId);
    if (!dir) {
        core::sentryUtils.report(QString::fromLatin1(kArea),
                                 QStringLiteral("Audio attachment refused: ") +
                                     dir.error().message);
        co_return dir.error();
    }
    auto probing = probeAudio(filePath);
    const core::Result<std::optional<double>> duration = co_await probing;
    if (!self)
        co_return gone();
    if (!duration)
        co_return duration.error();

    models::JMeetingMessage::Fields f =
        baseMessage(messageId, meetingId, senderId, visibility, m_deps.media->clock().now());
    f.type = MT_AUDIO;
    f.status = models::messageStateName(models::EMessageState::uploading);
    f.durationSeconds = *duration ? qint64(**duration) : 0;
    const db::RealmUtils::Body addRow =
        [row = models::JMeetingMessage(f).toRealm()](db::WriteTxn& txn) { txn.addOrUpdate(row); };
    auto adding = m_deps.db->realmUtils.write(addRow);
    const core::Status added = co_await adding;
    if (!added) {
        core::sentryUtils.report(QString::fromLatin1(kArea),
                                 QStringLiteral("Failed to store the audio message: ") +
                                     added.error().message);
        co_return added;
    }
    if (!self)
        co_return gone();

    db::RealmUtils& writes = m_deps.db->realmUtils;
    auto preparing = prepareAudioFile(filePath, *dir + QLatin1Char('/') + messageId, *duration);
    const core::Result<QString> target = co_await preparing;
    if (!target) {
        // A service gone during the conversion leaves the row to the retry's clean-up.
        if (self || target.error().code != core::errc::kCancelled)
            co_await markFailed(writes, messageId);
        co_return target.error();
    }
    if (!self)
        co_return gone();
    if (!m_deps.uploadAudio) {
        logger.error(kTag + QStringLiteral("The message upload road is not connected"));
        co_return core::Status::failure(core::errc::kUninitialized,
                                        QStringLiteral("no upload road connected"));
    }
    const std::optional<db::RMeetingMessage> row =
        m_deps.db->realm ? m_deps.db->realm->find<db::RMeetingMessage>(messageId) : std::nullopt;
    if (!row) {
        logger.error(kTag + QStringLiteral("RMeetingMessage not found for messageId: ") +
                     messageId);
        co_return core::Status::failure(core::errc::kNotFound,
                                        QStringLiteral("no row of ") + messageId);
    }
    const AudioUploadRoad road = m_deps.uploadAudio;
    co_return co_await road(meetingId, models::JMeetingMessage::fromRealm(*row), messageId,
                            *target);
}

QCoro::Task<core::Result<std::optional<double>>> AttachmentService::probeAudio(QString filePath) {
    // What the file holds decides, not its name: a file in which FFmpeg finds no audio stream
    // (a document renamed ".ogg", a damaged download) is refused before anything is stored or
    // uploaded.
    auto probing = media().probeMedia(filePath);
    core::Result<media::MeetingUtils::MediaProbe> probe = co_await probing;
    if (!probe) {
        logger.error(kTag + QStringLiteral("Cannot read the audio file ") + filePath +
                     QStringLiteral(": ") + probe.error().message);
        co_return probe.error();
    }
    if (!probe->hasAudio) {
        logger.error(kTag + QStringLiteral("Refused ") + filePath +
                     QStringLiteral(": it holds no audio stream; nothing is uploaded"));
        co_return core::Error::make(core::errc::kUnsupportedFormat,
                                    QStringLiteral("the file holds no audio stream"));
    }
    if (probe->durationSeconds)
        logger.debug(kTag +
                     QStringLiteral("Audio duration detected: %1s for file: ")
                         .arg(qint64(*probe->durationSeconds)) +
                     filePath);
    else
        logger.warning(kTag + QStringLiteral("Could not determine audio duration for file: ") +
                       filePath);
    co_return probe->durationSeconds;
}

QCoro::Task<core::Result<QString>>
AttachmentService::prepareAudioFile(QString filePath, QString base,
                                    std::optional<double> durationSeconds) {
    QPointer<AttachmentService> self(this);
    const auto copyFailed = [&filePath] {
        logger.error(kTag + QStringLiteral("Failed to copy the audio file: ") + filePath);
        return core::Error::make(core::errc::kIoError,
                                 QStringLiteral("cannot copy the audio file"));
    };
    const QString extension = lowerExtension(filePath);
    const QString ogg = base + QStringLiteral(".ogg");
    if (extension == QStringLiteral(".ogg")) {
        if (!co_await copyFile(filePath, ogg))
            co_return copyFailed();
        logger.debug(kTag + QStringLiteral("File already in target format (ogg), copied directly"));
        co_return ogg;
    }
    const core::Result<media::FFmpegSession> converted =
        co_await media().convertAudioFileToOgg(filePath, base, durationSeconds);
    if (!self)
        co_return gone().error();
    if (!converted) {
        // Refused, gone, or killed on its time limit: nothing of it may go up, least of all
        // the unconverted file (a run that never ends is what an endless input makes).
        logger.error(kTag + QStringLiteral("[AUDIO CONVERT] Error converting audio file: ") +
                     converted.error().toString());
        co_return converted.error();
    }
    if (converted->isSuccess() && QFileInfo::exists(ogg)) {
        logger.info(kTag + QStringLiteral("[AUDIO CONVERT] Conversion successful: ") +
                    megabytes(QFileInfo(ogg).size()) + QStringLiteral(" MB"));
        logger.debug(kTag + QStringLiteral("Successfully converted audio from ") + extension +
                     QStringLiteral(" to .ogg"));
        co_return ogg;
    }
    logger.error(
        kTag + QStringLiteral("[AUDIO CONVERT] FFmpeg conversion failed with return code: ") +
        (converted->returnCode ? QString::number(*converted->returnCode) : QStringLiteral("none")) +
        QStringLiteral("\n[AUDIO CONVERT] FFmpeg logs: ") + converted->log);
    // The upload names its content type by the extension: a file that is not Ogg goes up under
    // its own name, and only in the formats the road knows.
    static const QStringList kept = {QStringLiteral(".mp3"), QStringLiteral(".m4a"),
                                     QStringLiteral(".wav")};
    if (!kept.contains(extension)) {
        logger.error(kTag + QStringLiteral("Cannot convert ") + extension +
                     QStringLiteral(" audio to Ogg; the attachment is not uploaded"));
        co_return core::Error::make(core::errc::kConversionFailed,
                                    QStringLiteral("cannot convert ") + extension +
                                        QStringLiteral(" audio to Ogg"));
    }
    const QString target = base + extension;
    if (!co_await copyFile(filePath, target))
        co_return copyFailed();
    logger.warning(kTag + QStringLiteral("Uploading the audio unconverted as ") + extension);
    co_return target;
}

QCoro::Task<core::Result<models::JMeetingMessage>>
AttachmentService::convertImageToMeetingMessage(QString filePath, QString meetingId,
                                                QString senderId, Visibility visibility) {
    QPointer<AttachmentService> self(this);
    const QString messageId = db::CryptoUtils::genUuidV4();
    const core::Result<QString> dir = media().getImageDir(meetingId);
    if (!dir)
        co_return dir.error();
    if (std::find(kVideoExtensions.begin(), kVideoExtensions.end(), lowerExtension(filePath)) !=
        kVideoExtensions.end())
        co_return co_await convertVideoToMeetingMessage(filePath, meetingId, senderId, messageId,
                                                        *dir, visibility);

    auto storing = storeImage(filePath, *dir + QLatin1Char('/') + messageId);
    const core::Result<StoredImage> kept = co_await storing;
    if (!kept)
        co_return kept.error();
    const QString stored = kept->path;
    const QString extension = kept->extension;
    if (!self)
        co_return failure(QStringLiteral("cancelled"));

    cloud::FileStorage* bucket = storage();
    if (!bucket)
        co_return failure(QStringLiteral("file storage is not set up"));
    const QString contentType = imageContentType(extension);
    const qint64 size = QFileInfo(stored).size();
    QFuture<std::optional<QByteArray>> thumbnailing =
        QtConcurrent::run([stored, extension] { return makeThumbnail(stored, extension); });
    const std::optional<QByteArray> thumbnail = co_await thumbnailing;

    const QString folder = media::AudioPaths::storageFolder(meetingId);
    const QString millis = QString::number(QDateTime::currentMSecsSinceEpoch());
    const cloud::StorageReference imageRef =
        bucket->ref(folder + QStringLiteral("/image_") + millis + extension);
    const core::Result<Uploaded> image = co_await upload(
        imageRef.putFile(stored, metadataFor(contentType, size, QFileInfo(filePath).fileName())));
    if (!image) {
        core::sentryUtils.report(QString::fromLatin1(kArea), image.error().message);
        co_return image.error();
    }
    QString thumbnailUrl;
    if (thumbnail && !thumbnail->isEmpty()) {
        cloud::SettableMetadata metadata;
        metadata.contentType = contentType;
        const cloud::StorageReference thumbRef =
            bucket->ref(folder + QStringLiteral("/thumb_") + millis + extension);
        const core::Result<Uploaded> thumb =
            co_await upload(thumbRef.putData(*thumbnail, metadata));
        if (!thumb) {
            core::sentryUtils.report(QString::fromLatin1(kArea), thumb.error().message);
            co_return thumb.error();
        }
        thumbnailUrl = thumb->downloadUrl;
    }

    models::JMeetingMessage::Fields f =
        baseMessage(messageId, meetingId, senderId, visibility, m_deps.media->clock().now());
    f.type = MT_IMAGE;
    f.text = QFileInfo(filePath).fileName();
    f.filePath = stored;
    f.storagePath = image->storagePath;
    f.downloadUrl = image->downloadUrl;
    f.thumbnailUrl = thumbnailUrl;
    f.fileSize = size;
    f.mimeType = contentType;
    co_return models::JMeetingMessage(std::move(f));
}

QCoro::Task<core::Result<AttachmentService::StoredImage>>
AttachmentService::storeImage(QString filePath, QString base) {
    static const QStringList kept = {QStringLiteral(".jpg"), QStringLiteral(".jpeg"),
                                     QStringLiteral(".png"), QStringLiteral(".webp")};
    QString extension = lowerExtension(filePath);
    QString stored = base + extension;
    if (kept.contains(extension)) {
        if (!co_await copyFile(filePath, stored))
            co_return failure(QStringLiteral("cannot copy the image into the image folder"));
        logger.debug(kTag + QStringLiteral("Copied ") + extension +
                     QStringLiteral(" image to local storage"));
    } else {
        QFuture<core::Result<std::optional<QByteArray>>> encoding =
            QtConcurrent::run([filePath] { return encodeWebp(filePath); });
        const core::Result<std::optional<QByteArray>> webp = co_await encoding;
        if (!webp) {
            core::sentryUtils.report(QString::fromLatin1(kArea), webp.error().message);
            co_return webp.error();
        }
        if (*webp) {
            stored = base + QStringLiteral(".webp");
            QFile out(stored);
            if (!core::openOwnerOnly(out, QIODevice::WriteOnly) ||
                out.write(**webp) != (*webp)->size() || !out.flush())
                co_return failure(QStringLiteral("cannot write the image into the image folder"));
            logger.debug(kTag + QStringLiteral("Successfully converted ") + extension +
                         QStringLiteral(" to WebP format"));
            extension = QStringLiteral(".webp");
        } else {
            logger.warning(kTag + QStringLiteral("Failed to convert ") + extension +
                           QStringLiteral(" to WebP - using original format"));
            if (!co_await copyFile(filePath, stored))
                co_return failure(QStringLiteral("cannot copy the image into the image folder"));
        }
    }
    co_return StoredImage{stored, extension};
}

QCoro::Task<core::Result<models::JMeetingMessage>>
AttachmentService::convertVideoToMeetingMessage(QString filePath, QString meetingId,
                                                QString senderId, QString messageId,
                                                QString directory, Visibility visibility) {
    QElapsedTimer clock;
    clock.start();
    const QString extension = lowerExtension(filePath);
    const QString stored = directory + QLatin1Char('/') + messageId + extension;
    const auto fail = [](const QString& message) {
        logger.error(kTag + QStringLiteral("[VIDEO] Error processing video: ") + message);
        core::sentryUtils.report(QString::fromLatin1(kArea),
                                 QStringLiteral("[VIDEO] Error processing video: ") + message);
        return failure(message);
    };
    if (!co_await copyFile(filePath, stored))
        co_return fail(QStringLiteral("cannot copy the video into the image folder"));
    const qint64 size = QFileInfo(stored).size();
    logger.debug(
        kTag +
        QStringLiteral("[VIDEO] Copied video file to local storage in %1ms").arg(clock.elapsed()));
    logger.debug(
        kTag +
        QStringLiteral("[VIDEO] Video file size: %1 bytes (%2 MB)").arg(size).arg(megabytes(size)));

    cloud::FileStorage* bucket = storage();
    if (!bucket)
        co_return fail(QStringLiteral("file storage is not set up"));
    const QString contentType = videoContentType(extension);
    const cloud::StorageReference ref =
        bucket->ref(media::AudioPaths::storageFolder(meetingId) + QStringLiteral("/video_") +
                    QString::number(QDateTime::currentMSecsSinceEpoch()) + extension);

    const qint64 uploadStart = clock.elapsed();
    auto lastLogged = std::make_shared<int>(-1);
    const auto onProgress = [lastLogged, clock](const cloud::TaskSnapshot& snapshot) {
        if (snapshot.totalBytes <= 0)
            return;
        const int percent = int(snapshot.bytesTransferred * 100 / snapshot.totalBytes);
        const QString elapsed = QString::number(clock.elapsed());
        if (snapshot.state == cloud::TaskState::Paused) {
            logger.warning(
                kTag +
                QStringLiteral("[VIDEO UPLOAD] Upload PAUSED at %1% | Elapsed: ").arg(percent) +
                elapsed + QStringLiteral("ms"));
        } else if (snapshot.state == cloud::TaskState::Error) {
            logger.error(
                kTag +
                QStringLiteral("[VIDEO UPLOAD] Upload ERROR at %1% | Elapsed: ").arg(percent) +
                elapsed + QStringLiteral("ms"));
        }
        static const QList<int> marks = {10, 25, 50, 75, 90, 100};
        if (!marks.contains(percent) || percent == *lastLogged)
            return;
        *lastLogged = percent;
        logger.info(kTag + QStringLiteral("[VIDEO UPLOAD] Progress: %1% (%2/%3 MB) State: %4 | "
                                          "Elapsed: %5ms")
                               .arg(percent)
                               .arg(megabytes(snapshot.bytesTransferred),
                                    megabytes(snapshot.totalBytes),
                                    media::taskStateName(snapshot.state), elapsed));
    };
    const core::Result<Uploaded> video = co_await upload(
        ref.putFile(stored, metadataFor(contentType, size, QFileInfo(filePath).fileName())),
        onProgress);
    if (!video)
        co_return fail(QStringLiteral("the upload failed: ") + video.error().message);
    logger.debug(kTag + QStringLiteral("[VIDEO] Firebase upload completed in %1ms")
                            .arg(clock.elapsed() - uploadStart));
    logger.debug(kTag + QStringLiteral("[VIDEO] Total processing time: %1ms").arg(clock.elapsed()));

    models::JMeetingMessage::Fields f =
        baseMessage(messageId, meetingId, senderId, visibility, m_deps.media->clock().now());
    f.type = MT_VIDEO;
    f.text = QFileInfo(filePath).fileName();
    f.filePath = stored;
    f.storagePath = video->storagePath;
    f.downloadUrl = video->downloadUrl;
    f.fileSize = size;
    f.mimeType = contentType;
    co_return models::JMeetingMessage(std::move(f));
}

QCoro::Task<core::Result<models::JMeetingMessage>>
AttachmentService::sendImageOrVideo(QString filePath, QString meetingId, QString senderId,
                                    Visibility visibility) {
    QPointer<AttachmentService> self(this);
    core::Result<models::JMeetingMessage> message =
        co_await convertImageToMeetingMessage(filePath, meetingId, senderId, visibility);
    if (!message) {
        logger.error(kTag + QStringLiteral("Error uploading image: ") + message.error().message);
        co_return message.error();
    }
    if (!self)
        co_return failure(QStringLiteral("cancelled"));
    MessageSender send = m_deps.sendMessage;
    if (!send && m_deps.calls) {
        send = [calls = m_deps.calls](models::JMeetingMessage value) {
            return calls->sendMeetingMessage(std::move(value));
        };
    }
    if (!send)
        co_return failure(QStringLiteral("no way to send the message"));
    const api::SendMeetingMessageResult sent = co_await send(message.value());
    if (!sent.first)
        co_return failure(sent.second ? sent.second->toString()
                                      : QStringLiteral("the server kept no message"));
    co_return *sent.first;
}

} // namespace mavunt::state
