#pragma once

#include "core/result.h"
#include "media/http_download.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace mavunt::media {

// The program's one cache of downloaded files, a plain folder that a player or FFmpeg can open
// directly. Entries are keyed by the whole link; each file is named by the link's SHA-256 in hex,
// never by the link itself, which carries its access token. A file appears only complete and
// within its kind's cap, and only from a host the hosts allow (see downloadToFile). The cache
// keeps what it fetched until it is removed; nothing here expires it.
class FileCache {
public:
    FileCache(QNetworkAccessManager& network, const DownloadHosts& hosts, QString folder,
              std::chrono::milliseconds stall = kDownloadStall);

    const QString& folder() const { return m_folder; }
    // The hosts it downloads from; a player that streams a link checks it against the same rule.
    const DownloadHosts& hosts() const { return m_hosts; }
    // Where the link's file lies (or would lie).
    QString pathFor(const QString& url) const;

    // The cached file of the link, without downloading; none when there is none.
    std::optional<QString> lookup(const QString& url) const;
    // The cached file, downloaded first when there is none. Fails for a link that is not http or
    // https, a status other than 200 (failed-precondition, naming the status) and as
    // downloadToFile fails; nothing is cached then.
    QCoro::Task<core::Result<QString>> getSingleFile(QString url, DownloadKind kind);
    // Downloads the link into the cache again, replacing what it held.
    QCoro::Task<core::Result<QString>> fetch(QString url, DownloadKind kind);
    // Forgets the link; true when no file of it remains.
    bool remove(const QString& url);

private:
    QNetworkAccessManager& m_network;
    const DownloadHosts& m_hosts;
    QString m_folder;
    std::chrono::milliseconds m_stall;
};

} // namespace mavunt::media
