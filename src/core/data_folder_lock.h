#pragma once

#include "core/result.h"

#include <QString>

#include <memory>

namespace mavunt::core {

// One process per data folder. Two processes on one folder would both open its database and
// both rescue "interrupted" recordings, one of them the other's live one; so whatever opens the
// folder holds this lock for as long as it runs. It is an advisory lock on a file in the folder,
// which the kernel drops when the holder ends however it ends: a lock left by a crash is never
// in the way.
class DataFolderLock {
public:
    static constexpr const char* kFileName = "mavunt.lock";

    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    // Takes the folder's lock without waiting. Fails with errc::kAlreadyExists while another
    // process holds it (the message names that process), with another code when the lock file
    // cannot be opened.
    static Result<std::unique_ptr<DataFolderLock>> acquire(const QString& dir);

    // The process id the holder wrote into the lock file; 0 when unknown.
    static qint64 holderPid(const QString& dir);

    const QString& path() const { return m_path; }

private:
    DataFolderLock(int fd, QString path) : m_fd(fd), m_path(std::move(path)) {}

    int m_fd;
    QString m_path;
};

} // namespace mavunt::core
