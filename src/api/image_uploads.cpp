/*
 * Turns raw image bytes into size-limited JPEGs and uploads them one by one, giving back their
 * download URLs. The upload first checks for a signed-in session, then runs toJpeg over the whole
 * list on a worker thread, and touches storage only when every image converted. After that each
 * image is stored and its URL asked for before the next one starts. Failures are not raised: they
 * end the task with an empty list. The ports are held by reference and read again after
 * suspensions, so they must outlive the task.
 */
#include "api/image_uploads.h"

#include "db/crypto_utils.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QImage>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <optional>

namespace mavunt::api {

QByteArray ImageUploads::toJpeg(const QByteArray& image, int maxSide) {
    QImage decoded;
    if (!decoded.loadFromData(image) || decoded.isNull())
        return {};
    // Only shrinks, never enlarges: with a limit of 2048, a 4000x3000 photo becomes 2048x1536,
    // while an 800x600 one keeps its size.
    if (decoded.width() > maxSide || decoded.height() > maxSide)
        decoded = decoded.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (decoded.hasAlphaChannel()) {
        // JPEG has no transparency: flatten onto white rather than let it turn black.
        QImage flat(decoded.size(), QImage::Format_RGB32);
        flat.fill(Qt::white);
        QPainter painter(&flat);
        painter.drawImage(0, 0, decoded);
        // Painting must be finished before the image is assigned, so that decoded can share the
        // pixels of flat.
        painter.end();
        decoded = flat;
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!decoded.save(&buffer, "JPEG", kJpegQuality))
        return {};
    return jpeg;
}

QCoro::Task<QStringList> ImageUploads::upload(const ApiPorts& ports, QList<QByteArray> images,
                                              QString folder, QString area) {
    const std::shared_ptr<SessionInfo> session = ports.session;
    if (!session || !session->hasUserRecord())
        co_return QStringList{};

    // All compressed before the first upload, so a broken image uploads nothing. Decoding and
    // scaling photos takes long enough to stall the window, so it runs off the UI thread.
    auto compressAll = [images = std::move(images)] {
        QList<QByteArray> jpegs;
        for (const QByteArray& image : images) {
            QByteArray jpeg = toJpeg(image);
            if (jpeg.isEmpty())
                return std::optional<QList<QByteArray>>{};
            jpegs.append(std::move(jpeg));
        }
        // The optional keeps a failed conversion apart from an empty input, which gives an engaged
        // but empty list.
        return std::optional<QList<QByteArray>>{std::move(jpegs)};
    };
    QFuture<std::optional<QList<QByteArray>>> compressing =
        QtConcurrent::run(std::move(compressAll));
    const std::optional<QList<QByteArray>> compressed = co_await compressing;
    if (!compressed) {
        logDebug(area, QStringLiteral("Failed to compress an image for upload"));
        co_return QStringList{};
    }
    const QList<QByteArray>& jpegs = *compressed;
    const std::shared_ptr<FileUploads> storage = ports.uploads;
    // With no images there is nothing to store, so missing storage is not reported and the empty
    // list comes back through the normal end.
    if (!jpegs.isEmpty() && (!storage || !storage->isReady())) {
        logDebug(area, QStringLiteral("Failed to upload images: file storage is not set up"));
        co_return QStringList{};
    }

    QStringList urls;
    for (const QByteArray& jpeg : jpegs) {
        const QString path = folder + QLatin1Char('/') +
                             db::CryptoUtils::genUuidV7(ports.clockOrSystem()) +
                             QStringLiteral(".jpg");
        const core::Status uploaded =
            co_await storage->upload(path, jpeg, QStringLiteral("image/jpeg"));
        if (!uploaded) {
            logDebug(area,
                     QStringLiteral("Failed to upload an image: ") + uploaded.error().toString());
            co_return QStringList{};
        }
        const core::Result<QString> url = co_await storage->downloadUrl(path);
        if (!url) {
            logDebug(area, QStringLiteral("Failed to get an image's download URL: ") +
                               url.error().toString());
            co_return QStringList{};
        }
        // An empty URL is left out without failing the upload, so the result can be shorter than
        // the input and its positions need not match those of the images.
        if (!url->isEmpty())
            urls.append(url.value());
    }
    logDebug(area, QStringLiteral("Uploaded %1 image(s)").arg(urls.size()));
    co_return urls;
}

} // namespace mavunt::api
