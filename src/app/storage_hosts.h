#pragma once

#include <QUrl>

#include <functional>

namespace mavunt::core {
class DotEnv;
}

namespace mavunt::app {

// The configuration's storage download hosts ("release.env": STORAGE_DOWNLOAD_HOSTS, host names
// without scheme or port, comma-separated) as a rule: whether an address is on one of them (the
// whole name, any case). Read at each check, since the root loads the configuration after
// building its parts; a configuration naming none allows nothing.
std::function<bool(const QUrl&)> storageHostsOf(const core::DotEnv& env);

} // namespace mavunt::app
