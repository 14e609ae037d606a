#pragma once

#include "db/engine/sql_value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace mavunt::db {

// One prepared SQLite statement. Parameters are numbered from 1, columns from 0.
class Statement {
public:
    enum class Step { Row, Done, Error };

    Statement(sqlite3* db, sqlite3_stmt* stmt, QString sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // The value must stay alive until the statement is reset: text and blobs are bound without a
    // copy, so that an encoded row can be bound to the UPDATE and then to the INSERT. A temporary
    // is copied into the statement instead, since it is gone before the statement runs.
    bool bind(int index, const SqlValue& value);
    bool bind(int index, SqlValue&& value);
    bool bindAll(const std::vector<SqlValue>& values);
    bool bindAll(std::vector<SqlValue>&& values);
    Step step();
    // Ready for the next execution; bindings are cleared.
    void reset();

    int columnCount() const;
    bool isNull(int column) const;
    qint64 int64(int column) const;
    double real(int column) const;
    QString text(int column) const;
    QByteArray bytes(int column) const; // text as UTF-8, or the blob
    // The same bytes without a copy; valid until the next step or reset.
    QByteArrayView view(int column) const;
    bool bytesEqual(int column, const char* literal, int size) const;
    SqlValue value(int column) const;

    const QString& sql() const { return m_sql; }
    QString errorText() const;

    // Marks a cached statement as taken, so that a nested use prepares a fresh one instead.
    bool inUse = false;

private:
    bool bind(int index, const SqlValue& value, bool copy);

    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
    QString m_sql;
};

} // namespace mavunt::db
