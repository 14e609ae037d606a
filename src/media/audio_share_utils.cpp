#include "media/audio_share_utils.h"

#include "core/error_code.h"
#include "core/logger.h"
#include "core/private_files.h"
#include "media/audio_format.h"
#include "media/audio_paths.h"
#include "media/file_cache.h"
#include "media/http_download.h"
#include "media/meeting_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace mavunt::media {

using core::logger;

namespace {

QString tag() {
    return QStringLiteral("[AudioShareUtils] ");
}

core::Error shareError(core::Errc code, const QString& text) {
    return core::Error::make(code, text);
}

} // namespace

AudioShareUtils::AudioShareUtils(Dependencies dependencies) : m_deps(std::move(dependencies)) {}

qint64 AudioShareUtils::nowMs() const {
    return m_deps.nowMs ? m_deps.nowMs() : QDateTime::currentMSecsSinceEpoch();
}

QCoro::Task<core::Result<QString>>
AudioShareUtils::getAudioFileForSharing(models::JMeetingMessage message) {
    logger.debug(tag() + QStringLiteral("Preparing message ") + message.id() +
                 QStringLiteral(" for sharing"));
    QString source;
    if (!message.filePath().isEmpty()) {
        const bool exists = QFileInfo(message.filePath()).isFile();
        logger.debug(tag() + QStringLiteral("filePath: ") + message.filePath() +
                     QStringLiteral(", exists: ") +
                     (exists ? QStringLiteral("true") : QStringLiteral("false")));
        if (exists)
            source = message.filePath();
    }
    if (source.isEmpty() && !message.downloadUrl().isEmpty() && isHttpUrl(message.downloadUrl())) {
        auto caching =
            m_deps.fileCache.getSingleFile(message.downloadUrl().trimmed(), DownloadKind::audio);
        const auto cached = co_await caching;
        if (cached && QFileInfo(*cached).isFile())
            source = *cached;
        if (source.isEmpty()) {
            auto downloading = downloadAudioFile(message);
            auto downloaded = co_await downloading;
            if (!downloaded)
                co_return downloaded.error();
            source = *downloaded;
        }
    }
    if (source.isEmpty())
        co_return shareError(core::errc::kNotFound,
                             QStringLiteral("No valid audio file source available"));

    const QString checked = verifyAndFixFileExtension(source, message.id());
    if (QFileInfo(checked).suffix().toLower() == QLatin1String("ogg")) {
        auto converting =
            convertOggToM4aForSharing(checked, message.id(), message.durationSeconds());
        co_return co_await converting;
    }
    co_return checked;
}

QCoro::Task<core::Result<QString>>
AudioShareUtils::downloadAudioFile(models::JMeetingMessage message) {
    const QString prefix = QStringLiteral("Failed to download audio: ");
    const QString url = message.downloadUrl().trimmed();
    if (!isHttpUrl(url))
        co_return shareError(core::errc::kInvalidArgument, QStringLiteral("Invalid download URL"));
    if (const auto id = AudioPaths::checkId(message.id(), QStringLiteral("message id")); !id)
        co_return shareError(core::errc::kInvalidArgument, prefix + id.error().message);
    if (!QDir().mkpath(m_deps.tempDir))
        co_return shareError(core::errc::kInternal,
                             prefix + QStringLiteral("cannot create ") + m_deps.tempDir);
    const QString path = m_deps.tempDir + QLatin1Char('/') + message.id() + QLatin1Char('_') +
                         QString::number(nowMs()) + extractFileExtensionFromUrl(url);
    auto downloading = downloadToFile(m_deps.network, m_deps.hosts, QUrl(url), path,
                                      maxDownloadBytes(DownloadKind::audio));
    const auto download = co_await downloading;
    if (!download)
        co_return shareError(download.error().code, prefix + download.error().message);
    if (download->status != 200)
        co_return shareError(core::errc::kFailedPrecondition,
                             prefix + prefix + QStringLiteral("HTTP %1").arg(download->status));
    co_return download->path;
}

QString AudioShareUtils::extractFileExtensionFromUrl(const QString& url) {
    const QString fallback = QStringLiteral(".m4a");
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid())
        return fallback;
    const QStringList segments = parsed.path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    const qsizetype o = segments.indexOf(QStringLiteral("o"));
    if (o < 0 || o + 1 >= segments.size())
        return fallback;
    const QString object = QUrl::fromPercentEncoding(segments[o + 1].toUtf8());
    const QString name = object.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return fallback;
    return name.mid(dot);
}

