#pragma once

#include "core/result.h"
#include "db/engine/connection.h"
#include "db/engine/descriptor.h"
#include "db/engine/live_results.h"
#include "db/engine/object_store.h"
#include "db/engine/query.h"
#include "db/engine/write_txn.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mavunt::db {

// One open encrypted database file. Reads are direct and synchronous; every change goes through
// transaction(), which a write queue can own. Live results are refreshed on the event loop after
// the commits that concern them. Everything runs on the thread that opened it.
class Database : public QObject {
    Q_OBJECT

public:
    // Opens or creates the file at `path` with the raw 256-bit key and makes sure the schema's
    // tables are there. A fresh file gets the schema's version; a file of another version, or
    // whose tables do not match, is refused, as is a file the key does not open.
    static core::Result<std::unique_ptr<Database>> open(const QString& path,
                                                        const QByteArray& rawKey,
                                                        const Schema& schema,
                                                        QObject* parent = nullptr);
    // Deletes the database file and the files SQLite keeps beside it. Missing files are fine.
    static core::Status removeFiles(const QString& path);
    // SQLite's quick check of every page of the file, on a connection of its own (any thread may
    // run it while the database is open elsewhere). An error names the damage it found.
    static core::Status quickCheck(const QString& path, const QByteArray& rawKey);

    ~Database() override;

    bool isOpen() const { return m_conn != nullptr; }
    // A connection of its own on the same file for reads away from this thread (used by one
    // thread at a time): each of its reads sees what was committed when it began. Fails once the
    // database is closed.
    core::Result<std::unique_ptr<Connection>> openReader() const;
    // Closes the file. Called from inside a transaction body, it takes effect when the body
    // returns: the transaction is rolled back and fails. Live results stop following.
    void close();
    const QString& path() const { return m_path; }
    const Schema& schema() const { return m_schema; }

    // Runs `body` in one write transaction and commits it. Rolls back, and returns the error,
    // when the body throws, marks the transaction failed (WriteTxn::fail) or a change fails,
    // and when the database is closed or already inside a transaction (no nesting).
    core::Status transaction(const std::function<void(WriteTxn&)>& body);
    bool inTransaction() const { return m_inTransaction; }

    // Reads see committed data, and inside a transaction body that transaction's changes too.
    // None when no object has the key; an error when the read failed (a damaged page, a closed
    // database): a failure is never "not found".
    template <class T> core::Result<std::optional<T>> read(const PrimaryKey& key) const {
        if (!m_store)
            return closedError(T::descriptor());
        return readObject<T>(*m_store, key);
    }
    // For display: a failed read is logged and reads as nothing. Anything that writes on the
    // strength of a read uses read(), or reads inside the write (WriteTxn::find).
    template <class T> std::optional<T> find(const PrimaryKey& key) const {
        return read<T>(key).valueOr(std::nullopt);
    }

    template <class T> std::vector<T> objects(const Query<T>& query = {}) const {
        if (!m_store)
            return closedRead<std::vector<T>>(T::descriptor());
        return selectObjects<T>(*m_store, query.description()).valueOr({});
    }

    template <class T> qint64 count(const Query<T>& query = {}) const {
        if (!m_store)
            return closedRead<qint64>(T::descriptor());
        return m_store->count(T::descriptor(), query.description()).valueOr(0);
    }

    // A live result over the query, with its rows read now. The caller owns it (to hand it to
    // a QObject parent, release() it first); it may outlive the database.
    template <class T> std::unique_ptr<LiveResults<T>> live(const Query<T>& query = {}) {
        return std::make_unique<LiveResults<T>>(this, query, nullptr);
    }

    // The class and every class its objects reach through links: commits to any of them can
    // change what a read of the class gives.
    QSet<QString> dependenciesOf(const ClassDescriptor& cls) const;
    ObjectStore* store() const { return m_store.get(); }

signals:
    void closed();

private:
    friend class LiveResultsBase;

    Database(QString path, QByteArray rawKey, Schema schema, std::unique_ptr<Connection> conn,
             QObject* parent);
    static core::Status prepareSchema(Connection& conn, const Schema& schema);

    core::Error closedError(const ClassDescriptor& cls) const {
        logClosedRead(cls);
        return core::Error::make(core::errc::kDatabaseClosed,
                                 QStringLiteral("no open database to read %1 from").arg(cls.name));
    }
    template <class R> R closedRead(const ClassDescriptor& cls) const {
        logClosedRead(cls);
        return R{};
    }
    void logClosedRead(const ClassDescriptor& cls) const;
    void rollback();
    void noteCommitted(ChangeSet changes);
    void deliverChanges();
    void attach(LiveResultsBase* live);
    void detach(LiveResultsBase* live);

