#include "app/storage_hosts.h"

#include "media/http_download.h"

namespace mavunt::app {

std::function<bool(const QUrl&)> storageHostsOf(const media::DownloadHosts& hosts) {
    return [&hosts](const QUrl& url) { return hosts.isStorageOrigin(url); };
}

} // namespace mavunt::app
