#include "core/data_folder_lock.h"

#include "core/error_code.h"
#include "core/private_files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mavunt::core {

namespace {

QString lockPath(const QString& dir) {
    return QDir(dir).absoluteFilePath(QLatin1String(DataFolderLock::kFileName));
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

DataFolderLock::~DataFolderLock() {
    // Closing the descriptor drops the lock; the file stays, so that the next holder locks the
    // same inode a waiting process may already have open.
    ::close(m_fd);
}

Result<std::unique_ptr<DataFolderLock>> DataFolderLock::acquire(const QString& dir) {
    const QString path = lockPath(dir);
    // Close-on-exec (which the helper adds): a child (FFmpeg) must not carry the lock on past
    // its parent.
    const Result<int> opened = openOwnerOnly(path, O_RDWR | O_CREAT | O_NOFOLLOW);
    if (!opened)
        return Error::make(errc::kFailedPrecondition, opened.error().message);
    const int fd = *opened;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            const qint64 pid = holderPid(dir);
            return Error::make(errc::kAlreadyExists,
                               pid > 0
                                   ? QStringLiteral("the data folder %1 is in use by process %2")
                                         .arg(QDir::toNativeSeparators(dir))
                                         .arg(pid)
                                   : QStringLiteral("the data folder %1 is in use by another "
                                                    "process")
                                         .arg(QDir::toNativeSeparators(dir)));
        }
        return Error::make(errc::kFailedPrecondition,
                           QStringLiteral("cannot lock %1: %2").arg(path, systemError(error)));
    }
    // Only for the message a second process gives: the lock holds without the note.
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    [[maybe_unused]] const bool noted =
        ::ftruncate(fd, 0) == 0 &&
        ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) == ssize_t(pid.size());
    return std::unique_ptr<DataFolderLock>(new DataFolderLock(fd, path));
}

qint64 DataFolderLock::holderPid(const QString& dir) {
    QFile file(lockPath(dir));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = file.read(32).trimmed().toLongLong(&ok);
    return ok ? pid : 0;
}

} // namespace mavunt::core
