#include "recording/pcm_part_writer.h"

#include "core/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mavunt::recording {

namespace {

core::Error ioFailure(const QString& what, int error) {
    return core::Error::make(core::errc::kIoError,
                             what + QStringLiteral(": ") + QString::fromLocal8Bit(strerror(error)));
}

core::Error notOpen() {
    return core::Error::make(core::errc::kNotOpen, QStringLiteral("No part file"));
}

qint64 systemWrite(int fd, const char* data, qint64 length) {
    return qint64(::write(fd, data, size_t(length)));
}

} // namespace

PcmPartWriter::~PcmPartWriter() {
    if (m_fd >= 0)
        ::close(m_fd);
}

QString PcmPartWriter::segmentPath(const QString& partPath, int index) {
    QString base = partPath;
    if (base.endsWith(QStringLiteral(".pcm.part")))
        base.chop(int(qstrlen(".pcm.part")));
    return base + QStringLiteral("_seg") + QString::number(index) + QStringLiteral(".pcm");
}

core::Status PcmPartWriter::openFd(bool truncate) {
    // What was said is the owner's alone; a part an earlier run left wider is narrowed.
    const core::Result<int> fd =
        core::openOwnerOnly(m_partPath, O_WRONLY | O_CREAT | O_APPEND | (truncate ? O_TRUNC : 0));
    if (!fd)
        return core::Error::make(core::errc::kIoError, fd.error().message);
    m_fd = *fd;
    return {};
}

core::Status PcmPartWriter::open(const QString& partPath) {
    if (m_fd >= 0)
        (void)close();
    m_partPath = partPath;
    m_partBytes = 0;
    m_dirty = false;
    return openFd(true);
}

core::Status PcmPartWriter::append(const QByteArray& data) {
    if (m_fd < 0)
        return notOpen();
    const WriteFn& write = m_write ? m_write : WriteFn(systemWrite);
    qint64 done = 0;
    while (done < data.size()) {
        const qint64 n = write(m_fd, data.constData() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            if (done > 0 && ::ftruncate(m_fd, off_t(m_partBytes)) != 0) {
                // The tail stays; counting it keeps the next retry from writing it twice.
                m_partBytes += done;
                m_dirty = true;
                return ioFailure(QStringLiteral("Short write to ") + m_partPath, error);
            }
            return ioFailure(QStringLiteral("Cannot append to ") + m_partPath, error);
        }
        done += n;
    }
    m_partBytes += done;
    m_dirty = m_dirty || done > 0;
    return {};
}

core::Status PcmPartWriter::sync() {
    if (m_fd < 0 || !m_dirty)
        return {};
    if (::fsync(m_fd) != 0)
        return ioFailure(QStringLiteral("Cannot sync ") + m_partPath, errno);
    m_dirty = false;
    return {};
}

core::Status PcmPartWriter::syncFolder(const QString& path) {
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return ioFailure(QStringLiteral("Cannot open folder of ") + path, errno);
    const int result = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    return result == 0 ? core::Status() : ioFailure(QStringLiteral("Cannot sync folder"), error);
}

core::Result<QString> PcmPartWriter::cutSegment(int index) {
    if (m_fd < 0)
        return notOpen();
    if (const auto synced = sync(); !synced)
        return synced.error();
    const QString segment = segmentPath(m_partPath, index);
    if (::rename(QFile::encodeName(m_partPath).constData(),
                 QFile::encodeName(segment).constData()) != 0)
        return ioFailure(QStringLiteral("Cannot rename ") + m_partPath, errno);
    ::close(m_fd);
    m_fd = -1;
    m_partBytes = 0;
    m_dirty = false;
    // Without the folder on disk the rename itself may not survive a power loss.
    (void)syncFolder(segment);
    return segment;
}

core::Status PcmPartWriter::close() {
    if (m_fd < 0)
        return {};
    const core::Status synced = sync();
    ::close(m_fd);
    m_fd = -1;
    return synced;
}

} // namespace mavunt::recording
