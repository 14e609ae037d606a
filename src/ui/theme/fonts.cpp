/*
 * Names the single font family and gets Qt to list it: if the family is already known nothing is
 * registered, otherwise the packaged files are added for this process.
 */
#include "ui/theme/fonts.h"

#include "core/logger.h"

#include <QFile>
#include <QFontDatabase>

namespace mavunt::ui {

namespace {

// Installed by the fonts-noto-cjk package.
constexpr const char* kFamily = "Noto Sans CJK KR";
constexpr const char* kPackagedFiles[] = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
};

} // namespace

QString appFontFamily() {
    return QString::fromLatin1(kFamily);
}

bool ensureAppFont() {
    if (QFontDatabase::families().contains(appFontFamily()))
        return true;
    for (const char* path : kPackagedFiles) {
        if (QFile::exists(QString::fromLatin1(path)))
            QFontDatabase::addApplicationFont(QString::fromLatin1(path));
    }
    // Asks the database again instead of checking each registration, so a skipped or unreadable
    // file matters only if the family is still absent.
    const bool found = QFontDatabase::families().contains(appFontFamily());
    if (!found)
        core::logger.warning(
            QStringLiteral("[Theme] Font family \"%1\" is not installed").arg(appFontFamily()));
    return found;
}

} // namespace mavunt::ui
