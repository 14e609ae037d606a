#include "media/file_cache.h"

#include "core/error_code.h"
#include "core/private_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace mavunt::media {

FileCache::FileCache(QNetworkAccessManager& network, const DownloadHosts& hosts, QString folder,
                     std::chrono::milliseconds stall)
    : m_network(network), m_hosts(hosts), m_folder(std::move(folder)), m_stall(stall) {}

QString FileCache::pathFor(const QString& url) const {
    return m_folder + QLatin1Char('/') +
           QString::fromLatin1(
               QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
}

std::optional<QString> FileCache::lookup(const QString& url) const {
    const QString path = pathFor(url);
    if (QFileInfo(path).isFile())
        return path;
    return std::nullopt;
}

QCoro::Task<core::Result<QString>> FileCache::getSingleFile(QString url, DownloadKind kind) {
    if (auto cached = lookup(url))
        co_return *cached;
    auto fetching = fetch(std::move(url), kind);
    co_return co_await fetching;
}

QCoro::Task<core::Result<QString>> FileCache::fetch(QString url, DownloadKind kind) {
    if (!isHttpUrl(url))
        co_return core::Error::make(core::errc::kInvalidArgument,
                                    QStringLiteral("not an http or https link"));
    if (!core::ensurePrivateDir(m_folder))
        co_return core::Error::make(core::errc::kInternal,
                                    QStringLiteral("cannot create the cache folder"));
    auto downloading = downloadToFile(m_network, m_hosts, QUrl(url.trimmed()), pathFor(url),
                                      maxDownloadBytes(kind), m_stall);
    const core::Result<HttpDownload> download = co_await downloading;
    if (!download)
        co_return download.error();
    if (download->status != 200)
        co_return core::Error::make(core::errc::kFailedPrecondition,
                                    QStringLiteral("HTTP %1").arg(download->status));
    co_return download->path;
}

bool FileCache::remove(const QString& url) {
    const QString path = pathFor(url);
    return !QFileInfo::exists(path) || QFile::remove(path);
}

} // namespace mavunt::media
