/*
 * Keeps a document or query result up to date over a gRPC stream, with the cache as a fallback.
 * connect() awaits a token and opens a ListenCall, whose gRPC callbacks are posted to the event
 * loop and arrive in onResponse() and onStreamEnd(). Streamed and cached results both go through
 * apply(), which compares them with m_order and m_known, the last delivered state, and runs the
 * callback. When a stream ends, the listener reconnects at once with a fresh token, reconnects
 * after a delay, or ends in fail(). A shared_ptr must own the listener before start(), because
 * connect() calls shared_from_this().
 */
#include "cloud/snapshot_listener.h"

#include "cloud/doc_value_proto.h"
#include "cloud/network_document_store.h"
#include "core/logger.h"

#include <QSet>

namespace mavunt::cloud {

StoredDocument fromWire(const Document& doc) {
    return StoredDocument{QString::fromStdString(doc.path()), fromProtoMap(doc.fields()),
                          doc.create_time_micros(), doc.update_time_micros()};
}

DocumentSnapshot toSnapshot(const StoredDocument& doc, bool fromCache) {
    return DocumentSnapshot(doc.path, true, doc.fields,
                            core::Instant::fromMicros(doc.createMicros, true),
                            core::Instant::fromMicros(doc.updateMicros, true), fromCache);
}

namespace {

bool sameVersion(const StoredDocument& a, const StoredDocument& b) {
    return a.updateMicros == b.updateMicros && a.fields == b.fields;
}

} // namespace

ListenCall::ListenCall(std::weak_ptr<SnapshotListener> listener, ListenRequest request,
                       const wire::CallSetup& setup)
    : StreamCall(setup), m_listener(std::move(listener)), m_request(std::move(request)) {}

void ListenCall::start(Documents::Stub* stub) {
    // gRPC keeps only a raw pointer to the reactor, so the call must live until OnDone even if the
    // listener lets go of it.
    holdSelf(shared_from_this());
    stub->async()->Listen(&context(), &m_request, this);
    StartRead(&m_response);
    StartCall();
}

void ListenCall::OnReadDone(bool ok) {
    if (!ok)
        return; // OnDone follows with the status
    // This runs on a gRPC thread. The message is copied into the closure because the next
    // StartRead lets gRPC overwrite m_response, perhaps before the event loop has run it.
    wire::postToEventLoop(
        [listener = m_listener, self = shared_from_this(), response = m_response] {
            if (auto l = listener.lock())
                l->onResponse(self.get(), response);
        });
    StartRead(&m_response);
}

void ListenCall::OnDone(const grpc::Status& status) {
    releaseOnEventLoop([listener = m_listener, status](ListenCall* self) {
        if (auto l = listener.lock())
            l->onStreamEnd(self, status);
    });
}

// A QPointer turns null when its object dies, so m_hasContext is what tells a dead context from
// one that was never given.
SnapshotListener::SnapshotListener(NetworkDocumentStore* store, Target target, QObject* context,
                                   DocumentCallback onDocument, QueryCallback onQuery)
    : m_store(store), m_target(std::move(target)), m_context(context),
      m_hasContext(context != nullptr), m_onDocument(std::move(onDocument)),
      m_onQuery(std::move(onQuery)) {
    m_retry.setSingleShot(true);
    QObject::connect(&m_retry, &QTimer::timeout, [this] { m_tasks.start(connect(false)); });
}

SnapshotListener::~SnapshotListener() {
    stop();
}

void SnapshotListener::start() {
    m_tasks.start(connect(false));
}

void SnapshotListener::stop() {
    m_stopped = true;
    m_retry.stop();
    // The end still arrives through onStreamEnd(), which clears m_call, so hasOpenStream() may
    // stay true for a while after this.
    if (m_call)
        m_call->cancel();
}

QCoro::Task<void> SnapshotListener::connect(bool forceRefresh) {
    auto self = shared_from_this();
    // m_connecting covers the wait for the token, when m_call is still null; together they keep
    // the listener to one stream at a time.
    if (m_stopped || m_call || m_connecting)
        co_return;
    m_connecting = true;
    const auto token = co_await m_store->token(forceRefresh);
    m_connecting = false;
    // The store stops its listeners before it goes, so a stopped listener must not touch it.
    if (m_stopped)
        co_return;
    if (contextGone()) {
        stop();
        co_return;
    }
    ListenRequest request;
    request.set_database(m_store->databaseId().toStdString());
    if (m_target.isDocument) {
        for (const QString& segment : m_target.documentPath.split(QLatin1Char('/')))
            request.mutable_document()->add_path(segment.toStdString());
    } else {
        *request.mutable_query() = toProto(m_target.query);
    }
    wire::CallSetup setup;
    // A failed token does not stop the attempt: the call goes without one, and a refusal comes
    // back through onStreamEnd().
    setup.idToken = tokenForCall(token);
    m_call = std::make_shared<ListenCall>(weak_from_this(), std::move(request), setup);
    m_call->start(m_store->stub());
}

void SnapshotListener::onResponse(ListenCall* call, const ListenResponse& response) {
    if (call != m_call.get() || m_stopped)
        return;
    if (contextGone())
        return stop();
    // A response shows that the stream works, so the next failure starts again from the shortest
    // delay and may refresh the token once more.
    m_retryMs = kFirstRetryMs;
    m_authRetried = false;

    QHash<QString, StoredDocument> incoming;
    for (const Document& doc : response.changed()) {
        StoredDocument stored = fromWire(doc);
        incoming.insert(stored.path, std::move(stored));
    }
    // result() gives the paths in order, while changed() carries document bodies. With a, b, c in
    // the result and only b changed, a and c come from m_known; a path found in neither is left
    // out.
    QList<StoredDocument> docs;
    docs.reserve(response.result_size());
    for (const std::string& rawPath : response.result()) {
        const QString path = QString::fromStdString(rawPath);
        if (auto it = incoming.constFind(path); it != incoming.constEnd())
            docs.append(*it);
        else if (auto known = m_known.constFind(path); known != m_known.constEnd())
            docs.append(*known);
    }
    const QStringList previous = m_order;
    apply(docs, false);

    // The cache learns after the listener has its snapshot: delivery comes first.
    if (DocumentCache* cache = m_store->cache()) {
        const QString database = m_store->databaseId();
        cache->begin();
        for (const StoredDocument& doc : std::as_const(incoming))
            cache->put(database, doc);
        if (m_target.isDocument) {
            if (docs.isEmpty())
                cache->putMissing(database, m_target.documentPath);
        } else {
            // A document that left the result may still match the query by its cached copy, and
            // serveFromCache() could bring it back. If a, b, c became a, c, then b is forgotten,
            // even when it was put just above.
            const QSet<QString> now(m_order.begin(), m_order.end());
            for (const QString& path : previous) {
                if (!now.contains(path))
                    cache->forget(database, path);
            }
        }
        cache->commit();
    }
}

void SnapshotListener::onStreamEnd(ListenCall* call, const grpc::Status& status) {
    if (call != m_call.get())
        return;
    // Cleared before any reconnect, because connect() returns at once while m_call is set.
    m_call = nullptr;
    if (m_stopped)
        return;
    const core::Error error = wire::toError(status);
    // Only a response resets m_authRetried, so a second refusal in a row does not come through
    // here again.
    if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED && !m_authRetried) {
        // The token may have expired since the stream opened; one retry with a fresh one.
        m_authRetried = true;
        m_tasks.start(connect(true));
        return;
    }
    if (status.ok() || wire::isOffline(error) ||
        status.error_code() == grpc::StatusCode::CANCELLED) {
        core::logger.debug(
            QStringLiteral("[CloudStore] listener stream ended (%1); reconnecting in %2 ms")
                .arg(core::errcToString(error.code))
                .arg(m_retryMs));
        // Cached data is only for a listener that has delivered nothing yet; after that, the last
        // snapshot stands until the stream is back.
        if (!m_delivered)
            serveFromCache();
        retryLater();
        return;
    }
    fail(error);
}

