#include "core/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace mavunt::core {

namespace {
constexpr QFile::Permissions kOwnerDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
constexpr QFile::Permissions kOwnerFile =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
} // namespace

bool ensurePrivateDir(const QString& dir) {
    if (dir.isEmpty())
        return false;
    // The folders that do not exist yet, deepest first; each is made with the owner's bits only,
    // so none of them is ever open to others, not even for a moment.
    QStringList missing;
    QString path = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    while (!QFileInfo::exists(path)) {
        missing.prepend(path);
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            break;
        path = parent;
    }
    for (const QString& folder : std::as_const(missing)) {
        if (!QDir().mkdir(folder, kOwnerDir) && !QFileInfo(folder).isDir())
            return false;
    }
    const QFileInfo leaf(dir);
    if (!leaf.isDir())
        return false;
    // A folder made by an earlier version, or by hand, is narrowed too.
    if ((leaf.permissions() & kOwnerDir) != leaf.permissions())
        return QFile::setPermissions(dir, kOwnerDir);
    return true;
}

bool makeOwnerOnly(const QString& file) {
    if (!QFileInfo(file).isFile())
        return false;
    return QFile::setPermissions(file, kOwnerFile);
}

} // namespace mavunt::core
