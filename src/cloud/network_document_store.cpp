/*
 * Reads, writes and watches documents over gRPC, with an optional local cache behind the reads. A
 * server read goes through callAsUser with the bundle from userCall(), its result is put in the
 * cache, and a Source::Default read falls back to that cache when the server is offline. Writes
 * pass through one queue that a single pumpWrites() coroutine empties in order, while each caller
 * waits on its own shared result. Listeners are owned by the store, and registrations only point
 * to them weakly. Since the store can be destroyed during a wait, coroutines hold a weak copy of
 * m_alive and test it before touching members again.
 */
#include "cloud/network_document_store.h"

#include "cloud/doc_value_proto.h"
#include "cloud/shared_result.h"
#include "cloud/snapshot_listener.h"
#include "core/logger.h"

namespace mavunt::cloud {

namespace {

WriteKind toWireKind(WriteMode mode) {
    switch (mode) {
    case WriteMode::Merge:
        return WRITE_MERGE;
    case WriteMode::Update:
        return WRITE_UPDATE;
    case WriteMode::Delete:
        return WRITE_DELETE;
    case WriteMode::Set:
        break;
    }
    // Set lands here, as would a value outside the enum.
    return WRITE_SET;
}

// Appends without clearing, so it expects the empty path of a new request.
void setPath(google::protobuf::RepeatedPtrField<std::string>* out, const DocPath& path) {
    for (const QString& segment : path.segments())
        out->Add(segment.toStdString());
}

core::Error offlineMiss() {
    return core::Error::make(
        errc::kUnavailable,
        QStringLiteral("the server cannot be reached and the cache does not hold the document"));
}

// Keeps the registration's side of a listener: removing it stops the listener.
class ListenerHandle : public ListenerRegistration::Handle {
public:
    ListenerHandle(std::weak_ptr<int> storeAlive, std::weak_ptr<SnapshotListener> listener,
                   std::function<void(const std::shared_ptr<SnapshotListener>&)> remove)
        : m_storeAlive(std::move(storeAlive)), m_listener(std::move(listener)),
          m_remove(std::move(remove)) {}
    // The store is tested first because m_remove captures a raw pointer to it. If the listener
    // itself is gone there is nothing left to stop, so a late call does nothing.
    void remove() override {
        if (m_storeAlive.expired())
            return;
        if (auto listener = m_listener.lock())
            m_remove(listener);
    }

private:
    std::weak_ptr<int> m_storeAlive;
    std::weak_ptr<SnapshotListener> m_listener;
    std::function<void(const std::shared_ptr<SnapshotListener>&)> m_remove;
};

} // namespace

// Shared by the queue, the pump and the waiting write(), so it outlives the store if a call is
// still in flight. done is set once: by the pump for a write that was sent, by the destructor for
// one still queued.
struct NetworkDocumentStore::PendingWrite {
    WriteRequest request;
    std::shared_ptr<SharedResult<core::Status>> done =
        std::make_shared<SharedResult<core::Status>>();
};

namespace {
// A free function, so that a coroutine can build this result after the store is gone.
core::Error storeClosed() {
    return core::Error::make(errc::kCancelled, QStringLiteral("the document store closed"));
}
} // namespace

// The cache is not owned and may be null, in which case nothing is remembered and cache reads
// miss.
NetworkDocumentStore::NetworkDocumentStore(std::shared_ptr<grpc::Channel> channel,
                                           QString databaseId, TokenSource tokens,
                                           DocumentCache* cache)
    : m_channel(channel), m_stub(Documents::NewStub(channel)),
      m_databaseId(databaseId.isEmpty() ? QString::fromLatin1(kDefaultDatabase)
                                        : std::move(databaseId)),
      m_tokens(std::move(tokens)), m_cache(cache) {}

// m_closing goes up first, so that write() takes nothing new and the pump sends nothing more. Both
// lists are emptied before they are walked, so code that reaches back into the store cannot
// disturb the loops. Queued writers get kCancelled, and resume on a later turn of the event loop.
NetworkDocumentStore::~NetworkDocumentStore() {
    m_closing = true;
    for (const auto& listener : std::exchange(m_listeners, {}))
        listener->stop();
    for (const auto& pending : std::exchange(m_writes, {}))
        pending->done->set(storeClosed());
    // Calls in flight are cancelled with m_scope; their coroutines resume later, find the store
    // gone and end without touching it.
}

QCoro::Task<core::Result<QString>> NetworkDocumentStore::token(bool forceRefresh) {
    if (!m_tokens)
        co_return core::Error::make(core::errc::kNoCurrentUser, QStringLiteral("no token source"));
    co_return co_await m_tokens(forceRefresh);
}

// The bundle holds pointers into the store, so m_alive goes with it to show whether they are still
// valid.
UserCallSite NetworkDocumentStore::userCall() {
    return {[this] { return token(); }, m_alive, &m_timeout, &m_scope, &storeClosed};
}

// Tells three cases apart: a cached document, a document known to be missing (a successful
// snapshot that does not exist), and no entry at all, which returns cause. A read that fell back
// from the server thus reports the server's error, not a cache miss.
QCoro::Task<core::Result<DocumentSnapshot>>
NetworkDocumentStore::documentFromCache(QString path, std::optional<core::Error> cause) {
    if (m_cache) {
        if (const auto entry = m_cache->lookup(m_databaseId, path)) {
            if (entry->exists)
                co_return toSnapshot(entry->document, true);
            co_return DocumentSnapshot(path, false, {}, {}, {}, true);
        }
    }
    co_return cause.value_or(offlineMiss());
}

QCoro::Task<core::Result<DocumentSnapshot>> NetworkDocumentStore::getDocument(DocumentReference ref,
                                                                              Source source) {
    if (auto reason = ref.invalidReason())
        co_return *reason;
    // Lives in the coroutine frame, so it can still be tested after the wait when the store's own
    // members are gone.
    const std::weak_ptr<int> alive = m_alive;
    const QString path = ref.path();
    if (source == Source::Cache)
        co_return co_await documentFromCache(path, offlineMiss());

    GetDocumentRequest request;
    request.set_database(m_databaseId.toStdString());
    setPath(request.mutable_path(), ref.docPath());
    auto response =
        co_await callAsUser(userCall(), m_stub.get(),
                            &Documents::StubInterface::async_interface::Get, std::move(request));
    if (alive.expired())
        co_return storeClosed();
    if (!response) {
        // Only unavailable and deadline-exceeded lead to the cache. A refusal such as
        // permission-denied is returned even when the cache holds the document.
        if (source == Source::Default && wire::isOffline(response.error()))
            co_return co_await documentFromCache(path, response.error());
        co_return response.error();
    }
    if (!response->exists()) {
        // Remembering the absence lets a later offline read answer that the document does not
        // exist instead of failing.
        if (m_cache)
            m_cache->putMissing(m_databaseId, path);
        co_return DocumentSnapshot(path, false, {}, {}, {}, false);
    }
    const StoredDocument doc = fromWire(response->document());
    if (m_cache)
        m_cache->put(m_databaseId, doc);
    co_return toSnapshot(doc, false);
}

QCoro::Task<core::Result<QuerySnapshot>> NetworkDocumentStore::getQuery(Query query,
                                                                        Source source) {
    if (auto reason = query.invalidReason())
        co_return *reason;
    const std::weak_ptr<int> alive = m_alive;
    // Empty only when there is no cache: a query that matches nothing in the cache still gives a
    // snapshot with no documents. query is captured by reference, which holds because it lives in
    // this coroutine's frame.
    auto fromCache = [this, &query]() -> std::optional<QuerySnapshot> {
        if (!m_cache)
            return std::nullopt;
        QList<DocumentSnapshot> docs;
        QList<DocumentChange> changes;
        const auto found = evaluateQuery(query.description(),
                                         m_cache->candidates(m_databaseId, query.description()));
        for (int i = 0; i < found.size(); ++i) {
            docs.append(toSnapshot(found[i], true));
            // A one-time read has no earlier state, so each document counts as added: old index -1
            // and its position as the new one, 0, 1, 2 for three documents.
            changes.append({DocumentChangeType::Added, docs.last(), -1, i});
        }
        return QuerySnapshot(std::move(docs), std::move(changes), true);
    };
    if (source == Source::Cache) {
        if (auto snapshot = fromCache())
            co_return *snapshot;
        co_return offlineMiss();
    }

    RunQueryRequest request;
    request.set_database(m_databaseId.toStdString());
    *request.mutable_query() = toProto(query.description());
    auto response = co_await callAsUser(userCall(), m_stub.get(),
                                        &Documents::StubInterface::async_interface::RunQuery,
                                        std::move(request));
    if (alive.expired())
        co_return storeClosed();
    if (!response) {
        if (source == Source::Default && wire::isOffline(response.error())) {
            if (auto snapshot = fromCache())
                co_return *snapshot;
        }
        co_return response.error();
    }
    QList<DocumentSnapshot> docs;
    QList<DocumentChange> changes;
    // The puts form one group, and nothing between begin() and commit() suspends, so no other
    // coroutine of this thread can slip a cache change into it.
    if (m_cache)
        m_cache->begin();
    for (const Document& wire : response->documents()) {
        const StoredDocument doc = fromWire(wire);
        if (m_cache)
            m_cache->put(m_databaseId, doc);
        docs.append(toSnapshot(doc, false));
        // The document is already appended, so the first has size 1 and index 0.
        changes.append({DocumentChangeType::Added, docs.last(), -1, int(docs.size() - 1)});
    }
    if (m_cache)
        m_cache->commit();
    co_return QuerySnapshot(std::move(docs), std::move(changes), false);
}

QCoro::Task<core::Status> NetworkDocumentStore::write(DocumentReference ref, WriteMode mode,
                                                      core::DocMap fields) {
    if (auto reason = ref.invalidReason())
        co_return *reason;
    // Bad fields are turned down here, before they can take a place in the queue.
    if (auto status = validateWriteFields(mode, fields); !status)
        co_return status;
    if (m_closing)
        co_return storeClosed();
    auto pending = std::make_shared<PendingWrite>();
    pending->request.set_database(m_databaseId.toStdString());
    setPath(pending->request.mutable_path(), ref.docPath());
    pending->request.set_kind(toWireKind(mode));
    *pending->request.mutable_fields() = toProtoMap(fields);
    // Queued before the pump starts, so that its loop finds the entry. If writes A, B and C arrive
    // together, A starts the pump, and B and C wait until the answers before them are in, which
    // keeps the server's order equal to the call order.
    m_writes.push_back(pending);
    if (!m_pumping)
        m_scope.start(pumpWrites());
    auto waiting = SharedResult<core::Status>::wait(pending->done);
    co_return co_await waiting;
}

QCoro::Task<void> NetworkDocumentStore::pumpWrites() {
    m_pumping = true;
    const std::weak_ptr<int> alive = m_alive;
    while (!m_writes.empty() && !m_closing) {
        // Off the queue before it is sent: what stays queued has not reached the server.
        const auto pending = m_writes.front();
        m_writes.pop_front();
        auto response = co_await callAsUser(userCall(), m_stub.get(),
                                            &Documents::StubInterface::async_interface::Write,
                                            pending->request);
        // Comes before the alive test because pending belongs to this frame, so the writer learns
        // the true outcome even if the store closed meanwhile. A failed write gives its error to
        // its own caller, and the loop goes on with the next.
        pending->done->set(response ? core::Status() : core::Status(response.error()));
        if (alive.expired())
            co_return;
    }
    // No wait lies between the last look at the queue and this line, so write() cannot add an
    // entry to a pump that has already stopped looking.
    m_pumping = false;
}

ListenerRegistration NetworkDocumentStore::listenDocument(DocumentReference ref, QObject* context,
                                                          DocumentCallback callback) {
    // The error reaches the callback before this function returns, and the registration handed
    // back is empty.
    if (auto reason = ref.invalidReason()) {
        callback(*reason);
        return {};
    }
    SnapshotListener::Target target;
    target.isDocument = true;
    target.documentPath = ref.path();
    auto listener = std::make_shared<SnapshotListener>(this, std::move(target), context,
                                                       std::move(callback), QueryCallback());
    // This list keeps the listener alive, as the handle below has only weak pointers. It is filled
    // before start(), so a listener that is running is one the destructor can stop.
    m_listeners.push_back(listener);
    listener->start();
    return ListenerRegistration(std::make_shared<ListenerHandle>(
        m_alive, listener,
        [this](const std::shared_ptr<SnapshotListener>& l) { removeListener(l); }));
}

ListenerRegistration NetworkDocumentStore::listenQuery(Query query, QObject* context,
                                                       QueryCallback callback) {
    // Treated as in listenDocument(): an invalid query is reported at once and nothing is
    // registered.
    if (auto reason = query.invalidReason()) {
        callback(*reason);
        return {};
    }
    SnapshotListener::Target target;
    target.query = query.description();
    auto listener = std::make_shared<SnapshotListener>(this, std::move(target), context,
                                                       DocumentCallback(), std::move(callback));
    m_listeners.push_back(listener);
    listener->start();
    return ListenerRegistration(std::make_shared<ListenerHandle>(
        m_alive, listener,
        [this](const std::shared_ptr<SnapshotListener>& l) { removeListener(l); }));
}

// The handle's locked pointer keeps the listener alive through this call, even after the list lets
// go of it.
void NetworkDocumentStore::removeListener(const std::shared_ptr<SnapshotListener>& listener) {
    listener->stop();
    m_listeners.remove(listener);
}

} // namespace mavunt::cloud
