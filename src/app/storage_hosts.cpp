#include "app/storage_hosts.h"

#include "core/dot_env.h"

namespace mavunt::app {

std::function<bool(const QUrl&)> storageHostsOf(const core::DotEnv& env) {
    return [&env](const QUrl& url) {
        const QString host = url.host();
        if (host.isEmpty())
            return false;
        const QString configured = env.value(QStringLiteral("STORAGE_DOWNLOAD_HOSTS"));
        for (const QString& name : configured.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (name.trimmed().compare(host, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
}

} // namespace mavunt::app
