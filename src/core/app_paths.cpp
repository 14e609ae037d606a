#include "core/app_paths.h"
#include "core/private_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace mavunt::core {

namespace {
QString ensured(const QString& dir) {
    ensurePrivateDir(dir);
    return dir;
}
} // namespace

QString AppPaths::dataDir() {
    if (const QString env = qEnvironmentVariable("MAVUNT_DATA_DIR"); !env.isEmpty())
        return ensured(env);
    return ensured(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

QString AppPaths::documentsDir() {
    if (!qEnvironmentVariable("MAVUNT_DATA_DIR").isEmpty())
        return ensured(dataDir() + QStringLiteral("/documents"));
    return ensured(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                   QStringLiteral("/documents"));
}

QString AppPaths::cacheDir() {
    if (!qEnvironmentVariable("MAVUNT_DATA_DIR").isEmpty())
        return dataDir() + QStringLiteral("/cache/files");
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
           QStringLiteral("/files");
}

QString AppPaths::configDir() {
    if (!qEnvironmentVariable("MAVUNT_DATA_DIR").isEmpty())
        return dataDir() + QStringLiteral("/config");
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

QString AppPaths::assetsDir() {
    if (const QString env = qEnvironmentVariable("MAVUNT_ASSETS_DIR"); !env.isEmpty())
        return env;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/assets");
}

} // namespace mavunt::core
