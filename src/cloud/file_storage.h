#pragma once

#include "core/instant.h"
#include "core/result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace mavunt::cloud {

class FileStorage;
class UploadTask;

// What an upload states about its object.
struct SettableMetadata {
    QString contentType;
    QMap<QString, QString> customMetadata;
};

struct StorageMetadata {
    QString bucket;
    QString fullPath;
    QString name;
    qint64 size = 0;
    QString contentType;
    QMap<QString, QString> customMetadata;
    core::Instant timeCreated;
    core::Instant updated;
};

class StorageReference;

// The direct children of a folder.
struct ListResult {
    QList<StorageReference> items;
    QList<StorageReference> prefixes;
};

// An object (or folder) of a bucket. Paths have no leading or trailing "/".
class StorageReference {
public:
    StorageReference() = default;
    StorageReference(FileStorage* storage, QString bucket, QString fullPath);

    const QString& bucket() const { return m_bucket; }
    const QString& fullPath() const { return m_fullPath; }
    // The last segment of the path; empty for the root.
    QString name() const;
    StorageReference parent() const;
    StorageReference root() const;
    // Appends a relative path; "a//b" and surrounding "/" collapse.
    StorageReference child(const QString& path) const;
    // "gs://bucket/path".
    QString toGsUri() const;
    FileStorage* storage() const { return m_storage; }

    std::shared_ptr<UploadTask> putData(QByteArray data, SettableMetadata metadata = {}) const;
    std::shared_ptr<UploadTask> putFile(const QString& localPath,
                                        SettableMetadata metadata = {}) const;
    QCoro::Task<core::Result<QString>> getDownloadUrl() const;
    QCoro::Task<core::Result<StorageMetadata>> getMetadata() const;
    QCoro::Task<core::Result<ListResult>> listAll() const;
    QCoro::Task<core::Status> remove() const;

    bool operator==(const StorageReference& other) const {
        return m_bucket == other.m_bucket && m_fullPath == other.m_fullPath;
    }

private:
    FileStorage* m_storage = nullptr;
    QString m_bucket;
    QString m_fullPath;
};

enum class TaskState { Running, Paused, Success, Canceled, Error };

struct TaskSnapshot {
    qint64 bytesTransferred = 0;
    qint64 totalBytes = 0;
    TaskState state = TaskState::Running;
    StorageReference ref;
    // Set once the upload has succeeded.
    std::optional<StorageMetadata> metadata;
};

// One upload in progress. Emits progress (also on every state change) and then finished once;
// both on the UI thread. Keeps running when nobody holds it any more.
class UploadTask : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual TaskSnapshot snapshot() const = 0;
    // Each gives false when the task is not in a state that allows it.
    virtual bool pause() = 0;
    virtual bool resume() = 0;
    virtual bool cancel() = 0;
    bool isComplete() const;

    // The success snapshot, or the error that ended the upload ("cancelled" after cancel()).
    virtual QCoro::Task<core::Result<TaskSnapshot>> result() = 0;

signals:
    void progress(const mavunt::cloud::TaskSnapshot& snapshot);
    void finished();
};

// File storage of one bucket.
class FileStorage {
public:
    virtual ~FileStorage() = default;

    virtual QString bucket() const = 0;
    // A reference to a path of this storage's bucket; "" for the root.
    StorageReference ref(const QString& path = {});
    // A reference from "gs://bucket/path"; none for another form.
    std::optional<StorageReference> refFromUrl(const QString& url);

    virtual std::shared_ptr<UploadTask> putData(StorageReference ref, QByteArray data,
                                                SettableMetadata metadata) = 0;
    virtual std::shared_ptr<UploadTask> putFile(StorageReference ref, QString localPath,
                                                SettableMetadata metadata) = 0;
    virtual QCoro::Task<core::Result<QString>> getDownloadUrl(StorageReference ref) = 0;
    virtual QCoro::Task<core::Result<StorageMetadata>> getMetadata(StorageReference ref) = 0;
    virtual QCoro::Task<core::Result<ListResult>> listAll(StorageReference folder) = 0;
    virtual QCoro::Task<core::Status> remove(StorageReference ref) = 0;

    // The host (lower case, no port) that this storage's download links name; a link on any
    // other host was made elsewhere or earlier and may have gone stale. "" when unknown.
    virtual QString downloadHost() const { return {}; }
};

} // namespace mavunt::cloud

Q_DECLARE_METATYPE(mavunt::cloud::TaskSnapshot)
