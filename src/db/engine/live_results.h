#pragma once

#include "db/engine/change_set.h"
#include "db/engine/descriptor.h"
#include "db/engine/query.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace mavunt::db {

class Database;
class ObjectStore;

// What one refresh of a live result changed. Deletions are indices into the previous rows,
// insertions and modifications indices into the new rows, each list ascending. A model follows
// it by removing the deleted rows (highest first), inserting the new ones (lowest first) and
// then reporting the modified rows as changed; a row that moved is a deletion plus an insertion.
struct CollectionChange {
    QList<int> deletions;
    QList<int> insertions;
    QList<int> modifications;

    bool isEmpty() const {
        return deletions.isEmpty() && insertions.isEmpty() && modifications.isEmpty();
    }
    bool operator==(const CollectionChange&) const = default;
};

// The change from the rows with `oldKeys` to the rows with `newKeys`. `same(i, j)` tells whether
// old row i and new row j (same key) hold the same values. Rows that keep their key and their
// relative order are kept; the fewest others are reported as moved.
CollectionChange diffRows(const std::vector<QByteArray>& oldKeys,
                          const std::vector<QByteArray>& newKeys,
                          const std::function<bool(int oldIndex, int newIndex)>& same);

// For each of `newKeys`, the index of the same key in `oldKeys`, or -1 for a key new to them.
std::vector<int> previousPositions(const std::vector<QByteArray>& oldKeys,
                                   const std::vector<QByteArray>& newKeys);

// The signal half of a live result. After every commit that touched its class, or a class its
// objects link to, the database re-runs it, once per event-loop turn however many commits came
// before, and `changed` reports the difference. Nothing is reported before the commit, and
// nothing when the rows are unchanged.
class LiveResultsBase : public QObject {
    Q_OBJECT

public:
    ~LiveResultsBase() override;

    const ClassDescriptor& objectClass() const { return m_cls; }
    // The classes whose commits re-run this result.
    const QSet<QString>& dependencies() const { return m_dependencies; }
    // False once the database is closed or gone; the rows then stay as they were.
    bool isAttached() const;
    // Re-runs now, reading every row again, instead of at the next event-loop turn.
    void refreshNow() { refresh(nullptr); }

signals:
    void changed(const mavunt::db::CollectionChange& change);

protected:
    LiveResultsBase(Database* db, const ClassDescriptor& cls, QObject* parent);
    // Re-runs after `changes` were committed (every row is read again when it is null).
    virtual void refresh(const ChangeSet* changes) = 0;
    // The keys of the rows to read again after `changes`, when the other rows cannot have
    // changed; none when everything must be read again (keys unknown, objects reached through
    // links were deleted, or a change lies more than one link away).
    std::optional<QSet<QByteArray>> rowsToReload(const ChangeSet& changes) const;

    QPointer<Database> m_db;

private:
    friend class Database;
    const ClassDescriptor& m_cls;
    QSet<QString> m_dependencies;
};

// The rows of a query, kept current. Made by Database::live; defined further in database.h.
template <class T> class LiveResults final : public LiveResultsBase {
public:
    LiveResults(Database* db, Query<T> query, QObject* parent);

    const std::vector<T>& rows() const { return m_rows; }
    qsizetype size() const { return qsizetype(m_rows.size()); }
    bool isEmpty() const { return m_rows.empty(); }
    const T& at(qsizetype index) const { return m_rows[size_t(index)]; }
    const Query<T>& query() const { return m_query; }

protected:
    void refresh(const ChangeSet* changes) override;

private:
    // Takes over the rows that are still there and were not written, reads the others; false
    // when one of them is gone again (the caller then reads everything).
    bool refreshRows(ObjectStore& store, std::vector<QByteArray> keys,
                     const QSet<QByteArray>& reload);

    Query<T> m_query;
    std::vector<T> m_rows;
    std::vector<QByteArray> m_keys;
};

} // namespace mavunt::db

Q_DECLARE_METATYPE(mavunt::db::CollectionChange)
