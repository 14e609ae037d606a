#include "core/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mavunt::core {

namespace {
constexpr QFile::Permissions kOwnerDir = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
constexpr QFile::Permissions kOwnerFile =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
constexpr mode_t kFileMode = S_IRUSR | S_IWUSR;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

Error openError(const QString& path, int error) {
    return Error::make(errc::kOpenFailed,
                       QStringLiteral("cannot open %1: %2").arg(path, systemError(error)));
}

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

bool narrowIfPresent(const QString& file) {
    struct stat info {};
    const QByteArray native = QFile::encodeName(file);
    if (::stat(native.constData(), &info) != 0)
        return errno == ENOENT;
    return (info.st_mode & 07777) == kFileMode || ::chmod(native.constData(), kFileMode) == 0;
}

Result<int> openOwnerOnly(const QString& path, int flags) {
    const QByteArray native = QFile::encodeName(path);
    int fd = -1;
    do {
        fd = ::open(native.constData(), flags | O_CLOEXEC, kFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return openError(path, errno);
    // The umask cannot widen the new file's mode, but one already there keeps its own; and a
    // umask with the owner's bits would leave a new file unwritable on the next open.
    struct stat info {};
    if (::fstat(fd, &info) != 0 ||
        ((info.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0)) {
        const int error = errno;
        ::close(fd);
        return Error::make(
            errc::kOpenFailed,
            QStringLiteral("cannot make %1 owner-only: %2").arg(path, systemError(error)));
    }
    return fd;
}

Status openOwnerOnly(QFile& file, QIODevice::OpenMode mode) {
    const bool writes = mode.testFlag(QIODevice::WriteOnly) || mode.testFlag(QIODevice::Append);
    if (!writes) {
        if (!file.open(mode))
            return Error::make(
                errc::kOpenFailed,
                QStringLiteral("cannot open %1: %2").arg(file.fileName(), file.errorString()));
        return {};
    }
    // The file is made (or narrowed) through a descriptor first, then opened by its name: a
    // QFile opened on a descriptor no longer knows its file (no rename, remove or size after).
    const bool fresh = mode.testFlag(QIODevice::NewOnly);
    const Result<int> fd = openOwnerOnly(
        file.fileName(),
        O_WRONLY | (mode.testFlag(QIODevice::ExistingOnly) ? 0 : O_CREAT) | (fresh ? O_EXCL : 0));
    if (!fd)
        return fd.error();
    ::close(*fd);
    if (!file.open(mode & ~QIODevice::NewOnly)) {
        const QString reason = file.errorString();
        if (fresh)
            QFile::remove(file.fileName());
        return Error::make(errc::kOpenFailed,
                           QStringLiteral("cannot open %1: %2").arg(file.fileName(), reason));
    }
    return {};
}

Status openOwnerOnly(QSaveFile& file) {
    if (!file.open(QIODevice::WriteOnly))
        return Error::make(
            errc::kOpenFailed,
            QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString()));
    // The file being written takes the mode commit() gives the one put in place.
    if (!file.setPermissions(kOwnerFile)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return Error::make(
            errc::kOpenFailed,
            QStringLiteral("cannot make %1 owner-only: %2").arg(file.fileName(), reason));
    }
    return {};
}

Status copyOwnerOnly(const QString& from, const QString& to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return Error::make(errc::kOpenFailed,
                           QStringLiteral("cannot read %1: %2").arg(from, in.errorString()));
    QFile out(to);
    if (const Status opened = openOwnerOnly(out, QIODevice::WriteOnly | QIODevice::Truncate);
        !opened)
        return opened;
    std::array<char, 256 * 1024> buffer{};
    for (;;) {
        const qint64 read = in.read(buffer.data(), qint64(buffer.size()));
        if (read < 0 || (read > 0 && out.write(buffer.data(), read) != read)) {
            const QString reason = read < 0 ? in.errorString() : out.errorString();
            out.close();
            QFile::remove(to);
            return Error::make(errc::kIoError,
                               QStringLiteral("cannot copy %1 to %2: %3").arg(from, to, reason));
        }
        if (read == 0)
            break;
    }
    if (!out.flush()) {
        const QString reason = out.errorString();
        out.close();
        QFile::remove(to);
        return Error::make(errc::kIoError,
                           QStringLiteral("cannot copy %1 to %2: %3").arg(from, to, reason));
    }
    return {};
}

bool keepQtSettingsPrivate(const QString& dir) {
    if (!ensurePrivateDir(dir))
        return false;
    // On Unix both formats are the same files.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
    // The file dialogs' settings: organization "QtProject", no application.
    const QString file = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
    const Result<int> fd = openOwnerOnly(file, O_WRONLY | O_CREAT);
    if (!fd)
        return false;
    ::close(*fd);
    return true;
}

void childMakesOwnerOnlyFiles(QProcess& process) {
    // Runs in the child between fork and exec, where umask(2) is safe to call.
    process.setChildProcessModifier([] { ::umask(S_IRWXG | S_IRWXO); });
}

} // namespace mavunt::core
