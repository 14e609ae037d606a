#include "media/audio_download.h"

#include "core/logger.h"
#include "media/audio_format.h"
#include "media/audio_paths.h"
#include "media/http_download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace mavunt::media {

using core::logger;

AudioDownloader::AudioDownloader(QNetworkAccessManager& network) : m_network(network) {}

QCoro::Task<std::optional<QString>>
AudioDownloader::downloadAndSaveAudio(QString url, QString audioDir, QString messageId) {
    logger.info(QStringLiteral("[DOWNLOAD] Downloading audio from: ") + url);
    if (!AudioPaths::isValidId(messageId)) {
        logger.error(QStringLiteral("[DOWNLOAD] Error downloading and saving audio: ") +
                     AudioPaths::checkId(messageId, QStringLiteral("message id")).error().message);
        co_return std::nullopt;
    }
    if (!QDir().mkpath(audioDir)) {
        logger.error(
            QStringLiteral("[DOWNLOAD] Error downloading and saving audio: cannot create ") +
            audioDir);
        co_return std::nullopt;
    }
    // The body goes to a name of its own until the extension is known; the Content-Type only
    // arrives with the answer.
    const QString staging = audioDir + QLatin1Char('/') + messageId + QStringLiteral(".download");
    auto downloading = downloadToFile(m_network, QUrl(url.trimmed()), staging);
    const auto download = co_await downloading;
    if (!download) {
        logger.error(QStringLiteral("[DOWNLOAD] Error downloading and saving audio: ") +
                     download.error().toString());
        co_return std::nullopt;
    }
    if (download->status != 200) {
        logger.warning(
            QStringLiteral("[DOWNLOAD] Failed to download audio: HTTP %1").arg(download->status));
        co_return std::nullopt;
    }
    // Only these two: the other headers of a signed link can carry its credentials.
    logger.debug(QStringLiteral("[DOWNLOAD]   content-type: ") + download->contentType);
    logger.debug(QStringLiteral("[DOWNLOAD]   content-length: %1").arg(download->contentLength));

    const auto choice = AudioFormat::forDownload(download->contentType, url);
    if (choice.method == QLatin1String("url-extension"))
        logger.debug(QStringLiteral("[DOWNLOAD] URL extension: ") + choice.extension);
    logger.info(
        QStringLiteral("[DOWNLOAD] Detected audio format: %1 (method: %2, Content-Type: %3)")
            .arg(choice.extension, choice.method, download->contentType.toLower()));

    const auto placeAs = [&](const QString& extension) -> std::optional<QString> {
        const QString target =
            audioDir + QLatin1Char('/') + messageId + QLatin1Char('.') + extension;
        QFile::remove(target);
        if (!QFile::rename(staging, target)) {
            logger.error(QStringLiteral("[DOWNLOAD] Error downloading and saving audio: cannot "
                                        "move the download to ") +
                         target);
            QFile::remove(staging);
            return std::nullopt;
        }
        return target;
    };

    const QByteArray head = AudioFormat::readHead(staging).value_or(QByteArray());
    QString extension = choice.extension;
    if (head.size() >= 4) {
        logger.debug(QStringLiteral("[DOWNLOAD] File magic number: ") +
                     QString::fromLatin1(head.left(4).toHex()));
        const QString verdict = AudioFormat::detect(head);
        if (!verdict.isEmpty() && verdict != extension) {
            logger.warning(QStringLiteral("[DOWNLOAD] Format mismatch! Extension: ") + extension +
                           QStringLiteral(", Magic: ") + verdict);
            const auto saved = placeAs(extension);
            if (!saved)
                co_return std::nullopt;
            logger.info(QStringLiteral("[DOWNLOAD] Audio saved successfully to: ") + *saved);
            const QString renamed =
                audioDir + QLatin1Char('/') + messageId + QLatin1Char('.') + verdict;
            QFile::remove(renamed);
            if (!QFile::rename(*saved, renamed)) {
                logger.error(QStringLiteral("[DOWNLOAD] Error downloading and saving audio: "
                                            "cannot rename to ") +
                             renamed);
                co_return std::nullopt;
            }
            logger.info(QStringLiteral("[DOWNLOAD] File renamed to: ") + renamed);
            co_return renamed;
        }
    }
    const auto saved = placeAs(extension);
    if (saved)
        logger.info(QStringLiteral("[DOWNLOAD] Audio saved successfully to: ") + *saved);
    co_return saved;
}

} // namespace mavunt::media
