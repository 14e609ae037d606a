#pragma once

#include "core/result.h"
#include "db/engine/change_set.h"
#include "db/engine/connection.h"
#include "db/engine/descriptor.h"
#include "db/engine/query.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mavunt::db {

// Maps objects of the schema classes to rows: add-or-update, delete, and reads that resolve
// links. Works on (descriptor, void*) pairs so that one implementation serves every class; the
// typed templates below wrap it. Failures are logged here and returned.
class ObjectStore {
public:
    ObjectStore(Connection& connection, const Schema& schema);
    ~ObjectStore();

    // Add-or-update by primary key: UPDATE, then INSERT when no row was updated, so the row
    // (and everything that points at it) stays in place. Linked objects are stored first, each
    // by its own key; lists of links are replaced whole. Records what it wrote in `changes`.
    core::Status store(const ClassDescriptor& cls, const void* object, ChangeSet& changes);
    // Deletes by key; embedded objects go with the row, links to it are removed or cleared by
    // the foreign keys. Gives the number of objects deleted.
    core::Result<qint64> remove(const ClassDescriptor& cls, const SqlValue& key,
                                ChangeSet& changes);
    core::Result<qint64> removeWhere(const ClassDescriptor& cls, const QueryDescription& query,
                                     ChangeSet& changes);

    // False when no object has the key.
    core::Result<bool> find(const ClassDescriptor& cls, const SqlValue& key, void* out);
    // The rows of a query in its order: resize(n) once the number is known (or as it grows),
    // then slot(i) for the object to fill in at position i.
    struct RowSink {
        std::function<void(qsizetype count)> resize;
        std::function<void*(qsizetype index)> slot;
    };
    core::Status select(const ClassDescriptor& cls, const QueryDescription& query,
                        const RowSink& sink);
    // Only the keys of the rows a query gives, in its order. Keys equal to those of `previous`
    // (the same query's keys read before) share their storage, so that re-reading a long result
    // that changed in a few places allocates only for the new keys.
    core::Result<std::vector<QByteArray>> selectKeys(const ClassDescriptor& cls,
                                                     const QueryDescription& query,
                                                     const std::vector<QByteArray>& previous = {});
    // The distinct non-null texts of one column over the rows a query gives, in no order.
    core::Result<QSet<QString>> selectDistinctTexts(const ClassDescriptor& cls,
                                                    const QString& property,
                                                    const QueryDescription& query);
    // The keys of the objects of `cls` whose link `link` points at one of `targetKeys`.
    core::Result<QSet<QByteArray>> ownersLinkingTo(const ClassDescriptor& cls,
                                                   const PropertyDescriptor& link,
                                                   const QSet<QByteArray>& targetKeys);
    core::Result<qint64> count(const ClassDescriptor& cls, const QueryDescription& query);

    static SqlValue keyOf(const ClassDescriptor& cls, const void* object);
    // A key as ChangeSet keeps it, back in the form it is bound in.
    static SqlValue keyValue(const ClassDescriptor& cls, const QByteArray& bytes);

private:
    struct Table;
    struct ReadContext;
    struct SortedRows;

    // The row ids (and with `withKeys` the keys) of a query in its order, sorted here when every
    // sort term is an integer column that is never NULL; none when SQLite must sort.
    std::optional<core::Result<SortedRows>> sortHere(const ClassDescriptor& cls,
                                                     const QueryDescription& query, bool withKeys);

    const Table* table(const ClassDescriptor& cls) const;
    core::Status readRow(const Table& table, const Statement& row, void* out, ReadContext& ctx);
    core::Result<bool> load(const ClassDescriptor& cls, const SqlValue& key, void* out,
                            ReadContext& ctx);
    // Reads the row of the key into out; false when there is none.
    core::Result<bool> readByKey(const Table& table, const ClassDescriptor& cls,
                                 const SqlValue& key, void* out, ReadContext& ctx);
    core::Status failure(const QString& what) const;
    static QString whereClause(const QueryDescription& query);
    static QString orderClause(const QueryDescription& query);

    Connection& m_conn;
    QHash<const ClassDescriptor*, std::shared_ptr<Table>> m_tables;
};

// Typed reads shared by Database and WriteTxn: none when no object has the key, an error when
// the read failed.
template <class T>
core::Result<std::optional<T>> readObject(ObjectStore& store, const PrimaryKey& key) {
    T object;
    const auto found = store.find(T::descriptor(), key.value(), &object);
    if (!found)
        return found.error();
    if (!*found)
        return std::optional<T>();
    return std::optional<T>(std::move(object));
}

template <class T>
core::Result<std::vector<T>> selectObjects(ObjectStore& store, const QueryDescription& query) {
    std::vector<T> rows;
    const auto status =
        store.select(T::descriptor(), query,
                     {[&rows](qsizetype count) { rows.resize(size_t(count)); },
                      [&rows](qsizetype index) -> void* { return &rows[size_t(index)]; }});
    if (!status)
        return status.error();
    return rows;
}

} // namespace mavunt::db
