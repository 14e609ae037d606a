/*
 * Builds references and queries from paths, and hands reads, writes and listeners on to the
 * DocumentStore they point at. A bad path is kept as an error in m_error, passes on to the
 * references derived from it, and comes out through invalidReason(). Calls that need the store
 * check here only that m_store is set, so a reference that holds an error still reaches the store
 * with it. The query builders change a copy, so one base query can be branched several ways.
 */
#include "cloud/document_store.h"

#include <QRandomGenerator>

namespace mavunt::cloud {

namespace {

core::Error invalid(const QString& message) {
    return core::Error::make(errc::kInvalidArgument, message);
}

core::Error noStore() {
    return invalid(QStringLiteral("the reference has no document store"));
}

// Wraps a value already in hand in a task, so that callers can answer early without being
// coroutines themselves.
template <typename T> QCoro::Task<T> ready(T value) {
    co_return value;
}

} // namespace

DocumentSnapshot::DocumentSnapshot(QString path, bool exists, core::DocMap data,
                                   core::Instant createTime, core::Instant updateTime,
                                   bool fromCache)
    : m_path(std::move(path)), m_exists(exists), m_data(std::move(data)), m_createTime(createTime),
      m_updateTime(updateTime), m_fromCache(fromCache) {}

// An absent field and a stored null look the same to the caller.
core::DocValue DocumentSnapshot::get(const QString& fieldPath) const {
    const core::DocValue* value = fieldValue(m_data, fieldPath);
    return value ? *value : core::DocValue();
}

DocumentReference::DocumentReference(DocumentStore* store, core::Result<DocPath> path)
    : m_store(store) {
    if (!path) {
        m_error = path.error();
        return;
    }
    // The path is kept even when it is of the wrong kind, so path() still shows it beside the
    // error; after a failed parse it stays empty.
    m_path = *path;
    if (!m_path.isDocument())
        m_error = invalid(QStringLiteral("'%1' is no document path").arg(m_path.joined()));
}

std::optional<core::Error> DocumentReference::invalidReason() const {
    // The path error goes first, so a bad path is named even when the store is missing too.
    if (m_error)
        return m_error;
    if (!m_store)
        return noStore();
    return std::nullopt;
}

CollectionReference DocumentReference::parent() const {
    if (m_error)
        return CollectionReference(m_store, *m_error);
    return CollectionReference(m_store, m_path.parent());
}

CollectionReference DocumentReference::collection(const QString& collectionPath) const {
    if (m_error)
        return CollectionReference(m_store, *m_error);
    auto relative = DocPath::parse(collectionPath);
    if (!relative)
        return CollectionReference(m_store, relative.error());
    // The relative path may hold several segments: "a/b/c" under "meeting/m1" gives
    // "meeting/m1/a/b/c". The CollectionReference constructor checks that the joined path is a
    // collection.
    QStringList segments = m_path.segments();
    segments.append(relative->segments());
    return CollectionReference(m_store, DocPath::fromSegments(segments));
}

QCoro::Task<core::Result<DocumentSnapshot>> DocumentReference::get(Source source) const {
    if (!m_store)
        return ready<core::Result<DocumentSnapshot>>(noStore());
    return m_store->getDocument(*this, source);
}

QCoro::Task<core::Status> DocumentReference::set(core::DocMap data, bool merge) const {
    if (!m_store)
        return ready<core::Status>(noStore());
    return m_store->write(*this, merge ? WriteMode::Merge : WriteMode::Set, std::move(data));
}

QCoro::Task<core::Status> DocumentReference::update(core::DocMap fields) const {
    if (!m_store)
        return ready<core::Status>(noStore());
    return m_store->write(*this, WriteMode::Update, std::move(fields));
}

QCoro::Task<core::Status> DocumentReference::remove() const {
    if (!m_store)
        return ready<core::Status>(noStore());
    return m_store->write(*this, WriteMode::Delete, {});
}

ListenerRegistration DocumentReference::addSnapshotListener(QObject* context,
                                                            DocumentCallback callback) const {
    // Without a store the callback runs inside this call, before the caller has its registration,
    // and the registration returned is inactive.
    if (!m_store) {
        callback(noStore());
        return {};
    }
    return m_store->listenDocument(*this, context, std::move(callback));
}

Query Query::where(const QString& field, FilterOp op, core::DocValue value) const {
    Query out = *this;
    out.m_description.filters.append({field, op, std::move(value)});
    return out;
}

Query Query::whereDocumentIdIn(const QStringList& ids) const {
    return where(QString::fromLatin1(kDocumentIdField), FilterOp::In, core::DocValue(ids));
}

// Each call adds an order after the earlier ones, while limit() and startAfterDocument() replace
// what was set before.
Query Query::orderBy(const QString& field, bool descending) const {
    Query out = *this;
    out.m_description.orders.append({field, descending});
    return out;
}

Query Query::limit(int count) const {
    Query out = *this;
    out.m_description.limit = count;
    return out;
}

// The cursor is worked out here from the orders set so far; an orderBy() added later does not
// change it.
Query Query::startAfterDocument(const DocumentSnapshot& document) const {
    Query out = *this;
    out.m_description.startAfter = cursorAfter(m_description, document.data(), document.path());
    return out;
}

std::optional<core::Error> Query::invalidReason() const {
    if (m_error)
        return m_error;
    if (!m_store)
        return noStore();
    // Comes last because a failed collection path leaves the description empty, and the path's own
    // error tells the caller more.
    if (auto status = validateQuery(m_description); !status)
        return status.error();
    return std::nullopt;
}

QCoro::Task<core::Result<QuerySnapshot>> Query::get(Source source) const {
    if (!m_store)
        return ready<core::Result<QuerySnapshot>>(noStore());
    return m_store->getQuery(*this, source);
}

ListenerRegistration Query::addSnapshotListener(QObject* context, QueryCallback callback) const {
    if (!m_store) {
        callback(noStore());
        return {};
    }
    return m_store->listenQuery(*this, context, std::move(callback));
}

CollectionReference::CollectionReference(DocumentStore* store, core::Result<DocPath> path) {
    // Assigned in the body, since a constructor cannot initialise its base's members in its own
    // initialiser list.
    m_store = store;
    if (!path) {
        m_error = path.error();
        return;
    }
    if (!path->isCollection()) {
        m_error = invalid(QStringLiteral("'%1' is no collection path").arg(path->joined()));
        return;
    }
    // "meeting/m1/notes" splits into the parent "meeting/m1" and the collection id "notes"; doc()
    // joins them again.
    m_description.parent = path->parent();
    m_description.collectionId = path->lastSegment();
}

DocumentReference CollectionReference::doc(const QString& id) const {
    if (m_error)
        return DocumentReference(m_store, *m_error);
    // The id is appended below as one segment without being parsed, so it must be checked first.
    if (!DocPath::isValidSegment(id))
        return DocumentReference(m_store,
                                 invalid(QStringLiteral("a document id is empty or holds \"/\"")));
    QStringList segments = m_description.parent.segments();
    segments.append(m_description.collectionId);
    segments.append(id);
    return DocumentReference(m_store, DocPath::fromSegments(segments));
}

// Each call draws a new id, so keep the reference to reach the same document again.
DocumentReference CollectionReference::doc() const {
    return doc(newDocumentId());
}

DocumentReference DocumentStore::doc(const QString& path) {
    return DocumentReference(this, DocPath::parse(path));
}

CollectionReference DocumentStore::collection(const QString& path) {
    return CollectionReference(this, DocPath::parse(path));
}

// The parent stays unset, as the group is not tied to one place. An invalid id still gives a
// Query, which carries the error.
Query DocumentStore::collectionGroup(const QString& collectionId) {
    QueryDescription description;
    description.collectionId = collectionId;
    description.allDescendants = true;
    if (!DocPath::isValidSegment(collectionId))
        return Query(this, description,
                     invalid(QStringLiteral("a collection id is empty or holds \"/\"")));
    return Query(this, description);
}

QString newDocumentId() {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    id.reserve(20);
    // sizeof counts the closing NUL: 63 - 1 = 62 characters, so the index runs from 0 to 61.
    // Twenty draws give 62^20, about 7e35, possible ids; nothing here checks whether an id is
    // already taken.
    for (int i = 0; i < 20; ++i)
        id.append(QLatin1Char(
            kAlphabet[QRandomGenerator::system()->bounded(int(sizeof(kAlphabet) - 1))]));
    return id;
}

} // namespace mavunt::cloud