void SnapshotListener::retryLater() {
    if (m_stopped)
        return;
    // Without a response in between, the delays run 1000, 2000, 4000, 8000, 16000 and then 30000
    // ms, since 32000 is over the limit.
    m_retry.start(m_retryMs);
    m_retryMs = std::min(m_retryMs * 2, kMaxRetryMs);
}

void SnapshotListener::serveFromCache() {
    DocumentCache* cache = m_store->cache();
    if (!cache || m_stopped)
        return;
    QList<StoredDocument> docs;
    if (m_target.isDocument) {
        const auto entry = cache->lookup(m_store->databaseId(), m_target.documentPath);
        if (entry && entry->exists)
            docs.append(entry->document);
    } else {
        docs =
            evaluateQuery(m_target.query, cache->candidates(m_store->databaseId(), m_target.query));
    }
    apply(docs, true);
}

void SnapshotListener::fail(const core::Error& error) {
    core::logger.debug(QStringLiteral("[CloudStore] listener ended: ") + error.toString());
    // Stopping first makes the error final: m_stopped is never reset, so no reconnect follows.
    stop();
    auto self = shared_from_this();
    if (contextGone())
        return;
    if (m_onDocument)
        m_onDocument(error);
    else if (m_onQuery)
        m_onQuery(error);
}

