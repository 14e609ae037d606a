#include "db/engine/statement.h"

#include <sqlite3.h>

#include <cstring>

namespace mavunt::db {

Statement::Statement(sqlite3* db, sqlite3_stmt* stmt, QString sql)
    : m_db(db), m_stmt(stmt), m_sql(std::move(sql)) {}

Statement::~Statement() {
    sqlite3_finalize(m_stmt);
}

bool Statement::bind(int index, const SqlValue& value) {
    return bind(index, value, false);
}

bool Statement::bind(int index, SqlValue&& value) {
    return bind(index, value, true);
}

bool Statement::bind(int index, const SqlValue& value, bool copy) {
    const sqlite3_destructor_type keep = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
    int rc = SQLITE_OK;
    switch (value.type) {
    case SqlValue::Type::Null:
        rc = sqlite3_bind_null(m_stmt, index);
        break;
    case SqlValue::Type::Integer:
        rc = sqlite3_bind_int64(m_stmt, index, value.integer);
        break;
    case SqlValue::Type::Real:
        rc = sqlite3_bind_double(m_stmt, index, value.real);
        break;
    case SqlValue::Type::Text:
        rc = sqlite3_bind_text(m_stmt, index, value.bytes.constData(), int(value.bytes.size()),
                               keep);
        break;
    case SqlValue::Type::Blob:
        rc = sqlite3_bind_blob(m_stmt, index, value.bytes.constData(), int(value.bytes.size()),
                               keep);
        break;
    }
    return rc == SQLITE_OK;
}

bool Statement::bindAll(const std::vector<SqlValue>& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (!bind(int(i) + 1, values[i], false))
            return false;
    }
    return true;
}

bool Statement::bindAll(std::vector<SqlValue>&& values) {
    for (size_t i = 0; i < values.size(); ++i) {
        if (!bind(int(i) + 1, values[i], true))
            return false;
    }
    return true;
}

Statement::Step Statement::step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return Step::Row;
    if (rc == SQLITE_DONE)
        return Step::Done;
    return Step::Error;
}

void Statement::reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
}

int Statement::columnCount() const {
    return sqlite3_column_count(m_stmt);
}

bool Statement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

qint64 Statement::int64(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

double Statement::real(int column) const {
    return sqlite3_column_double(m_stmt, column);
}

QString Statement::text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    if (size == 0)
        return QString();
    return QString::fromUtf8(data, size);
}

QByteArray Statement::bytes(int column) const {
    if (sqlite3_column_type(m_stmt, column) == SQLITE_BLOB) {
        const void* data = sqlite3_column_blob(m_stmt, column);
        return QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(m_stmt, column));
    }
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return QByteArray(data, sqlite3_column_bytes(m_stmt, column));
}

QByteArrayView Statement::view(int column) const {
    const void* data = sqlite3_column_type(m_stmt, column) == SQLITE_BLOB
                           ? sqlite3_column_blob(m_stmt, column)
                           : static_cast<const void*>(sqlite3_column_text(m_stmt, column));
    return QByteArrayView(static_cast<const char*>(data), sqlite3_column_bytes(m_stmt, column));
}

bool Statement::bytesEqual(int column, const char* literal, int size) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return sqlite3_column_bytes(m_stmt, column) == size && data &&
           std::memcmp(data, literal, size_t(size)) == 0;
}

SqlValue Statement::value(int column) const {
    switch (sqlite3_column_type(m_stmt, column)) {
    case SQLITE_INTEGER:
        return SqlValue(qint64(sqlite3_column_int64(m_stmt, column)));
    case SQLITE_FLOAT:
        return SqlValue(sqlite3_column_double(m_stmt, column));
    case SQLITE_TEXT:
        return SqlValue::utf8(bytes(column));
    case SQLITE_BLOB:
        return SqlValue::blob(bytes(column));
    default:
        return SqlValue();
    }
}

QString Statement::errorText() const {
    return QString::fromUtf8(sqlite3_errmsg(m_db));
}

} // namespace mavunt::db
