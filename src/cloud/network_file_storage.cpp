/*
 * Stores and fetches files over gRPC, with uploads as long-lived tasks and the other operations as
 * single awaited calls. startUpload() lists a task in the storage; the task waits for a token,
 * then hands the header and the byte source to a call object that streams chunks on gRPC's
 * threads. Progress and the final status travel back as events posted to the event loop, where the
 * task updates its snapshot and tells its listeners. Tasks hold a raw storage pointer beside a
 * weak reference to the storage's m_alive, and must check the latter after a suspension before
 * they use the former.
 */
#include "cloud/network_file_storage.h"

#include "cloud/doc_path.h"
#include "cloud/shared_result.h"
#include "core/logger.h"
#include "wire/stream_call.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <mutex>

namespace mavunt::cloud {

namespace {

// Strings on the wire are std::string in UTF-8, so each one is converted. finish() uses this for
// the answer to an upload and getMetadata() for its own answer.
StorageMetadata fromWire(const ObjectMetadata& wire) {
    StorageMetadata out;
    out.bucket = QString::fromStdString(wire.bucket());
    out.fullPath = QString::fromStdString(wire.full_path());
    out.name = QString::fromStdString(wire.name());
    out.size = wire.size();
    out.contentType = QString::fromStdString(wire.content_type());
    for (const auto& [key, value] : wire.custom_metadata())
        out.customMetadata.insert(QString::fromStdString(key), QString::fromStdString(value));
    out.timeCreated = core::Instant::fromMicros(wire.created_micros(), true);
    out.updated = core::Instant::fromMicros(wire.updated_micros(), true);
    return out;
}

// Shared by the calls that name one object: download URL, metadata and delete. listAll() fills its
// own request, since it sends a prefix instead of a full path.
ObjectRequest objectRequest(const StorageReference& ref) {
    ObjectRequest request;
    request.set_bucket(ref.bucket().toStdString());
    request.set_full_path(ref.fullPath().toStdString());
    return request;
}

// Has the same error code as a cancelled upload, so callers tell the two apart by the message.
// userCall() passes this function by address, and listAll() calls it directly.
core::Error storageClosed() {
    return core::Error::make(errc::kCancelled, QStringLiteral("the file storage closed"));
}

core::Error cancelled() {
    return core::Error::make(errc::kCancelled, QStringLiteral("the upload was cancelled"));
}

} // namespace

// The gRPC side of one upload: writes the header, then the chunks one at a time. Pause and resume
// come from the UI thread while chunks complete on gRPC's threads, hence the lock. A hold keeps
// the call open while no write is outstanding, so a resume never writes to a finished call.
class UploadCall : public wire::StreamCall<grpc::ClientWriteReactor<UploadRequest>, UploadCall>,
                   public std::enable_shared_from_this<UploadCall> {
public:
    using Progress = std::function<void(qint64 sent)>;
    using Done =
        std::function<void(const grpc::Status&, const UploadResponse&, const QString& localError)>;

    // The total is read from the header in the initializer list, before the body moves the header
    // into the first message. An empty localPath means the bytes come from data.
    UploadCall(UploadHeader header, QByteArray data, QString localPath,
               const wire::CallSetup& setup, Progress progress, Done done)
        : StreamCall(setup), m_data(std::move(data)), m_localPath(std::move(localPath)),
          m_total(header.total_bytes()), m_progress(std::move(progress)), m_done(std::move(done)) {
        *m_request.mutable_header() = std::move(header);
    }

    // Call once, on an object already owned by a shared_ptr, because shared_from_this() needs an
    // owner. Operations started before StartCall() are queued by gRPC, so the hold and the header
    // write are in place before a callback can run.
    void start(Storage::Stub* stub) {
        holdSelf(shared_from_this());
        if (!m_localPath.isEmpty()) {
            m_file.setFileName(m_localPath);
            if (!m_file.open(QIODevice::ReadOnly))
                m_localError =
                    QStringLiteral("cannot read %1: %2").arg(m_localPath, m_file.errorString());
        }
        // The call is created even when the file could not be opened. The failure then takes the
        // same road as others: the call is cancelled, and OnDone() hands m_localError to the task.
        stub->async()->Upload(&context(), &m_response, this);
        AddHold();
        if (!m_localError.isEmpty())
            context().TryCancel();
        // The first write carries the header alone. m_inFlightBytes is still 0, so its
        // OnWriteDone() adds nothing to m_sent, reports no progress and goes on to the first
        // chunk. With a total of 0 it closes the stream at once.
        StartWrite(&m_request);
        StartCall();
    }

    // Sets a flag and leaves the write in flight alone. The stream stops at the next
    // OnWriteDone(), so up to one more chunk may be counted after a pause.
    void pause() {
        std::lock_guard lock(m_mutex);
        m_paused = true;
    }

    void resume() {
        std::lock_guard lock(m_mutex);
        m_paused = false;
        // A write is started here only if OnWriteDone() parked the stream. If a chunk is still in
        // flight, clearing m_paused is enough, and a second StartWrite() would break gRPC's rule
        // of one outstanding write. The hold check stops a resume after a cancel, which leaves
        // m_waiting set.
        if (m_waiting && !m_holdReleased) {
            m_waiting = false;
            writeNextLocked();
        }
    }

    void cancel() {
        std::lock_guard lock(m_mutex);
        context().TryCancel();
        // With no write outstanding nothing else would let the call end.
        if (m_waiting)
            releaseHoldLocked();
    }

    // Drives the stream: each finished write either starts the next one, parks the call or ends
    // the sending side. Runs on a gRPC thread with the lock held, so the progress callback must
    // not call pause(), resume() or cancel() directly; the mutex is not recursive.
    void OnWriteDone(bool ok) override {
        std::lock_guard lock(m_mutex);
        // A failed write means the stream is broken or cancelled, and no further write may follow.
        // Dropping the hold lets gRPC deliver OnDone() with the real status.
        if (!ok) {
            releaseHoldLocked();
            return;
        }
        m_sent += m_inFlightBytes;
        m_inFlightBytes = 0;
        if (m_sent > 0)
            m_progress(m_sent);
        // Completion is tested before the pause flag, so a pause that comes during the last chunk
        // does not keep the upload from completing.
        if (m_sent >= m_total) {
            StartWritesDone();
            releaseHoldLocked();
        } else if (m_paused) {
            // From here no operation is outstanding and the hold alone keeps the call open until
            // resume() or cancel().
            m_waiting = true;
        } else {
            writeNextLocked();
        }
    }

    // gRPC's last callback for the call, made once the operations are finished and the hold is
    // gone. The response and the local error no longer change, so they are read without the lock.
    void OnDone(const grpc::Status& status) override {
        m_done(status, m_response, m_localError);
        releaseOnEventLoop();
    }

private:
    // Needs m_mutex held, no write outstanding and m_sent below m_total. For 2,500,000 bytes the
    // chunks are 1,048,576, 1,048,576 and 402,848: the last is the remainder that std::min picks.
    void writeNextLocked() {
        const qint64 size = std::min(NetworkFileStorage::kChunkBytes, m_total - m_sent);
        m_inFlightBytes = size;
        if (m_localPath.isEmpty()) {
            m_request.set_chunk(m_data.constData() + m_sent, size_t(size));
        } else {
            // Straight into the message: no buffer in between for every megabyte.
            std::string* chunk = m_request.mutable_chunk();
            chunk->resize(size_t(size));
            // The file is read in sequence without seeking, so its position keeps step with
            // m_sent. A short read, as when the file shrank after its size was taken, counts as a
            // failure, because the header has already promised the total.
            if (m_file.read(chunk->data(), size) != size) {
                m_localError =
                    QStringLiteral("cannot read %1: %2").arg(m_localPath, m_file.errorString());
                context().TryCancel();
                releaseHoldLocked();
                return;
            }
        }
        StartWrite(&m_request);
    }

    // RemoveHold() must match the single AddHold() in start(), yet several paths can get here, for
    // instance a cancel while parked. The flag makes later calls do nothing. Needs m_mutex held.
    void releaseHoldLocked() {
        if (!m_holdReleased) {
            m_holdReleased = true;
            RemoveHold();
        }
    }

    std::mutex m_mutex;
    // Reused for the header and the chunks. gRPC reads it until OnWriteDone(), so it may be
    // changed only between writes.
    UploadRequest m_request;
    UploadResponse m_response;
    QByteArray m_data;
    QString m_localPath;
    QFile m_file;
    qint64 m_total = 0;
    // Counts payload bytes whose write has completed; the chunk in flight is added later from
    // m_inFlightBytes. It is also the offset of the next chunk in m_data.
    qint64 m_sent = 0;
    qint64 m_inFlightBytes = 0;
    bool m_paused = false;
    // True once OnWriteDone() found the call paused and started nothing. This is what tells
    // resume() that it must start the next write itself.
    bool m_waiting = false;
    bool m_holdReleased = false;
    QString m_localError;
    Progress m_progress;
    Done m_done;
};

// The event-loop side of one upload: it owns the snapshot that callers see and turns the call's
// outcome into a final state. Its own flags remember a pause or cancel made while the token is
// still awaited and there is no call yet.
class NetworkUploadTask : public UploadTask,
                          public std::enable_shared_from_this<NetworkUploadTask> {
public:
    NetworkUploadTask(NetworkFileStorage* storage, StorageReference ref, qint64 total)
        : m_storage(storage), m_storageAlive(storage->m_alive),
          m_result(std::make_shared<SharedResult<core::Result<TaskSnapshot>>>()) {
        m_snapshot.ref = std::move(ref);
        m_snapshot.totalBytes = total;
    }

    TaskSnapshot snapshot() const override { return m_snapshot; }

    // Refused unless the upload is running. Without a call yet, m_paused keeps the wish and
    // start() applies it.
    bool pause() override {
        if (m_snapshot.state != TaskState::Running)
            return false;
        m_paused = true;
        if (m_call)
            m_call->pause();
        setState(TaskState::Paused);
        return true;
    }

    bool resume() override {
        if (m_snapshot.state != TaskState::Paused)
            return false;
        m_paused = false;
        setState(TaskState::Running);
        if (m_call)
            m_call->resume();
        return true;
    }

    // Only asks for the end: the state changes later, when finish() sees the outcome. Before the
    // call exists the flag is picked up after the token arrives. A second request returns false,
    // as does one made after completion.
    bool cancel() override {
        if (isComplete() || m_cancelRequested)
            return false;
        m_cancelRequested = true;
        if (m_call)
            m_call->cancel();
        return true;
    }

    QCoro::Task<core::Result<TaskSnapshot>> result() override {
        // The coroutine keeps its own reference to the shared result, so a waiting caller does not
        // depend on the task object staying alive.
        auto shared = m_result;
        auto waiting = SharedResult<core::Result<TaskSnapshot>>::wait(shared);
        co_return co_await waiting;
    }

    QCoro::Task<void> start(QByteArray data, QString localPath, SettableMetadata metadata) {
        // The storage holds the task until it ends; the task holds itself while it waits.
        auto keep = shared_from_this();
        // The callbacks hold the task weakly. A strong reference would close a ring, since the
        // task owns m_call and m_call owns the callbacks.
        std::weak_ptr<NetworkUploadTask> self = keep;
        // The wait for the token is the one suspension here. Pause, cancel or the end of the
        // storage may happen meanwhile, so these are looked at afterwards; from that check on,
        // m_storage stays valid to the end of the function.
        const auto token = co_await m_storage->token();
        // A storage that went away cancelled its uploads first.
        if (m_cancelRequested || m_storageAlive.expired()) {
            finish(grpc::Status::CANCELLED, {}, {});
            co_return;
        }
        UploadHeader header;
        header.set_bucket(m_snapshot.ref.bucket().toStdString());
        header.set_full_path(m_snapshot.ref.fullPath().toStdString());
        header.set_content_type(metadata.contentType.toStdString());
        for (auto it = metadata.customMetadata.constBegin();
             it != metadata.customMetadata.constEnd(); ++it)
            (*header.mutable_custom_metadata())[it.key().toStdString()] = it.value().toStdString();
        header.set_total_bytes(m_snapshot.totalBytes);
        wire::CallSetup setup;
        setup.idToken = tokenForCall(token);
        // Progress arrives per chunk; only the newest waiting event matters.
        auto pendingProgress = std::make_shared<std::atomic<qint64>>(-1);
        m_call = std::make_shared<UploadCall>(
            std::move(header), std::move(data), std::move(localPath), setup,
            [self, pendingProgress](qint64 sent) {
                // -1 means that no event is queued. Say 1 MiB arrives and posts an event, and 2
                // MiB arrives before it runs: the exchange returns 1 MiB, nothing more is posted,
                // and the queued event reports 2 MiB.
                if (pendingProgress->exchange(sent) >= 0)
                    return;
                wire::postToEventLoop([self, pendingProgress] {
                    // Taking the value and putting back -1 in one atomic step means that a chunk
                    // finishing right now either is included here or posts its own event.
                    const qint64 latest = pendingProgress->exchange(-1);
                    if (auto task = self.lock(); task && latest >= 0)
                        task->onProgress(latest);
                });
            },
            [self](const grpc::Status& status, const UploadResponse& response,
                   const QString& localError) {
                // Status, response and error are captured by value, because the originals belong
                // to the call and may be gone when the event runs.
                wire::postToEventLoop([self, status, response, localError] {
                    if (auto task = self.lock())
                        task->finish(status, response, localError);
                });
            });
        // Set before start(), so the header still goes out but its OnWriteDone() parks the call
        // ahead of the first chunk.
        if (m_paused)
            m_call->pause();
        m_call->start(m_storage->m_stub.get());
    }

private:
    friend class NetworkFileStorage;

    void setState(TaskState state) {
        m_snapshot.state = state;
        emit progress(m_snapshot);
    }

    void onProgress(qint64 sent) {
        // Drops progress that comes after the end or does not move forward, so listeners see the
        // count grow and no change after the final state.
        if (isComplete() || sent <= m_snapshot.bytesTransferred)
            return;
        m_snapshot.bytesTransferred = sent;
        emit progress(m_snapshot);
    }

    // Settles the task once; a second call returns at the top. Runs on the event loop, from the
    // call's last event or from start() when the upload ended before a call was made.
    void finish(const grpc::Status& status, const UploadResponse& response,
                const QString& localError) {
        if (isComplete())
            return;
        // A placeholder, because the result needs some value at first; each branch below replaces
        // it.
        core::Result<TaskSnapshot> result = core::Error::make(errc::kUnknown);
        if (status.ok()) {
            m_snapshot.metadata = fromWire(response.metadata());
            m_snapshot.bytesTransferred = m_snapshot.totalBytes;
            m_snapshot.state = TaskState::Success;
            // Success is tested first, so a cancel that comes too late, after the server has
            // accepted the file, still ends as Success. A local error goes before the cancel test
            // because a failed read cancels the call itself and would otherwise hide its cause.
            result = m_snapshot;
        } else if (!localError.isEmpty()) {
            m_snapshot.state = TaskState::Error;
            result = core::Error::make(errc::kInvalidArgument, localError);
        } else if (m_cancelRequested && status.error_code() == grpc::StatusCode::CANCELLED) {
            m_snapshot.state = TaskState::Canceled;
            result = cancelled();
        } else {
            m_snapshot.state = TaskState::Error;
            result = wire::toError(status);
        }
        m_call.reset();
        // Serves as the key for removal from the storage's list and is carried by the event posted
        // last, so the task outlives the signals even if the list held the last lasting reference.
        auto keep = shared_from_this();
        if (!m_storageAlive.expired())
            m_storage->m_uploads.remove(keep);
        // The snapshot is already final when listeners and waiters hear of it, in this order:
        // progress, result, finished. A handler that calls pause() or resume() here gets false.
        emit progress(m_snapshot);
        m_result->set(result);
        emit finished();
        // Whoever still holds the task keeps it; otherwise it goes once this event is over.
        wire::postToEventLoop([keep] {});
    }

    // May dangle once the storage is gone; check m_storageAlive before using it after a suspension
    // or in a posted event.
    NetworkFileStorage* m_storage;
    std::weak_ptr<int> m_storageAlive;
    TaskSnapshot m_snapshot;
    std::shared_ptr<UploadCall> m_call;
    std::shared_ptr<SharedResult<core::Result<TaskSnapshot>>> m_result;
    bool m_paused = false;
    bool m_cancelRequested = false;
};

NetworkFileStorage::NetworkFileStorage(std::shared_ptr<grpc::Channel> channel, QString bucket,
                                       TokenSource tokens)
    : m_channel(channel), m_stub(Storage::NewStub(channel)), m_bucket(std::move(bucket)),
      m_tokens(std::move(tokens)) {}

// cancel() does not run finish() on the spot, so m_uploads is not changed while the loop walks it.
NetworkFileStorage::~NetworkFileStorage() {
    // Uploads and calls in flight end as cancelled later, on the event loop, without touching
    // the storage.
    for (const auto& upload : m_uploads)
        upload->cancel();
}

// Without a token source the call fails with an error value instead of invoking an empty function.
QCoro::Task<core::Result<QString>> NetworkFileStorage::token() {
    if (!m_tokens)
        co_return core::Error::make(core::errc::kNoCurrentUser, QStringLiteral("no token source"));
    co_return co_await m_tokens(false);
}

// Bundles what callAsUser() needs. The lambda captures this and the addresses point into the
// storage, which is why m_alive goes along with them.
UserCallSite NetworkFileStorage::userCall() {
    return {[this] { return token(); }, m_alive, &m_timeout, &m_scope, &storageClosed};
}

// Common path of putData() and putFile(); localPath alone decides which source is read. The size
// is fixed here, so bytes appended to the file later are not sent. For a missing file QFileInfo
// gives 0, and the error comes out when the call opens it.
std::shared_ptr<UploadTask> NetworkFileStorage::startUpload(StorageReference ref, QByteArray data,
                                                            QString localPath,
                                                            SettableMetadata metadata) {
    qint64 total = data.size();
    if (!localPath.isEmpty())
        total = QFileInfo(localPath).size();
    auto task = std::make_shared<NetworkUploadTask>(this, ref, total);
    // Listed before it starts, so the destructor can reach it during the token wait and finish()
    // has an entry to remove.
    m_uploads.push_back(task);
    m_scope.start(task->start(std::move(data), std::move(localPath), std::move(metadata)));
    return task;
}

std::shared_ptr<UploadTask> NetworkFileStorage::putData(StorageReference ref, QByteArray data,
                                                        SettableMetadata metadata) {
    return startUpload(std::move(ref), std::move(data), {}, std::move(metadata));
}

std::shared_ptr<UploadTask> NetworkFileStorage::putFile(StorageReference ref, QString localPath,
                                                        SettableMetadata metadata) {
    return startUpload(std::move(ref), {}, std::move(localPath), std::move(metadata));
}

QCoro::Task<core::Result<QString>> NetworkFileStorage::getDownloadUrl(StorageReference ref) {
    const std::weak_ptr<int> alive = m_alive;
    auto response = co_await callAsUser(userCall(), m_stub.get(),
                                        &Storage::StubInterface::async_interface::GetDownloadUrl,
                                        objectRequest(ref));
    if (!response)
        co_return response.error();
    QString url = QString::fromStdString(response->url());
    // The host of the latest answer is kept in lower case and without the port. A URL with no host
    // leaves the former value, and a storage that ended during the wait is not written to.
    if (const QString host = QUrl(url).host().toLower(); !host.isEmpty() && !alive.expired())
        m_downloadHost = host;
    co_return url;
}

QCoro::Task<core::Result<StorageMetadata>> NetworkFileStorage::getMetadata(StorageReference ref) {
    auto response = co_await callAsUser(userCall(), m_stub.get(),
                                        &Storage::StubInterface::async_interface::GetMetadata,
                                        objectRequest(ref));
    if (!response)
        co_return response.error();
    co_return fromWire(*response);
}

// Items and prefixes both become references in the folder's bucket, built from the paths the
// server returned.
QCoro::Task<core::Result<ListResult>> NetworkFileStorage::listAll(StorageReference folder) {
    ListRequest request;
    request.set_bucket(folder.bucket().toStdString());
    request.set_prefix(folder.fullPath().toStdString());
    const std::weak_ptr<int> alive = m_alive;
    auto response =
        co_await callAsUser(userCall(), m_stub.get(),
                            &Storage::StubInterface::async_interface::List, std::move(request));
    // The references below are given this, so a storage that ended during the wait must stop here,
    // even if an answer came. getMetadata() and remove() need no such check, as they touch no
    // member after the wait.
    if (alive.expired())
        co_return storageClosed();
    if (!response)
        co_return response.error();
    ListResult out;
    for (const std::string& item : response->items())
        out.items.append(StorageReference(this, folder.bucket(), QString::fromStdString(item)));
    for (const std::string& prefix : response->prefixes())
        out.prefixes.append(
            StorageReference(this, folder.bucket(), QString::fromStdString(prefix)));
    co_return out;
}

QCoro::Task<core::Status> NetworkFileStorage::remove(StorageReference ref) {
    auto response =
        co_await callAsUser(userCall(), m_stub.get(),
                            &Storage::StubInterface::async_interface::Delete, objectRequest(ref));
    if (!response)
        co_return response.error();
    co_return core::Status();
}

} // namespace mavunt::cloud
