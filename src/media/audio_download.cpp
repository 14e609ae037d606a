#include "media/audio_download.h"

#include "core/logger.h"
#include "core/private_files.h"
#include "media/audio_format.h"
#include "media/audio_paths.h"
#include "media/http_download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace mavunt::media {

using core::logger;

namespace {

core::Error ioError(const QString& what) {
    return core::Error::make(core::errc::kIoError, what);
}

core::Error httpFailure(int status) {
    const QString what = QStringLiteral("HTTP %1").arg(status);
    if (status == 404 || status == 410)
        return core::Error::make(core::errc::kNotFound, what);
    if (status == 401 || status == 403)
        return core::Error::make(core::errc::kPermissionDenied, what);
    if (status == 429 || status >= 500)
        return core::Error::make(core::errc::kUnavailable, what);
    return core::Error::make(core::errc::kFailedPrecondition, what);
}

// Moves the staged download to "<base>.<extension>", then to the extension its first bytes
// name when they disagree; the final path.
core::Result<QString> placeDownload(const QString& staging, const QString& base,
                                    const QString& extension) {
    const auto placeAs = [&](const QString& chosen) -> core::Result<QString> {
        const QString target = base + QLatin1Char('.') + chosen;
        QFile::remove(target);
        if (!QFile::rename(staging, target)) {
            logger.error(QStringLiteral("[DOWNLOAD] Error downloading and saving audio: cannot "
                                        "move the download to ") +
                         target);
            QFile::remove(staging);
            return ioError(QStringLiteral("cannot move the download"));
        }
        return target;
    };

    const QByteArray head = AudioFormat::readHead(staging).value_or(QByteArray());
    if (head.size() >= 4) {
        logger.debug(QStringLiteral("[DOWNLOAD] File magic number: ") +
                     QString::fromLatin1(head.left(4).toHex()));
        const QString verdict = AudioFormat::detect(head);
        if (!verdict.isEmpty() && verdict != extension) {
            logger.warning(QStringLiteral("[DOWNLOAD] Format mismatch! Extension: ") + extension +
                           QStringLiteral(", Magic: ") + verdict);
            const auto saved = placeAs(extension);
            if (!saved)
                return saved;
            logger.info(QStringLiteral("[DOWNLOAD] Audio saved successfully to: ") + *saved);
            const QString renamed = base + QLatin1Char('.') + verdict;
            QFile::remove(renamed);
            if (!QFile::rename(*saved, renamed)) {
                logger.error(QStringLiteral("[DOWNLOAD] Error downloading and saving audio: "
                                            "cannot rename to ") +
                             renamed);
                return ioError(QStringLiteral("cannot rename the download"));
            }
            logger.info(QStringLiteral("[DOWNLOAD] File renamed to: ") + renamed);
            return renamed;
        }
    }
    const auto saved = placeAs(extension);
    if (saved)
        logger.info(QStringLiteral("[DOWNLOAD] Audio saved successfully to: ") + *saved);
    return saved;
}

} // namespace

AudioDownloader::AudioDownloader(QNetworkAccessManager& network, const DownloadHosts& hosts,
                                 std::chrono::milliseconds stall)
    : m_network(network), m_hosts(hosts), m_stall(stall) {}

QCoro::Task<core::Result<QString>>
AudioDownloader::downloadAndSaveAudio(QString url, QString audioDir, QString messageId) {
    logger.info(QStringLiteral("[DOWNLOAD] Downloading audio from: ") + url);
    if (const core::Status valid = AudioPaths::checkId(messageId, QStringLiteral("message id"));
        !valid) {
        logger.error(QStringLiteral("[DOWNLOAD] Error downloading and saving audio: ") +
                     valid.error().message);
        co_return valid.error();
    }
    if (!core::ensurePrivateDir(audioDir)) {
        logger.error(
            QStringLiteral("[DOWNLOAD] Error downloading and saving audio: cannot create ") +
            audioDir);
        co_return ioError(QStringLiteral("cannot create the audio folder"));
    }
    // The body goes to a name of its own until the extension is known; the Content-Type only
    // arrives with the answer.
    const QString staging = audioDir + QLatin1Char('/') + messageId + QStringLiteral(".download");
    auto downloading = downloadToFile(m_network, m_hosts, QUrl(url.trimmed()), staging,
                                      maxDownloadBytes(DownloadKind::audio), m_stall);
    const auto download = co_await downloading;
    if (!download) {
        logger.error(QStringLiteral("[DOWNLOAD] Error downloading and saving audio: ") +
                     download.error().toString());
        co_return download.error();
    }
    if (download->status != 200) {
        logger.warning(
            QStringLiteral("[DOWNLOAD] Failed to download audio: HTTP %1").arg(download->status));
        co_return httpFailure(download->status);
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

    co_return placeDownload(staging, audioDir + QLatin1Char('/') + messageId, choice.extension);
}

} // namespace mavunt::media
