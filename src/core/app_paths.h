#pragma once

#include <QString>

namespace mavunt::core {

// Where the program keeps its files. MAVUNT_DATA_DIR moves all of it (tests, side-by-side runs);
// otherwise the platform's standard folders are used.
class AppPaths {
public:
    // Device-local data: the database, the settings, the crash log.
    static QString dataDir();
    // The documents folder that holds the recordings ("audio/<meeting id>/...").
    static QString documentsDir();
    // The file cache of downloads (media::FileCache): "<data>/cache/files" when the data folder is
    // moved, else the platform's cache folder. The cache creates it with its first download.
    static QString cacheDir();
    // Read-only assets shipped with the program ("release.env", icons, fonts).
    static QString assetsDir();

    // Overrides for tests; an empty text restores the default.
    static void setDataDir(const QString& dir);
    static void setAssetsDir(const QString& dir);
};

} // namespace mavunt::core