void SnapshotListener::apply(const QList<StoredDocument>& docs, bool fromCache) {
    QStringList order;
    order.reserve(docs.size());
    for (const StoredDocument& doc : docs)
        order.append(doc.path);

    QList<DocumentChange> changes;
    QSet<QString> newPaths(order.begin(), order.end());
    // Removed indexes count in the list as it shrinks. From a, b, c, d to b, d, a is removed at 0
    // and c at 1, not 2, because a is already gone. Modified entries take their old index from
    // what is left.
    QStringList remaining = m_order;
    for (const QString& path : m_order) {
        if (newPaths.contains(path))
            continue;
        const int index = int(remaining.indexOf(path));
        remaining.removeAt(index);
        changes.append(
            {DocumentChangeType::Removed, toSnapshot(m_known.value(path), fromCache), index, -1});
    }
    for (int i = 0; i < docs.size(); ++i) {
        const StoredDocument& doc = docs[i];
        const auto known = m_known.constFind(doc.path);
        if (known == m_known.constEnd())
            changes.append({DocumentChangeType::Added, toSnapshot(doc, fromCache), -1, i});
        else if (!sameVersion(*known, doc))
            changes.append({DocumentChangeType::Modified, toSnapshot(doc, fromCache),
                            int(remaining.indexOf(doc.path)), i});
    }
    const bool orderChanged = order != m_order;
    // The first result is delivered even when it is empty, and so is a new order or a switch
    // between cache and server that changes no document.
    if (m_delivered && changes.isEmpty() && !orderChanged && fromCache == m_lastFromCache)
        return;

    // The changes above needed the old m_known, so the state is replaced only here, yet before the
    // callback, which may call back into the listener.
    m_order = order;
    m_known.clear();
    for (const StoredDocument& doc : docs)
        m_known.insert(doc.path, doc);
    m_delivered = true;
    m_lastFromCache = fromCache;

    auto self = shared_from_this(); // a callback may remove the listener
    if (m_target.isDocument) {
        DocumentSnapshot snapshot =
            docs.isEmpty() ? DocumentSnapshot(m_target.documentPath, false, {}, {}, {}, fromCache)
                           : toSnapshot(docs.first(), fromCache);
        if (m_onDocument)
            m_onDocument(snapshot);
        return;
    }
    QList<DocumentSnapshot> snapshots;
    snapshots.reserve(docs.size());
    for (const StoredDocument& doc : docs)
        snapshots.append(toSnapshot(doc, fromCache));
    if (m_onQuery)
        m_onQuery(QuerySnapshot(std::move(snapshots), std::move(changes), fromCache));
}

} // namespace mavunt::cloud
