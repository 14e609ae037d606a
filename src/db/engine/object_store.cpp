/*
 * Turns objects described by class descriptors into SQLite rows and back. The constructor prepares
 * each stored class's SQL texts and column list once; the writes and reads by key bind to those,
 * while query methods add a condition, an order and a limit. Writes go down through links before
 * the owner's row and note what changed in the caller's ChangeSet. Reads meet in readRow, which
 * decodes one row and goes back through load and readByKey for linked objects, sharing one
 * ReadContext per top-level read. Ordered queries first try to sort integers in memory and
 * otherwise leave the sorting to SQLite.
 */
#include "db/engine/object_store.h"

#include "core/logger.h"
#include "db/engine/ddl.h"

#include <algorithm>
#include <cstring>

namespace mavunt::db {

using core::Error;
using core::Status;

namespace {

constexpr QLatin1StringView kTag{"[DB]"};

// The lengths are compared first, so memcmp reads no further than either key goes.
bool sameBytes(const QByteArray& a, QByteArrayView b) {
    return a.size() == b.size() && std::memcmp(a.constData(), b.data(), size_t(b.size())) == 0;
}

} // namespace

// The SQL texts and column order of one stored class. A column's index in columns is also its
// index in a result row, and that index plus one is its placeholder number; the constructor, store
// and readRow all depend on this agreement.
struct ObjectStore::Table {
    const ClassDescriptor* cls = nullptr;
    std::vector<const PropertyDescriptor*> columns; // in table order, the key first
    std::vector<const PropertyDescriptor*> links;   // single links and lists of links
    // A list of links has no column in the class's own table. Its entries are rows of a join table
    // (owner key, position, target key), and in all three statements ?1 is the owner's key.
    struct LinkList {
        const PropertyDescriptor* property;
        QString deleteSql;
        QString insertSql;
        QString selectSql;
    };
    std::vector<LinkList> linkLists;
    QString selectColumns;          // SELECT "a", "b" FROM "T"
    // The row id comes after the columns, so readRow can take these rows as they are and select
    // finds the id at index columns.size().
    QString selectColumnsWithRowid; // SELECT "a", "b", rowid FROM "T"
    // Numbered like insertSql, with ?1 the key, so that store binds the same values to either.
    QString updateSql;
    QString insertSql;
    QString findSql;
    QString deleteByKeySql;
};

// Result of sortHere, already in query order and cut to the limit. The key members stay empty
// unless keys were asked for.
struct ObjectStore::SortedRows {
    std::vector<qint64> rowids;
    // The keys' bytes one after the other, and where each row's is.
    QByteArray keyBytes;
    // Offset and length into keyBytes rather than pointers, since keyBytes may move while it
    // grows.
    std::vector<std::pair<qsizetype, qsizetype>> keys;

