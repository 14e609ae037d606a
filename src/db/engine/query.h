#pragma once

#include "db/engine/descriptor.h"
#include "db/engine/object_id.h"
#include "db/engine/sql_value.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace mavunt::db {

// The primary key of a top-level object: text or an object id.
class PrimaryKey {
public:
    PrimaryKey(const QString& key) : m_value(key) {}
    PrimaryKey(const char* key) : m_value(QString::fromUtf8(key)) {}
    PrimaryKey(const ObjectId& key) : m_value(key) {}
    // A key as stored (text or the 12-byte blob).
    static PrimaryKey fromValue(SqlValue value) { return PrimaryKey(std::move(value), 0); }

    const SqlValue& value() const { return m_value; }

private:
    PrimaryKey(SqlValue value, int) : m_value(std::move(value)) {}

    SqlValue m_value;
};

enum class SortOrder { Ascending, Descending };

// The untyped form of a query. The condition is SQL over the class's columns (quoted property
// names) with '?' placeholders; it is only ever written in code, and every value is an argument.
struct QueryDescription {
    struct SortTerm {
        QString property;
        bool descending = false;
    };

    QString condition;
    std::vector<SqlValue> args;
    QStringList orderBy; // the terms of `sort` as SQL
    std::vector<SortTerm> sort;
    qint64 limit = -1;
};

// A query over the objects of one class. Without a sort the objects come in the order they were
// first stored; equal sort keys keep that order too.
template <class T> class Query {
public:
    Query() = default;

    static Query where(QString condition, std::vector<SqlValue> args = {}) {
        Query q;
        q.m_description.condition = std::move(condition);
        q.m_description.args = std::move(args);
        return q;
    }

    static Query byKey(const PrimaryKey& key) {
        return where(QLatin1Char('"') + T::descriptor().primaryKey().name +
                         QStringLiteral("\" = ?"),
                     {key.value()});
    }

    // The property name comes from code, never from input.
    Query& sortedBy(const QString& property, SortOrder order = SortOrder::Ascending) {
        m_description.orderBy.append(
            QLatin1Char('"') + property + QLatin1Char('"') +
            (order == SortOrder::Ascending ? QStringLiteral(" ASC") : QStringLiteral(" DESC")));
        m_description.sort.push_back({property, order == SortOrder::Descending});
        return *this;
    }

    Query& limitedTo(qint64 count) {
        m_description.limit = count;
        return *this;
    }

    const QueryDescription& description() const { return m_description; }

private:
    QueryDescription m_description;
};

} // namespace mavunt::db
