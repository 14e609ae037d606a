#include "core/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace mavunt::core {

namespace {
QString& dataOverride() {
    static QString dir;
    return dir;
}
QString& assetsOverride() {
    static QString dir;
    return dir;
}

QString ensured(const QString& dir) {
    QDir().mkpath(dir);
    return dir;
}
} // namespace

QString AppPaths::dataDir() {
    if (!dataOverride().isEmpty())
        return ensured(dataOverride());
    if (const QString env = qEnvironmentVariable("MAVUNT_DATA_DIR"); !env.isEmpty())
        return ensured(env);
    return ensured(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

QString AppPaths::documentsDir() {
    if (!dataOverride().isEmpty() || !qEnvironmentVariable("MAVUNT_DATA_DIR").isEmpty())
        return ensured(dataDir() + QStringLiteral("/documents"));
    return ensured(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                   QStringLiteral("/documents"));
}

QString AppPaths::cacheDir() {
    if (!dataOverride().isEmpty() || !qEnvironmentVariable("MAVUNT_DATA_DIR").isEmpty())
        return dataDir() + QStringLiteral("/cache/files");
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
           QStringLiteral("/files");
}

QString AppPaths::assetsDir() {
    if (!assetsOverride().isEmpty())
        return assetsOverride();
    if (const QString env = qEnvironmentVariable("MAVUNT_ASSETS_DIR"); !env.isEmpty())
        return env;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/assets");
}

void AppPaths::setDataDir(const QString& dir) { dataOverride() = dir; }
void AppPaths::setAssetsDir(const QString& dir) { assetsOverride() = dir; }

} // namespace mavunt::core