QString AudioShareUtils::verifyAndFixFileExtension(const QString& path, const QString& messageId) {
    const auto head = AudioFormat::readHead(path);
    if (!head) {
        logger.error(tag() + QStringLiteral("Error verifying file format: cannot read ") + path);
        return path;
    }
    if (head->size() < 4)
        return path;
    const QString format = AudioFormat::detect(*head);
    const QString present = QFileInfo(path).suffix().toLower();
    if (format.isEmpty() || format == present)
        return path;
    logger.warning(tag() + QStringLiteral("Format mismatch detected! Extension: ") + present +
                   QStringLiteral(", Actual: ") + format);
    if (!AudioPaths::isValidId(messageId)) {
        logger.error(tag() + QStringLiteral("Error verifying file format: ") +
                     AudioPaths::checkId(messageId, QStringLiteral("message id")).error().message);
        return path;
    }
    // The copy goes to the temporary folder and the original stays: it can be the message's own
    // recording, not uploaded yet, or the file cache's entry.
    const QString copy = m_deps.tempDir + QLatin1Char('/') + messageId + QStringLiteral("_fixed_") +
                         QString::number(nowMs()) + QLatin1Char('.') + format;
    QDir().mkpath(m_deps.tempDir);
    if (const core::Status copied = core::copyOwnerOnly(path, copy); !copied) {
        logger.error(tag() + QStringLiteral("Error verifying file format: ") +
                     copied.error().message);
        return path;
    }
    logger.info(tag() + QStringLiteral("File copied with correct extension: ") + copy);
    return copy;
}

QStringList AudioShareUtils::aacArguments(const QString& input, const QString& output) {
    return {QStringLiteral("-i"),         input,
            QStringLiteral("-c:a"),       QStringLiteral("aac"),
            QStringLiteral("-profile:a"), QStringLiteral("aac_low"),
            QStringLiteral("-b:a"),       QStringLiteral("96k"),
            QStringLiteral("-af"),        QStringLiteral("aresample=async=1"),
            QStringLiteral("-movflags"),  QStringLiteral("+faststart"),
            QStringLiteral("-f"),         QStringLiteral("mp4"),
            QStringLiteral("-y"),         output};
}

QStringList AudioShareUtils::mp3Arguments(const QString& input, const QString& output) {
    return {QStringLiteral("-i"),   input,
            QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
            QStringLiteral("-b:a"), QStringLiteral("96k"),
            QStringLiteral("-af"),  QStringLiteral("aresample=async=1"),
            QStringLiteral("-f"),   QStringLiteral("mp4"),
            QStringLiteral("-y"),   output};
}

QCoro::Task<core::Result<QString>>
AudioShareUtils::convertOggToM4aForSharing(QString path, QString messageId,
                                           qint64 durationSeconds) {
    const QString prefix = QStringLiteral("Failed to convert OGG to M4A for sharing: ");
    if (const auto id = AudioPaths::checkId(messageId, QStringLiteral("message id")); !id)
        co_return shareError(core::errc::kInvalidArgument, prefix + id.error().message);
    if (!QDir().mkpath(m_deps.tempDir))
        co_return shareError(core::errc::kInternal,
                             prefix + QStringLiteral("cannot create ") + m_deps.tempDir);
    const QString output = m_deps.tempDir + QLatin1Char('/') + messageId +
                           QStringLiteral("_share_") + QString::number(nowMs()) +
                           QStringLiteral(".m4a");
    // FFmpeg writes under a name of its own; the share name appears only complete.
    const QString partial = output + QStringLiteral(".part");
    // "file:" keeps FFmpeg from reading a name such as "concat:..." as a protocol.
    const QString input = QStringLiteral("file:") + QFileInfo(path).absoluteFilePath();
    const double seconds = durationSeconds > 0
                               ? double(durationSeconds)
                               : MeetingUtils::estimatedAudioSeconds(QFileInfo(path).size());
    const auto limit = FFmpegTimeLimit{}.forAudioSeconds(seconds);

    QFile::remove(partial);
    auto first = m_deps.ffmpeg.execute(aacArguments(input, partial), limit);
    FFmpegSession session = co_await first;
    if (!session.isSuccess() && !session.timedOut &&
        (session.log.contains(QLatin1String("aac")) ||
         session.log.contains(QLatin1String("Encoder")) ||
         session.log.contains(QLatin1String("Unknown encoder")))) {
        logger.warning(tag() + QStringLiteral("AAC conversion failed; trying the MP3 encoder"));
        QFile::remove(partial);
        auto second = m_deps.ffmpeg.execute(mp3Arguments(input, partial), limit);
        session = co_await second;
    }
    if (!session.isSuccess()) {
        QFile::remove(partial);
        co_return shareError(
            session.timedOut ? core::errc::kDeadlineExceeded : core::errc::kInternal,
            prefix + QStringLiteral("FFmpeg conversion failed: ") + session.log.trimmed());
    }
    QFile::remove(output);
    if (!QFileInfo(partial).isFile() || !QFile::rename(partial, output))
        co_return shareError(
            core::errc::kInternal,
            prefix + QStringLiteral("M4A file not created despite successful conversion"));
    logger.info(tag() + QStringLiteral("Converted for sharing: ") + output);
    co_return output;
}

} // namespace mavunt::media
