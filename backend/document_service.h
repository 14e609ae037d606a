#pragma once

#include "access_rules.h"
#include "backend_store.h"
#include "call_rates.h"
#include "server_call.h"

#include "cloud/documents.pb.h"
#include "cloud/query_description.h"

#include <QHash>
#include <QSet>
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

// Whether a write that grows a document past its owner's storage quota is refused. Every write
// counts; the backend's own work for what a user already stored (a recording's transcript, a
// summary, an answer to a question taken) only counts, so that it is never lost half-way.
enum class QuotaCheck { Refuse, CountOnly };

// The document store's calls: get, write, query and listen, with the access rules. A listener is
// woken only by writes of documents its caller may read (or held), or that change what its caller
// may read below a meeting or message, and looks again at those documents alone, applied to the
// result it sent; one client's listeners take their turn beside the others'.
class DocumentService {
public:
    static constexpr const char* kDefaultDatabase = "(default)";

    // quota: what a user's documents count against; reads: each caller's read budget (a get
    // costs one, a query or listen, and each later snapshot of a listener, the documents it made
    // the backend read). Both outlive it.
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
    // A write that grows a document past its owner's quota (BackendStore::ownerOf) is refused
    // with RESOURCE_EXHAUSTED unless `quota` says it only counts.
    core::Result<qint64> serverWrite(const cloud::WriteRequest& request,
                                     const std::optional<ForId>& forId = std::nullopt,
                                     QuotaCheck quota = QuotaCheck::Refuse);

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
    // One document of a result: its place in the query's order and its version.
    struct Placed {
        cloud::QueryCursor place;
        qint64 updateMicros = 0;
    };
    // A result to send: every document in order, those the client does not hold as they are,
    // and whether it holds every document the query admits (no limit cut any off).
    struct Snapshot {
        QList<Placed> order;
        QList<cloud::StoredDocument> fresh;
        bool complete = true;
    };
    struct Listener {
        std::shared_ptr<ServerCall> call;
        QString database;
        std::optional<Principal> caller;
        bool isDocument = false;
        QString documentPath;
        cloud::QueryDescription query;
        bool sentFirst = false;
        QList<Placed> sent;                  // the result the client holds, in order
        QHash<QString, qint64> sentVersions; // path -> update time the listener has
        bool complete = true;
        QString client;
        bool queued = false; // waits for a snapshot in m_dirty
        // What to look at again for its next snapshot: documents, the documents of its group
        // below these paths, or everything (its first answer, a collection whose access changed).
        QSet<QString> changed;
        QStringList changedBelow;
        bool whole = true;
    };

    core::Result<BackendStore::Commit> applyWrite(const cloud::WriteRequest& request,
                                                  const std::optional<Principal>& caller,
                                                  bool checkRules,
                                                  const std::optional<ForId>& forId = std::nullopt,
                                                  QuotaCheck quota = QuotaCheck::Refuse);
    // The listener's documents; `read`, when given, gets how many documents the store read.
    core::Result<QList<cloud::StoredDocument>> evaluate(Listener& listener, qint64* read = nullptr);
    cloud::QueryCursor placeOf(const Listener& listener, const cloud::StoredDocument& doc) const;
    core::Result<Snapshot> evaluateWhole(Listener& listener, qint64* read);
    // The result with only the changed documents looked at again; none when documents never
    // looked at could enter it (a limited result lost one), so that it is evaluated whole.
    core::Result<std::optional<Snapshot>> evaluateChanges(Listener& listener, qint64* read);
    // Sends the listener what changed; chargeTo, when given, pays for the evaluation, else the
    // listener's client.
    void refresh(Listener& listener, const QString& chargeTo = QString());
    // Notes what the write changes for the listener; whether it must look again.
    bool noteChange(Listener& listener, const QString& path, const core::DocMap* before,
                    const core::DocMap* after);
    void notify(const QString& database, const QString& path, const BackendStore::Commit& commit);
    void enqueue(const std::shared_ptr<Listener>& listener);
    void scheduleFanOut();
    void fanOut();

    BackendStore* m_store;
    AccessRules* m_rules;
    StorageQuota* m_quota;
    ReadBudget* m_reads;
    Presenter m_present;
    std::list<std::shared_ptr<Listener>> m_listeners;
    // Listeners waiting for a snapshot, per client, and the clients in the order they are served
    // one listener at a time: a client with many waits for its own, never the others.
    QHash<QString, std::deque<std::weak_ptr<Listener>>> m_dirty;
    std::deque<QString> m_turns;
    bool m_fanOutScheduled = false;
    // Posts the fan-out to the event loop; goes with the service, and so do posted fan-outs.
    QObject m_context;
};

QString databaseName(const std::string& requested);
grpc::Status toGrpcStatus(const core::Error& error);

} // namespace mavunt::backend