    // The view points into keyBytes, so it must not be used after this object is gone.
    QByteArrayView key(size_t row) const {
        return QByteArrayView(keyBytes.constData() + keys[row].first, keys[row].second);
    }
};

struct ObjectStore::ReadContext {
    // Objects already loaded through links during this read, by class and key: a guest profile
    // shared by many messages is read once.
    QHash<const ClassDescriptor*, QHash<QByteArray, std::shared_ptr<void>>> loaded;
};

// The tables keep pointers to the descriptors and their properties, so the schema's classes must
// outlive the store.
ObjectStore::ObjectStore(Connection& connection, const Schema& schema) : m_conn(connection) {
    for (const ClassDescriptor* cls : schema.classes) {
        // Embedded objects have no table of their own here, so passing such a class to a public
        // method gives kUnknownClass.
        if (cls->isEmbedded())
            continue;
        auto t = std::make_shared<Table>();
        t->cls = cls;
        const QString table = ddl::quoted(cls->name);
        const QString key = ddl::quoted(cls->primaryKey().name);
        QStringList names;
        QStringList sets;
        QStringList params;
        for (const PropertyDescriptor& p : cls->properties) {
            if (p.isLink())
                t->links.push_back(&p);
            if (p.isLinkList()) {
                const QString join = ddl::quoted(ddl::joinTableName(*cls, p));
                t->linkLists.push_back(
                    {&p, QStringLiteral("DELETE FROM %1 WHERE \"owner\" = ?1").arg(join),
                     QStringLiteral("INSERT INTO %1 (\"owner\", \"position\", \"target\") "
                                    "VALUES (?1, ?2, ?3)")
                         .arg(join),
                     QStringLiteral("SELECT \"target\" FROM %1 WHERE \"owner\" = ?1 "
                                    "ORDER BY \"position\"")
                         .arg(join)});
                // Skipped before a placeholder number is taken, so the numbers stay in step with
                // columns.
                continue;
            }
            t->columns.push_back(&p);
            const int n = int(t->columns.size());
            names.append(ddl::quoted(p.name));
            params.append(QStringLiteral("?%1").arg(n));
            // The key, column 1, is matched in WHERE and not set. Columns id, name, age give:
            // UPDATE "T" SET "name" = ?2, "age" = ?3 WHERE "id" = ?1.
            if (n > 1)
                sets.append(QStringLiteral("%1 = ?%2").arg(ddl::quoted(p.name)).arg(n));
        }
        // A class with nothing but a key would give an empty SET, which is not valid SQL. Setting
        // the key to itself changes nothing, yet still counts the row as updated, which is how
        // store learns that it exists.
        if (sets.isEmpty())
            sets.append(QStringLiteral("%1 = ?1").arg(key));
        t->selectColumns =
            QStringLiteral("SELECT %1 FROM %2").arg(names.join(QStringLiteral(", ")), table);
        t->selectColumnsWithRowid =
            QStringLiteral("SELECT %1, rowid FROM %2").arg(names.join(QStringLiteral(", ")), table);
        t->updateSql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?1")
                           .arg(table, sets.join(QStringLiteral(", ")), key);
        t->insertSql =
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(table, names.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")));
        t->findSql = t->selectColumns + QStringLiteral(" WHERE %1 = ?1").arg(key);
        t->deleteByKeySql = QStringLiteral("DELETE FROM %1 WHERE %2 = ?1").arg(table, key);
        m_tables.insert(cls, std::move(t));
    }
}

ObjectStore::~ObjectStore() = default;

// Looks up by the descriptor's address, so an equal copy of a descriptor is not found. The pointer
// stays valid because the map keeps its owner; null means the class is not stored here.
const ObjectStore::Table* ObjectStore::table(const ClassDescriptor& cls) const {
    return m_tables.value(&cls).get();
}

// Reads the connection's error text at the time of the call, so call it right after the statement
// that failed, before another one can replace that text.
Status ObjectStore::failure(const QString& what) const {
    const QString why = m_conn.errorText();
    core::logger.error(QStringLiteral("%1 %2").arg(kTag, what), why);
    return Error::make(core::errc::kSqlFailed, what + QStringLiteral(": ") + why);
}

SqlValue ObjectStore::keyOf(const ClassDescriptor& cls, const void* object) {
    return cls.primaryKey().access.encode(object);
}

// The type matters: SQLite never holds a blob equal to a text, even with the same bytes, so a key
// bound in the wrong form would match no row.
SqlValue ObjectStore::keyValue(const ClassDescriptor& cls, const QByteArray& bytes) {
    return cls.primaryKey().kind == PropertyKind::ObjectId ? SqlValue::blob(bytes)
                                                           : SqlValue::utf8(bytes);
}

// An empty condition gives no WHERE at all, so the statement covers the whole table; for
// removeWhere that means deleting every row of the class. Order and limit are not part of this
// clause, so statements built from it alone cover all matches.
QString ObjectStore::whereClause(const QueryDescription& query) {
    return query.condition.isEmpty()
               ? QString()
               : QStringLiteral(" WHERE (") + query.condition + QLatin1Char(')');
}

// Works depth first: link targets, then the row, then the join rows, and the change is recorded
// last. It opens no transaction itself, so after a failure part-way, undoing the rows already
// written is up to the caller.
Status ObjectStore::store(const ClassDescriptor& cls, const void* object, ChangeSet& changes) {
    const Table* t = table(cls);
    if (!t)
        return Error::make(core::errc::kUnknownClass,
                           cls.name + QStringLiteral(" is not a stored class of this database"));

    // Targets come first because the owner's link column and join rows refer to their keys, which
    // the foreign keys want to exist. A target linked twice is simply stored twice, the second
    // time as an update.
    for (const PropertyDescriptor* p : t->links) {
        const ClassDescriptor& target = p->target();
        const qsizetype n = p->access.linkCount(object);
        for (qsizetype i = 0; i < n; ++i) {
            if (auto status = store(target, p->access.linkAt(object, i), changes); !status)
                return status;
        }
    }

    std::vector<SqlValue> values;
    values.reserve(t->columns.size());
    for (const PropertyDescriptor* p : t->columns)
        values.push_back(p->access.encode(object));

    bool inserted = false;
    {
        // The inner scope ends the UPDATE statement before the INSERT is prepared.
        auto update = m_conn.prepare(t->updateSql);
        if (!update || !update->bindAll(values) || update->step() == Statement::Step::Error)
            return failure(QStringLiteral("Failed to update %1").arg(cls.name));
    }
    // This must be the count of the UPDATE just run, so no other write may come between. SQLite
    // counts a matched row even when its values stay the same, so 0 means that no row has the key.
    if (m_conn.changes() == 0) {
        auto insert = m_conn.prepare(t->insertSql);
        if (!insert || !insert->bindAll(values) || insert->step() == Statement::Step::Error)
            return failure(QStringLiteral("Failed to insert %1").arg(cls.name));
        inserted = true;
    }

    for (const Table::LinkList& list : t->linkLists) {
        // The key, as the key column comes first.
        const SqlValue& owner = values.front();
        // A row inserted just now cannot have join rows yet, so there is nothing to clear.
        if (!inserted) {
            auto clear = m_conn.prepare(list.deleteSql);
            if (!clear || !clear->bind(1, owner) || clear->step() == Statement::Step::Error)
                return failure(
                    QStringLiteral("Failed to clear %1.%2").arg(cls.name, list.property->name));
        }
        const ClassDescriptor& target = list.property->target();
        const qsizetype n = list.property->access.linkCount(object);
        // The position keeps the list's order: links A, B become (owner, 0, A) and (owner, 1, B),
        // and selectSql reads them back by it.
        for (qsizetype i = 0; i < n; ++i) {
            const SqlValue targetKey = keyOf(target, list.property->access.linkAt(object, i));
            auto insert = m_conn.prepare(list.insertSql);
            if (!insert || !insert->bind(1, owner) || !insert->bind(2, SqlValue(qint64(i))) ||
                !insert->bind(3, targetKey) || insert->step() == Statement::Step::Error)
                return failure(
                    QStringLiteral("Failed to link %1.%2").arg(cls.name, list.property->name));
        }
    }
    changes.stored(cls.name, values.front().bytes);
    return {};
}

core::Result<qint64> ObjectStore::remove(const ClassDescriptor& cls, const SqlValue& key,
                                         ChangeSet& changes) {
    const Table* t = table(cls);
    if (!t)
        return Error::make(core::errc::kUnknownClass, cls.name);
    auto stmt = m_conn.prepare(t->deleteByKeySql);
    if (!stmt || !stmt->bind(1, key) || stmt->step() == Statement::Step::Error)
        return failure(QStringLiteral("Failed to delete %1").arg(cls.name)).error();
    // Deleting a key that is not there is no error: it gives 0 and records no change.
    const qint64 n = m_conn.changes();
    if (n > 0)
        changes.removed(cls.name, key.bytes);
    return n;
}

core::Result<qint64> ObjectStore::removeWhere(const ClassDescriptor& cls,
                                              const QueryDescription& query, ChangeSet& changes) {
    const Table* t = table(cls);
    if (!t)
        return Error::make(core::errc::kUnknownClass, cls.name);
    const QString sql =
        QStringLiteral("DELETE FROM %1").arg(ddl::quoted(cls.name)) + whereClause(query);
    auto stmt = m_conn.prepare(sql);
    if (!stmt || !stmt->bindAll(query.args) || stmt->step() == Statement::Step::Error)
        return failure(QStringLiteral("Failed to delete from %1").arg(cls.name)).error();
    const qint64 n = m_conn.changes();
    // The DELETE does not tell which keys went, so the change is recorded for the class as a
    // whole.
    if (n > 0)
        changes.removedAny(cls.name);
    return n;
}

// Fills out from the current row, whose leading columns must be in the order of t.columns. The
// row's statement must stay on that row until this returns, as the owner key is read from it after
// the links have been loaded.
Status ObjectStore::readRow(const Table& t, const Statement& row, void* out, ReadContext& ctx) {
    for (size_t i = 0; i < t.columns.size(); ++i) {
        const PropertyDescriptor* p = t.columns[i];
        const int column = int(i);
        if (p->isLink()) {
            // out may hold links from before; without this, appendLink would add to them, and a
            // NULL column would leave them standing.
            p->access.clearLinks(out);
            if (row.isNull(column))
                continue;
            const auto found = load(p->target(), row.value(column), p->access.appendLink(out), ctx);
            if (!found)
                return found.error();
            if (!*found) // cannot happen while the foreign keys hold; read it as absent
                p->access.clearLinks(out);
            continue;
        }
        if (!p->access.decode(out, row, column)) {
            // A damaged value must not hide the rest of the object: it reads as its default.
            core::logger.error(QStringLiteral("%1 Unreadable value of %2.%3 read as its default")
                                   .arg(kTag, t.cls->name, p->name));
        }
    }
    if (t.linkLists.empty())
        return {};
    const SqlValue owner = row.value(0);
    for (const Table::LinkList& list : t.linkLists) {
        const PropertyDescriptor* p = list.property;
        p->access.clearLinks(out);
        // The target keys are gathered to the end and the statement let go before any target is
        // loaded, because load can come back to readRow for the same list and prepare the same
        // text again.
        std::vector<SqlValue> keys;
        {
            auto stmt = m_conn.prepare(list.selectSql);
            if (!stmt || !stmt->bind(1, owner))
                return failure(QStringLiteral("Failed to read %1.%2").arg(t.cls->name, p->name));
            Statement::Step step;
            while ((step = stmt->step()) == Statement::Step::Row)
                keys.push_back(stmt->value(0));
            if (step == Statement::Step::Error)
                return failure(QStringLiteral("Failed to read %1.%2").arg(t.cls->name, p->name));
        }
        // Each new slot is filled before the next is appended, so no pointer from appendLink is
        // used after the list has grown again.
        for (const SqlValue& key : keys) {
            const auto found = load(p->target(), key, p->access.appendLink(out), ctx);
            if (!found)
                return found.error();
        }
    }
    return {};
}

// Gives a linked object from the context, or reads and keeps it. With 500 messages from 3 senders,
// the senders' rows are read 3 times, not 500. A key without a row gives false and is not
// remembered, so it is asked for again next time.
core::Result<bool> ObjectStore::load(const ClassDescriptor& cls, const SqlValue& key, void* out,
                                     ReadContext& ctx) {
    auto& loaded = ctx.loaded[&cls];
    if (const auto it = loaded.constFind(key.bytes); it != loaded.constEnd()) {
        cls.assign(out, it->get());
        return true;
    }
    const Table* t = table(cls);
    if (!t)
        return Error::make(core::errc::kUnknownClass, cls.name);
    // Read into an object of its own, which the context can keep; out is assigned only once the
    // whole read has succeeded.
    std::shared_ptr<void> object = cls.create();
    const auto found = readByKey(*t, cls, key, object.get(), ctx);
    if (!found || !*found)
        return found;
    cls.assign(out, object.get());
    // Looked up again instead of using the reference from above: reading nested links may have
    // added other classes to the outer hash, and a rehash moves its entries.
    ctx.loaded[&cls].insert(key.bytes, std::move(object));
    return true;
}

core::Result<bool> ObjectStore::find(const ClassDescriptor& cls, const SqlValue& key, void* out) {
    const Table* t = table(cls);
    if (!t)
        return Error::make(core::errc::kUnknownClass, cls.name);
    // The context lives for this one call, so a later find sees rows written in the meantime. If
    // the read fails, out may already be partly filled.
    ReadContext ctx;
    return readByKey(*t, cls, key, out, ctx);
}

core::Result<bool> ObjectStore::readByKey(const Table& table, const ClassDescriptor& cls,
                                          const SqlValue& key, void* out, ReadContext& ctx) {
    auto stmt = m_conn.prepare(table.findSql);
    if (!stmt || !stmt->bind(1, key))
        return failure(QStringLiteral("Failed to read %1").arg(cls.name)).error();
    const Statement::Step step = stmt->step();
    if (step == Statement::Step::Error)
        return failure(QStringLiteral("Failed to read %1").arg(cls.name)).error();
    // No row has the key, and out is left untouched. Otherwise a single step is enough, as a
    // primary key matches at most one row.
    if (step == Statement::Step::Done)
        return false;
    if (auto status = readRow(table, *stmt, out, ctx); !status)
        return status.error();
    return true;
}

// The closing rowid breaks ties, so equal rows come in table order and a limit cuts at the same
// place each time. A term "date" DESC with limit 50 gives: ORDER BY "date" DESC, rowid LIMIT 50. A
// negative limit means no limit; 0 gives no rows.
QString ObjectStore::orderClause(const QueryDescription& query) {
    QString sql = QStringLiteral(" ORDER BY ");
    if (!query.orderBy.isEmpty())
        sql += query.orderBy.join(QStringLiteral(", ")) + QStringLiteral(", ");
    sql += QStringLiteral("rowid");
    if (query.limit >= 0)
        sql += QStringLiteral(" LIMIT %1").arg(query.limit);
    return sql;
}

// Has three outcomes: no value means the query cannot be sorted here and the caller must let
// SQLite do it; a value holding an error means the read was tried and failed, so the caller
// returns the error; otherwise the rows are ready.
std::optional<core::Result<ObjectStore::SortedRows>>
ObjectStore::sortHere(const ClassDescriptor& cls, const QueryDescription& query, bool withKeys) {
    // SQLite's sorter costs several times the scan that feeds it (a record allocated for each
    // row); integers that are never NULL sort the same here, and cheaply.
    if (query.sort.empty() || query.sort.size() != size_t(query.orderBy.size()))
        return std::nullopt;
    QStringList columns;
    for (const QueryDescription::SortTerm& term : query.sort) {
        const PropertyDescriptor* p = cls.property(term.property);
        // Optional columns are refused because a NULL would read as 0 through int64 and sort among
        // the real zeros.
        if (!p || p->optional || p->collection != CollectionKind::None ||
            (p->kind != PropertyKind::Int && p->kind != PropertyKind::DateTime &&
             p->kind != PropertyKind::Bool))
            return std::nullopt;
        columns.append(ddl::quoted(p->name));
    }
    const int terms = int(columns.size());
    columns.append(QStringLiteral("rowid"));
    if (withKeys)
        columns.append(ddl::quoted(cls.primaryKey().name));
    // Has neither ORDER BY nor LIMIT: a limit here would cut the rows before they are sorted.
    auto stmt = m_conn.prepare(QStringLiteral("SELECT %1 FROM %2")
                                   .arg(columns.join(QStringLiteral(", ")), ddl::quoted(cls.name)) +
                               whereClause(query));
    if (!stmt || !stmt->bindAll(query.args))
        return core::Result<SortedRows>(
            failure(QStringLiteral("Failed to query %1").arg(cls.name)).error());
    // Rows lie flat in values. With two terms the stride is 3, so row 1 starts at index 3 and its
    // row id is at index 5.
    const size_t stride = size_t(terms) + 1; // the terms, then the row id
    std::vector<qint64> values;
    SortedRows read;
    Statement::Step step;
    while ((step = stmt->step()) == Statement::Step::Row) {
        for (int c = 0; c <= terms; ++c)
            values.push_back(stmt->int64(c));
        if (withKeys) {
            // The view lasts only until the next step, so its bytes are copied. The offset must be
            // noted before the append, while the buffer's size is still where this key will start.
            const QByteArrayView key = stmt->view(terms + 1);
            read.keys.emplace_back(read.keyBytes.size(), key.size());
            read.keyBytes.append(key);
        }
    }
    if (step == Statement::Step::Error)
        return core::Result<SortedRows>(
            failure(QStringLiteral("Failed to query %1").arg(cls.name)).error());

    const size_t count = values.size() / stride;
    // Sorts indexes instead of moving the rows. For one descending term, rows (100, id 1), (200,
    // id 2), (200, id 3) give the order 1, 2, 0 and so the row ids 2, 3, 1; a limit of 2 keeps 2
    // and 3.
    std::vector<size_t> order(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const qint64* x = &values[a * stride];
        const qint64* y = &values[b * stride];
        for (int t = 0; t < terms; ++t) {
            if (x[t] != y[t])
                return query.sort[size_t(t)].descending ? x[t] > y[t] : x[t] < y[t];
        }
        // Ascending even when the terms descend. Row ids are unique, so no two rows compare equal.
        return x[terms] < y[terms]; // then table order, as orderClause has it
    });
    if (query.limit >= 0 && count > size_t(query.limit))
        order.resize(size_t(query.limit));

    SortedRows sorted;
    sorted.rowids.reserve(order.size());
    for (size_t i : order)
        sorted.rowids.push_back(values[i * stride + size_t(terms)]);
    if (withKeys) {
        // The buffer is handed over whole, including the bytes of rows the limit cut off, so the
        // offsets of the kept keys still hold.
        sorted.keyBytes = std::move(read.keyBytes);
        sorted.keys.reserve(order.size());
        for (size_t i : order)
            sorted.keys.push_back(read.keys[i]);
    }
    return core::Result<SortedRows>(std::move(sorted));
}

// Without an order, rows go to the sink as they come. With one, a first pass finds each row's
// position and a second reads the full rows into those positions. On an error the sink may hold
// part of the result.
Status ObjectStore::select(const ClassDescriptor& cls, const QueryDescription& query,
                           const RowSink& sink) {
    const Table* t = table(cls);
    if (!t)
        return Error::make(core::errc::kUnknownClass, cls.name);
    const auto failed = [&] { return failure(QStringLiteral("Failed to query %1").arg(cls.name)); };
    ReadContext ctx;

    // The statements' texts come from code (conditions hold placeholders, never values), so
    // they are kept prepared, except the list of row ids below.
    if (query.orderBy.isEmpty()) {
        // Table order needs no sort: one pass.
        auto stmt = m_conn.prepare(t->selectColumns + whereClause(query) + orderClause(query));
        if (!stmt || !stmt->bindAll(query.args))
            return failed();
        Statement::Step step;
        qsizetype n = 0;
        while ((step = stmt->step()) == Statement::Step::Row) {
            // The number of rows is not known ahead, so the result grows by one for each row.
            sink.resize(n + 1);
            if (auto status = readRow(*t, *stmt, sink.slot(n++), ctx); !status)
                return status;
        }
        return step == Statement::Step::Error ? failed() : Status();
    }

    // Sorting whole rows makes SQLite copy every column into its sorter, several times slower
    // than the rows are worth; sort only the row ids, then read the rows in table order and put
    // each in its place. The places, ordered by row id, are walked along as the rows come.
    std::vector<std::pair<qint64, qsizetype>> places; // row id, position in the result
    if (auto sorted = sortHere(cls, query, false)) {
        if (!*sorted)
            return sorted->error();
        for (qint64 rowid : sorted->value().rowids)
            places.emplace_back(rowid, qsizetype(places.size()));
    } else {
        auto keys =
            m_conn.prepare(QStringLiteral("SELECT rowid FROM %1").arg(ddl::quoted(cls.name)) +
                           whereClause(query) + orderClause(query));
        if (!keys || !keys->bindAll(query.args))
            return failed();
        Statement::Step step;
        while ((step = keys->step()) == Statement::Step::Row)
            places.emplace_back(keys->int64(0), qsizetype(places.size()));
        if (step == Statement::Step::Error)
            return failed();
    }
    // Full size at once, since the rows below fill the positions out of order.
    sink.resize(qsizetype(places.size()));
    // Also keeps the list of row ids below from being empty.
    if (places.empty())
        return {};
    // From result order to row id order. Ids 9, 4, 7 start as (9,0), (4,1), (7,2) and become
    // (4,1), (7,2), (9,0); when row 7 comes, it goes to slot 2.
    std::sort(places.begin(), places.end());
    const int rowidColumn = int(t->columns.size());
    QString rowsSql = t->selectColumnsWithRowid + whereClause(query);
    std::vector<SqlValue> rowsArgs = query.args;
    bool cacheRows = true;
    if (query.limit >= 0) {
        // A limited result (the newest 50 of thousands) reads its few rows by id instead of
        // passing over every match again.
        QStringList ids;
        ids.reserve(qsizetype(places.size()));
        for (const auto& place : places)
            ids.append(QString::number(place.first));
        rowsSql = t->selectColumnsWithRowid + QStringLiteral(" WHERE rowid IN (") +
                  ids.join(QLatin1Char(',')) + QLatin1Char(')');
        // The ids stand in the text itself and the condition is gone, so no placeholder is left to
        // bind. As the text differs with each set of ids, keeping it prepared would gain little.
        rowsArgs.clear();
        cacheRows = false;
    }
    auto rows = m_conn.prepare(rowsSql, cacheRows);
    if (!rows || !rows->bindAll(rowsArgs))
        return failed();
    Statement::Step step;
    auto next = places.cbegin();
    while ((step = rows->step()) == Statement::Step::Row) {
        const qint64 rowid = rows->int64(rowidColumn);
        // Rows mostly come in row id order; anything else is looked up.
        if (next == places.cend() || next->first != rowid)
            next = std::lower_bound(places.cbegin(), places.cend(), std::pair(rowid, qsizetype(0)));
        if (next == places.cend() || next->first != rowid)
            continue; // beyond the limit
        if (auto status = readRow(*t, *rows, sink.slot(next->second), ctx); !status)
            return status;
        ++next;
    }
    return step == Statement::Step::Error ? failed() : Status();
}

core::Result<std::vector<QByteArray>>
ObjectStore::selectKeys(const ClassDescriptor& cls, const QueryDescription& query,
                        const std::vector<QByteArray>& previous) {
    if (!table(cls))
        return Error::make(core::errc::kUnknownClass, cls.name);
    std::vector<QByteArray> keys;
    keys.reserve(previous.size() + 1);
    // Walks the previous keys along: a key that follows where the last one matched, or one
    // further on (a row gone), is shared; others (new or moved rows) are copied.
    size_t cursor = 0;
    // With previous A, B, C and rows A, C, the first matches at 0, then C is found one past the
    // cursor and the cursor moves to 3. A new key leaves the cursor in place, so the key after it
    // can still match. A missed match costs only a copy; the result is the same.
    const auto add = [&](QByteArrayView key) {
        if (cursor < previous.size() && sameBytes(previous[cursor], key)) {
            keys.push_back(previous[cursor++]);
        } else if (cursor + 1 < previous.size() && sameBytes(previous[cursor + 1], key)) {
            keys.push_back(previous[cursor + 1]);
            cursor += 2;
        } else {
            keys.emplace_back(key.data(), key.size());
        }
    };
    if (auto sorted = sortHere(cls, query, true)) {
        if (!*sorted)
            return sorted->error();
        for (size_t row = 0; row < sorted->value().keys.size(); ++row)
            add(sorted->value().key(row));
        return keys;
    }
    auto stmt = m_conn.prepare(QStringLiteral("SELECT %1 FROM %2")
                                   .arg(ddl::quoted(cls.primaryKey().name), ddl::quoted(cls.name)) +
                               whereClause(query) + orderClause(query));
    if (!stmt || !stmt->bindAll(query.args))
        return failure(QStringLiteral("Failed to query %1").arg(cls.name)).error();
    Statement::Step step;
    while ((step = stmt->step()) == Statement::Step::Row)
        add(stmt->view(0));
    if (step == Statement::Step::Error)
        return failure(QStringLiteral("Failed to query %1").arg(cls.name)).error();
    return keys;
}

core::Result<QSet<QString>> ObjectStore::selectDistinctTexts(const ClassDescriptor& cls,
                                                             const QString& property,
                                                             const QueryDescription& query) {
    if (!table(cls))
        return Error::make(core::errc::kUnknownClass, cls.name);
    const PropertyDescriptor* column = cls.property(property);
    // The name must be a column of the class before it goes into the SQL, so an unknown one gives
    // kInvalidArgument and not an SQL error.
    if (!column || !column->isColumn())
        return Error::make(core::errc::kInvalidArgument,
                           QStringLiteral("%1 has no column %2").arg(cls.name, property));
    auto stmt = m_conn.prepare(QStringLiteral("SELECT DISTINCT %1 FROM %2")
                                   .arg(ddl::quoted(column->name), ddl::quoted(cls.name)) +
                               whereClause(query));
    if (!stmt || !stmt->bindAll(query.args))
        return failure(QStringLiteral("Failed to query %1").arg(cls.name)).error();
    QSet<QString> texts;
    Statement::Step step;
    while ((step = stmt->step()) == Statement::Step::Row) {
        if (!stmt->isNull(0))
            texts.insert(stmt->text(0));
    }
    if (step == Statement::Step::Error)
        return failure(QStringLiteral("Failed to query %1").arg(cls.name)).error();
    return texts;
}

// link must be a property of cls. A single link is a column holding the target's key, while a list
// is searched in its join table, with DISTINCT because one owner can list a target more than once.
// An empty targetKeys gives an empty set without a query.
core::Result<QSet<QByteArray>> ObjectStore::ownersLinkingTo(const ClassDescriptor& cls,
                                                            const PropertyDescriptor& link,
                                                            const QSet<QByteArray>& targetKeys) {
    if (!table(cls))
        return Error::make(core::errc::kUnknownClass, cls.name);
    const ClassDescriptor& target = link.target();
    const QString sql =
        link.isLinkList()
            ? QStringLiteral("SELECT DISTINCT \"owner\" FROM %1 WHERE \"target\" = ?1")
                  .arg(ddl::quoted(ddl::joinTableName(cls, link)))
            : QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?1")
                  .arg(ddl::quoted(cls.primaryKey().name), ddl::quoted(cls.name),
                       ddl::quoted(link.name));
    // One run per target key; an owner that links to several of them is kept once by the set.
    QSet<QByteArray> owners;
    for (const QByteArray& key : targetKeys) {
        auto stmt = m_conn.prepare(sql);
        if (!stmt || !stmt->bind(1, keyValue(target, key)))
            return failure(QStringLiteral("Failed to query %1").arg(cls.name)).error();
        Statement::Step step;
        while ((step = stmt->step()) == Statement::Step::Row)
            owners.insert(stmt->bytes(0));
        if (step == Statement::Step::Error)
            return failure(QStringLiteral("Failed to query %1").arg(cls.name)).error();
    }
    return owners;
}

core::Result<qint64> ObjectStore::count(const ClassDescriptor& cls, const QueryDescription& query) {
    if (!table(cls))
        return Error::make(core::errc::kUnknownClass, cls.name);
    const QString sql =
        QStringLiteral("SELECT count(*) FROM %1").arg(ddl::quoted(cls.name)) + whereClause(query);
    auto stmt = m_conn.prepare(sql);
    // count(*) gives one row even when nothing matches, so any step result other than a row is a
    // failure.
    if (!stmt || !stmt->bindAll(query.args) || stmt->step() != Statement::Step::Row)
        return failure(QStringLiteral("Failed to count %1").arg(cls.name)).error();
    return stmt->int64(0);
}

} // namespace mavunt::db
