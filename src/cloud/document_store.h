#pragma once

#include "cloud/doc_path.h"
#include "cloud/doc_writes.h"
#include "cloud/query_description.h"
#include "core/doc_value.h"
#include "core/instant.h"
#include "core/result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::cloud {

class DocumentStore;
class CollectionReference;

// One read of one document.
class DocumentSnapshot {
public:
    DocumentSnapshot() = default;
    DocumentSnapshot(QString path, bool exists, core::DocMap data, core::Instant createTime,
                     core::Instant updateTime, bool fromCache);

    QString id() const { return m_path.section(QLatin1Char('/'), -1); }
    const QString& path() const { return m_path; }
    bool exists() const { return m_exists; }
    // The fields; empty when the document does not exist.
    const core::DocMap& data() const { return m_data; }
    // A field by dotted path; null when absent.
    core::DocValue get(const QString& fieldPath) const;
    core::Instant createTime() const { return m_createTime; }
    core::Instant updateTime() const { return m_updateTime; }
    // True when the store answered from its local cache because the server was out of reach.
    bool isFromCache() const { return m_fromCache; }

private:
    QString m_path;
    bool m_exists = false;
    core::DocMap m_data;
    core::Instant m_createTime;
    core::Instant m_updateTime;
    bool m_fromCache = false;
};

enum class DocumentChangeType { Added, Modified, Removed };

// One change between two snapshots of a query. oldIndex is the document's place in the previous
// result after the removals (-1 when added); newIndex its place in the new result (-1 when
// removed). The first snapshot of a listener holds every document as added.
struct DocumentChange {
    DocumentChangeType type = DocumentChangeType::Added;
    DocumentSnapshot document;
    int oldIndex = -1;
    int newIndex = -1;
};

class QuerySnapshot {
public:
    QuerySnapshot() = default;
    QuerySnapshot(QList<DocumentSnapshot> docs, QList<DocumentChange> changes, bool fromCache)
        : m_docs(std::move(docs)), m_changes(std::move(changes)), m_fromCache(fromCache) {}

    const QList<DocumentSnapshot>& docs() const { return m_docs; }
    const QList<DocumentChange>& changes() const { return m_changes; }
    qsizetype size() const { return m_docs.size(); }
    bool isEmpty() const { return m_docs.isEmpty(); }
    bool isFromCache() const { return m_fromCache; }

private:
    QList<DocumentSnapshot> m_docs;
    QList<DocumentChange> m_changes;
    bool m_fromCache = false;
};

// Ends a snapshot listener when removed or destroyed. Move-only; an empty one does nothing.
class ListenerRegistration {
public:
    class Handle {
    public:
        virtual ~Handle() = default;
        virtual void remove() = 0;
    };

    ListenerRegistration() = default;
    explicit ListenerRegistration(std::shared_ptr<Handle> handle) : m_handle(std::move(handle)) {}
    ListenerRegistration(ListenerRegistration&&) noexcept = default;
    ListenerRegistration& operator=(ListenerRegistration&& other) noexcept {
        if (this != &other) {
            remove();
            m_handle = std::move(other.m_handle);
        }
        return *this;
    }
    ListenerRegistration(const ListenerRegistration&) = delete;
    ListenerRegistration& operator=(const ListenerRegistration&) = delete;
    ~ListenerRegistration() { remove(); }

    void remove() {
        if (auto handle = std::exchange(m_handle, nullptr))
            handle->remove();
    }
    bool isActive() const { return m_handle != nullptr; }

private:
    std::shared_ptr<Handle> m_handle;
};

enum class Source {
    Default, // the server, or the local cache when the server cannot be reached
    Server,
    Cache,
};

using DocumentCallback = std::function<void(const core::Result<DocumentSnapshot>&)>;
using QueryCallback = std::function<void(const core::Result<QuerySnapshot>&)>;

class DocumentReference {
public:
    DocumentReference() = default;
    DocumentReference(DocumentStore* store, core::Result<DocPath> path);

    QString id() const { return m_path.lastSegment(); }
    QString path() const { return m_path.joined(); }
    const DocPath& docPath() const { return m_path; }
    DocumentStore* store() const { return m_store; }
    // None for a usable reference; the reason otherwise (a bad path, no store).
    std::optional<core::Error> invalidReason() const;