    QString m_path;
    // For the readers' connections; wiped when the database goes.
    QByteArray m_rawKey;
    Schema m_schema;
    std::unique_ptr<Connection> m_conn;
    std::unique_ptr<ObjectStore> m_store;
    bool m_inTransaction = false;
    bool m_closeRequested = false;
    QList<LiveResultsBase*> m_live;
    ChangeSet m_pending;
    bool m_deliveryScheduled = false;
};

template <class T>
LiveResults<T>::LiveResults(Database* db, Query<T> query, QObject* parent)
    : LiveResultsBase(db, T::descriptor(), parent), m_query(std::move(query)) {
    if (db && db->store()) {
        auto rows = selectObjects<T>(*db->store(), m_query.description());
        if (rows) {
            m_rows = std::move(rows.value());
            m_keys.reserve(m_rows.size());
            for (const T& row : m_rows)
                m_keys.push_back(ObjectStore::keyOf(T::descriptor(), &row).bytes);
        }
    }
}

template <class T> void LiveResults<T>::refresh(const ChangeSet* changes) {
    ObjectStore* store = m_db ? m_db->store() : nullptr;
    if (!store)
        return;
    const ClassDescriptor& cls = T::descriptor();
    if (changes) {
        if (const std::optional<QSet<QByteArray>> reload = rowsToReload(*changes)) {
            // Only the keys are read again, and the rows that the commits touched.
            auto keys = store->selectKeys(cls, m_query.description(), m_keys);
            if (!keys)
                return; // logged; the rows stay as they were
            if (refreshRows(*store, std::move(keys.value()), *reload))
                return;
        }
    }
    auto fresh = selectObjects<T>(*store, m_query.description());
    if (!fresh)
        return;
    std::vector<T> rows = std::move(fresh.value());
    std::vector<QByteArray> keys;
    keys.reserve(rows.size());
    for (const T& row : rows)
        keys.push_back(ObjectStore::keyOf(cls, &row).bytes);
    const CollectionChange change =
        diffRows(m_keys, keys, [&](int i, int j) { return m_rows[size_t(i)] == rows[size_t(j)]; });
    m_rows = std::move(rows);
    m_keys = std::move(keys);
    if (!change.isEmpty())
        emit changed(change);
}

template <class T>
bool LiveResults<T>::refreshRows(ObjectStore& store, std::vector<QByteArray> keys,
                                 const QSet<QByteArray>& reload) {
    const ClassDescriptor& cls = T::descriptor();
    const std::vector<int> before = previousPositions(m_keys, keys);
    // The rows read again, and where each new row's is (-1: taken over).
    std::vector<T> loaded;
    std::vector<int> slot(keys.size(), -1);
    for (size_t j = 0; j < keys.size(); ++j) {
        if (before[j] >= 0 && !reload.contains(keys[j]))
            continue;
        T row;
        const auto found = store.find(cls, ObjectStore::keyValue(cls, keys[j]), &row);
        if (!found || !*found)
            return false; // gone between the two reads
        slot[j] = int(loaded.size());
        loaded.push_back(std::move(row));
    }
    const CollectionChange change = diffRows(m_keys, keys, [&](int i, int j) {
        const int s = slot[size_t(j)];
        return s < 0 || m_rows[size_t(i)] == loaded[size_t(s)];
    });

    // The rows in place at either end stay where they are (those read again are replaced); the
    // stretch between is rebuilt, so that one insert into a long result moves no other row.
    const size_t oldCount = m_rows.size();
    const size_t newCount = keys.size();
    size_t prefix = 0;
    while (prefix < newCount && before[prefix] == int(prefix))
        ++prefix;
    size_t suffix = 0;
    while (suffix < newCount - prefix && suffix < oldCount - prefix &&
           before[newCount - 1 - suffix] == int(oldCount - 1 - suffix))
        ++suffix;
    const auto take = [&](size_t j) -> T&& {
        const int s = slot[j];
        return std::move(s >= 0 ? loaded[size_t(s)] : m_rows[size_t(before[j])]);
    };
    for (size_t j = 0; j < prefix; ++j) {
        if (slot[j] >= 0)
            m_rows[j] = take(j);
    }
    for (size_t k = 0; k < suffix; ++k) {
        const size_t j = newCount - suffix + k;
        if (slot[j] >= 0)
            m_rows[oldCount - suffix + k] = take(j);
    }
    std::vector<T> middle;
    middle.reserve(newCount - suffix - prefix);
    for (size_t j = prefix; j < newCount - suffix; ++j)
        middle.push_back(take(j));
    const auto first = m_rows.begin() + qsizetype(prefix);
    m_rows.erase(first, m_rows.begin() + qsizetype(oldCount - suffix));
    m_rows.insert(m_rows.begin() + qsizetype(prefix), std::make_move_iterator(middle.begin()),
                  std::make_move_iterator(middle.end()));
    m_keys = std::move(keys);
    if (!change.isEmpty())
        emit changed(change);
    return true;
}

} // namespace mavunt::db
