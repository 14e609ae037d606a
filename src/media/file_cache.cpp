#include "media/file_cache.h"

#include "core/error_code.h"
#include "media/http_download.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace mavunt::media {

FileCache::FileCache(QNetworkAccessManager& network, QString folder)
    : m_network(network), m_folder(std::move(folder)) {}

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

QCoro::Task<core::Result<QString>> FileCache::getSingleFile(QString url) {
    if (auto cached = lookup(url))
        co_return *cached;
    auto fetching = fetch(std::move(url));
    co_return co_await fetching;
}

QCoro::Task<core::Result<QString>> FileCache::fetch(QString url) {
    if (!isHttpUrl(url))
        co_return core::Error::make(core::errc::kInvalidArgument,
                                    QStringLiteral("not an http or https link"));
    if (!QDir().mkpath(m_folder))
        co_return core::Error::make(core::errc::kInternal,
                                    QStringLiteral("cannot create the cache folder"));
    auto downloading = downloadToFile(m_network, QUrl(url.trimmed()), pathFor(url));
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
