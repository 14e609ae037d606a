#pragma once

#include "cloud/document_cache.h"
#include "cloud/document_store.h"
#include "cloud/documents.grpc.pb.h"
#include "cloud/stub_call.h"
#include "cloud/token_source.h"
#include "core/task_scope.h"

#include <grpcpp/channel.h>

#include <QCoro/QCoroTask>

#include <chrono>
#include <deque>
#include <list>
#include <memory>

namespace mavunt::cloud {

class SnapshotListener;

// The document store over our gRPC protocol. Reads go to the server and fall back to the local
// cache when it cannot be reached; writes are sent one at a time in the order they were made;
// listeners keep a stream open, reconnect after a drop and serve the cache meanwhile.
class NetworkDocumentStore : public DocumentStore {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

    NetworkDocumentStore(std::shared_ptr<grpc::Channel> channel, QString databaseId,
                         TokenSource tokens, DocumentCache* cache);
    ~NetworkDocumentStore() override;

    QString databaseId() const override { return m_databaseId; }

    QCoro::Task<core::Result<DocumentSnapshot>> getDocument(DocumentReference ref,
                                                            Source source) override;
    QCoro::Task<core::Result<QuerySnapshot>> getQuery(Query query, Source source) override;
    QCoro::Task<core::Status> write(DocumentReference ref, WriteMode mode,
                                    core::DocMap fields) override;
    ListenerRegistration listenDocument(DocumentReference ref, QObject* context,
                                        DocumentCallback callback) override;
    ListenerRegistration listenQuery(Query query, QObject* context,
                                     QueryCallback callback) override;

    // The deadline of reads and writes.
    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    int activeListenerCount() const { return int(m_listeners.size()); }

private:
    friend class SnapshotListener;

    struct PendingWrite;

    QCoro::Task<core::Result<DocumentSnapshot>> documentFromCache(QString path,
                                                                  std::optional<core::Error> cause);
    QCoro::Task<void> pumpWrites();
    QCoro::Task<core::Result<QString>> token(bool forceRefresh = false);
    UserCallSite userCall();
    void removeListener(const std::shared_ptr<SnapshotListener>& listener);

    Documents::Stub* stub() const { return m_stub.get(); }
    DocumentCache* cache() const { return m_cache; }

    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<Documents::Stub> m_stub;
    QString m_databaseId;
    TokenSource m_tokens;
    DocumentCache* m_cache;
    std::chrono::milliseconds m_timeout = kDefaultTimeout;
    std::deque<std::shared_ptr<PendingWrite>> m_writes;
    bool m_pumping = false;
    bool m_closing = false;
    std::list<std::shared_ptr<SnapshotListener>> m_listeners;
    // Registrations and coroutines outlive the store; they check this before touching it.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Owns the calls in flight: they end as cancelled when the store goes.
    core::TaskScope m_scope;
};

} // namespace mavunt::cloud
