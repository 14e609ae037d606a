#pragma once

#include <QString>

namespace mavunt::core {

// Where the program keeps its files. MAVUNT_DATA_DIR moves all of it (tests, side-by-side runs)
// and MAVUNT_ASSETS_DIR the assets; otherwise the platform's standard folders are used. Nothing
// is kept here: the composition root reads the folders once and hands them to the parts that
// keep files, and a test gives those parts folders of its own.
class AppPaths {
public:
    // Device-local data: the database, the settings, the crash log.
    static QString dataDir();
    // The documents folder that holds the recordings ("audio/<meeting id>/...").
    static QString documentsDir();
    // The file cache of downloads (media::FileCache): "<data>/cache/files" when the data folder is
    // moved, else the platform's cache folder. The cache creates it with its first download.
    static QString cacheDir();
    // Qt's own settings (the file dialogs' folders and history, core::keepQtSettingsPrivate):
    // "<data>/config" when the data folder is moved, else the platform's config folder of the
    // program. Made owner-only by that call, not here.
    static QString configDir();
    // Read-only assets shipped with the program ("release.env", icons, fonts).
    static QString assetsDir();
};

} // namespace mavunt::core
