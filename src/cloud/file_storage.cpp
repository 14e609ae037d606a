#include "cloud/file_storage.h"

#include "cloud/doc_path.h"

#include <QStringList>

namespace mavunt::cloud {

namespace {

// Drops empty segments: "/a//b/" becomes "a/b" and "/" becomes the empty path of the root.
// Segments such as ".." are kept as they are.
QString normalise(const QString& path) {
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

core::Error noStorage() {
    return core::Error::make(errc::kInvalidArgument,
                             QStringLiteral("the reference has no file storage"));
}

template <typename T> QCoro::Task<T> ready(T value) {
    co_return value;
}

} // namespace

StorageReference::StorageReference(FileStorage* storage, QString bucket, QString fullPath)
    : m_storage(storage), m_bucket(std::move(bucket)), m_fullPath(normalise(fullPath)) {}

QString StorageReference::name() const {
    return m_fullPath.section(QLatin1Char('/'), -1);
}

// "a/b" gives "a", and "a" gives the root. The root is its own parent, so a loop that walks
// upwards must stop at an empty fullPath().
StorageReference StorageReference::parent() const {
    const qsizetype slash = m_fullPath.lastIndexOf(QLatin1Char('/'));
    return StorageReference(m_storage, m_bucket, slash < 0 ? QString() : m_fullPath.left(slash));
}

StorageReference StorageReference::root() const {
    return StorageReference(m_storage, m_bucket, {});
}

// At the root this joins to "/x"; the constructor takes the leading slash away again.
StorageReference StorageReference::child(const QString& path) const {
    return StorageReference(m_storage, m_bucket, m_fullPath + QLatin1Char('/') + path);
}

QString StorageReference::toGsUri() const {
    return QStringLiteral("gs://") + m_bucket + QLatin1Char('/') + m_fullPath;
}

std::shared_ptr<UploadTask> StorageReference::putData(QByteArray data,
                                                      SettableMetadata metadata) const {
    // There is no task to carry an error when the storage is missing, so the caller must check for
    // null.
    return m_storage ? m_storage->putData(*this, std::move(data), std::move(metadata)) : nullptr;
}

std::shared_ptr<UploadTask> StorageReference::putFile(const QString& localPath,
                                                      SettableMetadata metadata) const {
    return m_storage ? m_storage->putFile(*this, localPath, std::move(metadata)) : nullptr;
}

QCoro::Task<core::Result<QString>> StorageReference::getDownloadUrl() const {
    if (!m_storage)
        return ready<core::Result<QString>>(noStorage());
    return m_storage->getDownloadUrl(*this);
}

QCoro::Task<core::Result<StorageMetadata>> StorageReference::getMetadata() const {
    if (!m_storage)
        return ready<core::Result<StorageMetadata>>(noStorage());
    return m_storage->getMetadata(*this);
}

QCoro::Task<core::Result<ListResult>> StorageReference::listAll() const {
    if (!m_storage)
        return ready<core::Result<ListResult>>(noStorage());
    return m_storage->listAll(*this);
}

QCoro::Task<core::Status> StorageReference::remove() const {
    if (!m_storage)
        return ready<core::Status>(noStorage());
    return m_storage->remove(*this);
}

// A paused task is not complete, since it can still be resumed.
bool UploadTask::isComplete() const {
    const TaskState state = snapshot().state;
    return state == TaskState::Success || state == TaskState::Canceled || state == TaskState::Error;
}

StorageReference FileStorage::ref(const QString& path) {
    return StorageReference(this, bucket(), path);
}

std::optional<StorageReference> FileStorage::refFromUrl(const QString& url) {
    const QString prefix = QStringLiteral("gs://");
    if (!url.startsWith(prefix))
        return std::nullopt;
    const QString rest = url.mid(prefix.size());
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString bucket = slash < 0 ? rest : rest.left(slash);
    if (bucket.isEmpty())
        return std::nullopt;
    return StorageReference(this, bucket, slash < 0 ? QString() : rest.mid(slash + 1));
}

} // namespace mavunt::cloud
