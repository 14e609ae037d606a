#pragma once

#include "cloud/document_store.h"
#include "cloud/documents.grpc.pb.h"
#include "core/task_scope.h"
#include "wire/grpc_bridge.h"
#include "wire/stream_call.h"

#include <QHash>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace mavunt::cloud {

class NetworkDocumentStore;
class ListenCall;

// A document as the server sends it, and as the store hands it out. Both the one-shot reads and
// the listeners convert through these so their snapshots agree.
StoredDocument fromWire(const Document& doc);
DocumentSnapshot toSnapshot(const StoredDocument& doc, bool fromCache);

// One snapshot listener of NetworkDocumentStore: keeps a Listen stream open, turns the server's
// snapshots into results with their changes, serves the cache while the server is out of reach
// and reconnects with a growing delay. Lives on the UI thread.
class SnapshotListener : public std::enable_shared_from_this<SnapshotListener> {
public:
    struct Target {
        bool isDocument = false;
        QString documentPath;
        QueryDescription query;
    };

    static constexpr int kFirstRetryMs = 1000;
    static constexpr int kMaxRetryMs = 30000;

    SnapshotListener(NetworkDocumentStore* store, Target target, QObject* context,
                     DocumentCallback onDocument, QueryCallback onQuery);
    ~SnapshotListener();

    void start();
    // No callback runs after this.
    void stop();
    bool isStopped() const { return m_stopped; }
    bool hasOpenStream() const { return m_call != nullptr; }

    // From the stream, on the UI thread.
    void onResponse(ListenCall* call, const ListenResponse& response);
    void onStreamEnd(ListenCall* call, const grpc::Status& status);

private:
    QCoro::Task<void> connect(bool forceRefresh);
    void apply(const QList<StoredDocument>& docs, bool fromCache);
    void serveFromCache();
    void fail(const core::Error& error);
    bool contextGone() const { return m_hasContext && !m_context; }
    void retryLater();

    NetworkDocumentStore* m_store;
    Target m_target;
    QPointer<QObject> m_context;
    bool m_hasContext;
    DocumentCallback m_onDocument;
    QueryCallback m_onQuery;
    std::shared_ptr<ListenCall> m_call;
    QTimer m_retry;
    // Holds the reconnects; each keeps the listener alive until it has its token.
    core::TaskScope m_tasks;
    int m_retryMs = kFirstRetryMs;
    bool m_authRetried = false;
    bool m_connecting = false;
    bool m_stopped = false;
    bool m_delivered = false;
    bool m_lastFromCache = false;
    QStringList m_order;
    QHash<QString, StoredDocument> m_known;
};

// The gRPC side of one Listen stream.
class ListenCall : public wire::StreamCall<grpc::ClientReadReactor<ListenResponse>, ListenCall>,
                   public std::enable_shared_from_this<ListenCall> {
public:
    ListenCall(std::weak_ptr<SnapshotListener> listener, ListenRequest request,
               const wire::CallSetup& setup);

    void start(Documents::Stub* stub);

    void OnReadDone(bool ok) override;
    void OnDone(const grpc::Status& status) override;

private:
    std::weak_ptr<SnapshotListener> m_listener;
    ListenRequest m_request;
    ListenResponse m_response;
};

} // namespace mavunt::cloud