    CollectionReference parent() const;
    CollectionReference collection(const QString& collectionPath) const;

    QCoro::Task<core::Result<DocumentSnapshot>> get(Source source = Source::Default) const;
    QCoro::Task<core::Status> set(core::DocMap data, bool merge = false) const;
    // Sets the given fields (keys are dotted field paths); fails when the document does not exist.
    QCoro::Task<core::Status> update(core::DocMap fields) const;
    QCoro::Task<core::Status> remove() const;
    ListenerRegistration addSnapshotListener(QObject* context, DocumentCallback callback) const;

    bool operator==(const DocumentReference& other) const {
        return m_store == other.m_store && m_path == other.m_path;
    }

private:
    DocumentStore* m_store = nullptr;
    DocPath m_path;
    std::optional<core::Error> m_error;
};

class Query {
public:
    Query() = default;
    Query(DocumentStore* store, QueryDescription description, std::optional<core::Error> error = {})
        : m_store(store), m_description(std::move(description)), m_error(std::move(error)) {}

    Query where(const QString& field, FilterOp op, core::DocValue value) const;
    Query whereEqualTo(const QString& field, core::DocValue value) const {
        return where(field, FilterOp::Equal, std::move(value));
    }
    Query whereArrayContainsAny(const QString& field, core::DocArray values) const {
        return where(field, FilterOp::ArrayContainsAny, core::DocValue(std::move(values)));
    }
    // Documents whose id is one of the ids (at most 30, like every list filter).
    Query whereDocumentIdIn(const QStringList& ids) const;
    Query orderBy(const QString& field, bool descending = false) const;
    Query limit(int count) const;
    // The page that starts right after this document of the query's result (the orders must be
    // set first).
    Query startAfterDocument(const DocumentSnapshot& document) const;

    const QueryDescription& description() const { return m_description; }
    DocumentStore* store() const { return m_store; }
    std::optional<core::Error> invalidReason() const;

    QCoro::Task<core::Result<QuerySnapshot>> get(Source source = Source::Default) const;
    ListenerRegistration addSnapshotListener(QObject* context, QueryCallback callback) const;

protected:
    DocumentStore* m_store = nullptr;
    QueryDescription m_description;
    std::optional<core::Error> m_error;
};

class CollectionReference : public Query {
public:
    CollectionReference() = default;
    CollectionReference(DocumentStore* store, core::Result<DocPath> path);

    QString id() const { return m_description.collectionId; }
    QString path() const { return m_description.describe(); }
    // A document of this collection; an id that is empty or holds "/" makes an invalid reference.
    DocumentReference doc(const QString& id) const;
    // A document with a new random id.
    DocumentReference doc() const;
};

// The real-time document store of one database.
class DocumentStore {
public:
    static constexpr const char* kDefaultDatabase = "(default)";

    virtual ~DocumentStore() = default;

    virtual QString databaseId() const = 0;

    // "meeting/m1"; a path of the wrong length or with an empty segment is an invalid reference.
    DocumentReference doc(const QString& path);
    CollectionReference collection(const QString& path);
    // Every collection with this id, wherever it lies.
    Query collectionGroup(const QString& collectionId);

    virtual QCoro::Task<core::Result<DocumentSnapshot>> getDocument(DocumentReference ref,
                                                                    Source source) = 0;
    virtual QCoro::Task<core::Result<QuerySnapshot>> getQuery(Query query, Source source) = 0;
    // Writes run in the order they were made.
    virtual QCoro::Task<core::Status> write(DocumentReference ref, WriteMode mode,
                                            core::DocMap fields) = 0;
    // The callback runs on the UI thread with every snapshot and with the error that ends the
    // listener; never after the registration is removed or the context is destroyed.
    virtual ListenerRegistration listenDocument(DocumentReference ref, QObject* context,
                                                DocumentCallback callback) = 0;
    virtual ListenerRegistration listenQuery(Query query, QObject* context,
                                             QueryCallback callback) = 0;
};

// A new random document id: 20 letters and digits.
QString newDocumentId();

} // namespace mavunt::cloud
