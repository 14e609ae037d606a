#pragma once

#include <QUrl>

#include <functional>

namespace mavunt::media {
class DownloadHosts;
}

namespace mavunt::app {

// The configuration's storage origin as the rule the screens take for pictures: whether an
// address is on it, by scheme, host and port. The origin is read at each check, since the root
// loads the configuration after building its parts; a configuration naming none allows nothing.
std::function<bool(const QUrl&)> storageHostsOf(const media::DownloadHosts& hosts);

} // namespace mavunt::app
