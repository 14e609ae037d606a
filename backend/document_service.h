#pragma once

#include "access_rules.h"
#include "backend_store.h"
#include "call_rates.h"
#include "server_call.h"

#include "cloud/documents.pb.h"
#include "cloud/query_description.h"

#include <QHash>
#include <QString>

#include <QObject>

#include <deque>
#include <functional>
#include <list>
#include <memory>

namespace mavunt::backend {

class StorageQuota;

// Whom a read counts against: the signed-in user, or the caller's address (all of loopback one)
// for nobody.
QString readerKey(const ServerCall& call);
// The refusal of a caller who has used up the minute's reads (RESOURCE_EXHAUSTED).
inline constexpr QLatin1StringView kTooManyReads{
    "EE_TOO_MANY_REQUESTS: too many documents and files read in the last minute"};

// The document store's calls: get, write, query and listen, with the access rules. Listeners are
// re-evaluated right after each write that may touch them.
class DocumentService {
public:
    static constexpr const char* kDefaultDatabase = "(default)";

    // quota: what a user's documents count against; reads: each caller's read budget (a get
    // costs one, a query or listen what it may read). Both outlive it.
    DocumentService(BackendStore* store, AccessRules* rules, StorageQuota* quota, ReadBudget* reads)
        : m_store(store), m_rules(rules), m_quota(quota), m_reads(reads) {}

    // How a document leaves for one signed-in reader (a message's links issued to that
    // reader); without it, documents leave as stored.
    using Presenter = std::function<void(const Principal& reader, const QString& database,
                                         cloud::StoredDocument& doc)>;
    void setPresenter(Presenter present) { m_present = std::move(present); }

    void get(const std::shared_ptr<ServerCall>& call, const QByteArray& request);
    void write(const std::shared_ptr<ServerCall>& call, const QByteArray& request);
    void runQuery(const std::shared_ptr<ServerCall>& call, const QByteArray& request);
    void listen(const std::shared_ptr<ServerCall>& call, const QByteArray& request);

    // A write of the server side: no access rules. One made for a message id (forId) is refused
    // with BackendStore::kDeletedId once the id's message, or its meeting, is deleted.
    core::Result<qint64> serverWrite(const cloud::WriteRequest& request,
                                     const std::optional<ForId>& forId = std::nullopt);

    // Listen streams one user (or, unsigned, one address) may hold open at once.
    static constexpr int kMaxListensPerClient = 100;
    // The most documents one query or listen answers. A query that matches more is refused
    // (RESOURCE_EXHAUSTED) rather than cut short, since the program takes its listeners' results
    // whole (a meeting's messages); a limit of its own keeps it within.
    static constexpr int kMaxQueryResults = 10000;
    // How long one turn of the event loop spends sending snapshots before other calls run.
    static constexpr int kFanOutSliceMs = 5;

    // Ends every listener (shutdown).
    void closeAll();
    int listenerCount() const { return int(m_listeners.size()); }

private:
    void present(const std::optional<Principal>& reader, const QString& database,
                 cloud::StoredDocument& doc) const {
        if (m_present && reader)
            m_present(*reader, database, doc);
    }
    struct Listener {
        std::shared_ptr<ServerCall> call;
        QString database;
        std::optional<Principal> caller;
        bool isDocument = false;
        QString documentPath;
        cloud::QueryDescription query;
        bool sentFirst = false;
        QHash<QString, qint64> sentVersions; // path -> update time the listener has
        QStringList sentOrder;
        QString client;
        bool queued = false; // waits for a snapshot in m_dirty
    };

    core::Result<BackendStore::Commit> applyWrite(const cloud::WriteRequest& request,
                                                  const std::optional<Principal>& caller,
                                                  bool checkRules,
                                                  const std::optional<ForId>& forId = std::nullopt);
    // The listener's documents; `readable`, when given, gets how many the caller may read of
    // those the query looked through (what it is charged).
    core::Result<QList<cloud::StoredDocument>> evaluate(Listener& listener,
                                                        qint64* readable = nullptr);
    // Sends the listener what changed; chargeTo, when given, pays for the evaluation.
    void refresh(Listener& listener, const QString& chargeTo = QString());
    bool touches(const Listener& listener, const QString& writtenPath) const;
    void notify(const QString& database, const QString& path);
    void scheduleFanOut();
    void fanOut();

    BackendStore* m_store;
    AccessRules* m_rules;
    StorageQuota* m_quota;
    ReadBudget* m_reads;
    Presenter m_present;
    std::list<std::shared_ptr<Listener>> m_listeners;
    std::deque<std::weak_ptr<Listener>> m_dirty;
    bool m_fanOutScheduled = false;
    // Posts the fan-out to the event loop; goes with the service, and so do posted fan-outs.
    QObject m_context;
};

QString databaseName(const std::string& requested);
grpc::Status toGrpcStatus(const core::Error& error);

} // namespace mavunt::backend
