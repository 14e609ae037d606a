#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace mavunt::recording {

// The file half of a recording: the part file "<id>.pcm.part" that capture appends to, cut into
// "<id>_seg<N>.pcm" at each checkpoint.
//
// Every append goes straight to the file descriptor (no user-space buffer), so a killed process
// loses nothing it appended. sync() puts the data on the disk itself; a checkpoint syncs the part
// before the rename and the folder after it, so a power loss cannot leave a segment name without
// its data.
class PcmPartWriter {
public:
    // The system's write(); tests substitute one that fails.
    using WriteFn = std::function<qint64(int fd, const char* data, qint64 length)>;

    PcmPartWriter() = default;
    ~PcmPartWriter();
    PcmPartWriter(const PcmPartWriter&) = delete;
    PcmPartWriter& operator=(const PcmPartWriter&) = delete;

    // "<folder>/<id>_seg<N>.pcm" for the part "<folder>/<id>.pcm.part".
    static QString segmentPath(const QString& partPath, int index);

    // Creates or empties the part file and opens it for appending.
    core::Status open(const QString& partPath);
    bool isOpen() const { return m_fd >= 0; }
    QString partPath() const { return m_partPath; }
    // Bytes appended since the part was (re)created.
    qint64 partBytes() const { return m_partBytes; }
    // Whether data was appended since the last sync.
    bool isDirty() const { return m_dirty; }

    // Appends all of data or fails; after a failure the file ends where it ended before the call
    // (a partly written tail is cut off again), so a retry does not write anything twice.
    core::Status append(const QByteArray& data);
    // fsync of the part file.
    core::Status sync();
    // Syncs the part, renames it to segment `index` and syncs the folder; the writer is then
    // closed and reopen() starts the next, empty part under the same name. The segment's path.
    // When the rename fails the part stays open as it was.
    core::Result<QString> cutSegment(int index);
    // Creates the part file again after a cut (or after a failed creation).
    core::Status reopen() { return open(m_partPath); }
    // Syncs and closes; the file stays.
    core::Status close();

    void setWriteFn(WriteFn fn) { m_write = std::move(fn); }

private:
    core::Status openFd(bool truncate);
    static core::Status syncFolder(const QString& path);

    QString m_partPath;
    int m_fd = -1;
    qint64 m_partBytes = 0;
    bool m_dirty = false;
    WriteFn m_write;
};

} // namespace mavunt::recording
