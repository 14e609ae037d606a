/*
 * Wraps a SQLite connection and its prepared statements in owning objects that turn result codes
 * into core::Error. open() hands out a connection only after its key is set and the schema could
 * be read; prepare() then gives a Statement to bind, step and read. A failed prepare, bind or step
 * clears m_ok, and next() yields no rows from then on. errorText() reads the connection's latest
 * error, so it must be asked before other calls on that connection. Statements must be destroyed
 * before their SqliteDb, since sqlite3_close() refuses to close while one is open.
 */
#include "cloud/sqlite_db.h"

#include "cloud/doc_path.h"

#include <sqlite3.h>

namespace mavunt::cloud {

namespace {
core::Error dbError(sqlite3* db, const QString& what) {
    return core::Error::make(errc::kInternal,
                             what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db)));
}
} // namespace

SqliteDb::Statement::Statement(Statement&& other) noexcept
    : m_db(other.m_db), m_stmt(other.m_stmt), m_ok(other.m_ok), m_done(other.m_done) {
    // Only one object may finalize the statement, so the source gives it up.
    other.m_stmt = nullptr;
}

SqliteDb::Statement& SqliteDb::Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (m_stmt)
            sqlite3_finalize(m_stmt);
        m_db = other.m_db;
        m_stmt = other.m_stmt;
        m_ok = other.m_ok;
        m_done = other.m_done;
        other.m_stmt = nullptr;
    }
    return *this;
}

SqliteDb::Statement::~Statement() {
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

SqliteDb::Statement& SqliteDb::Statement::bind(int index, qint64 value) {
    // A failure is only noted in m_ok, so binds can be chained and checked once through next() or
    // run(). Parameter indexes start at 1.
    if (m_stmt && sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        m_ok = false;
    return *this;
}

SqliteDb::Statement& SqliteDb::Statement::bind(int index, const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy, which it needs because utf8 is gone when
    // this returns.
    if (m_stmt && sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()),
                                    SQLITE_TRANSIENT) != SQLITE_OK)
        m_ok = false;
    return *this;
}

SqliteDb::Statement& SqliteDb::Statement::bindBlob(int index, const QByteArray& value) {
    if (m_stmt && sqlite3_bind_blob(m_stmt, index, value.constData(), int(value.size()),
                                    SQLITE_TRANSIENT) != SQLITE_OK)
        m_ok = false;
    return *this;
}

SqliteDb::Statement& SqliteDb::Statement::bindNull(int index) {
    if (m_stmt && sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        m_ok = false;
    return *this;
}

bool SqliteDb::Statement::next() {
    // The m_done check matters: stepping a finished statement again would make SQLite reset and
    // rerun it, so an INSERT could add its row twice.
    if (!m_stmt || !m_ok || m_done)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    m_done = true;
    if (rc != SQLITE_DONE)
        m_ok = false;
    return false;
}

core::Status SqliteDb::Statement::run() {
    if (!m_stmt)
        return core::Error::make(errc::kInternal, errorText());
    while (next()) {
    }
    if (!m_ok)
        return core::Error::make(errc::kInternal, errorText());
    return {};
}

QString SqliteDb::Statement::errorText() const {
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("no database");
}

qint64 SqliteDb::Statement::int64(int column) const {
    // Columns count from 0, unlike bind indexes, and hold a value only after next() returned true.
    return sqlite3_column_int64(m_stmt, column);
}

QString SqliteDb::Statement::text(int column) const {
    // The text is fetched before its size, because sqlite3_column_text() may convert the value to
    // UTF-8 and so change the byte count.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    return data ? QString::fromUtf8(data, sqlite3_column_bytes(m_stmt, column)) : QString();
}

QByteArray SqliteDb::Statement::blob(int column) const {
    // SQLite gives a null pointer for an empty blob as well as for NULL; isNull() tells them
    // apart.
    const void* data = sqlite3_column_blob(m_stmt, column);
    return data ? QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(m_stmt, column))
                : QByteArray();
}

bool SqliteDb::Statement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

core::Result<std::unique_ptr<SqliteDb>> SqliteDb::open(const QString& path, const QByteArray& key) {
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.toUtf8().constData(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // Ownership is taken before rc is checked, because a failed open usually still returns a
    // handle that must be closed. dbError() copies the message before db goes out of scope.
    std::unique_ptr<SqliteDb> db(new SqliteDb(raw));
    if (rc != SQLITE_OK)
        return dbError(raw, QStringLiteral("cannot open the database"));
    if (!key.isEmpty()) {
        // The raw-key form skips the passphrase derivation: the caller's key is already random.
        const QByteArray pragma = "PRAGMA key = \"x'" + key.toHex() + "'\";";
        if (sqlite3_exec(raw, pragma.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            return dbError(raw, QStringLiteral("cannot set the key"));
    }
    // Reading the schema proves the key before anyone relies on the file.
    if (sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        return dbError(raw, QStringLiteral("cannot read the database"));
    return db;
}

SqliteDb::~SqliteDb() {
    if (m_db)
        sqlite3_close(m_db);
}

core::Status SqliteDb::exec(const QString& sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : "error");
        // SQLite allocated the message, so it is freed here, after the copy into text.
        sqlite3_free(message);
        return core::Error::make(errc::kInternal, text);
    }
    return {};
}

SqliteDb::Statement SqliteDb::prepare(const QString& sql) {
    sqlite3_stmt* stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    // Only the first statement in sql is compiled; anything after it is ignored.
    if (sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &stmt, nullptr) != SQLITE_OK) {
        Statement failed(m_db, nullptr);
        failed.m_ok = false;
        return failed;
    }
    return Statement(m_db, stmt);
}

core::Status SqliteDb::transaction(const std::function<core::Status()>& body) {
    // IMMEDIATE takes the write lock now, so a busy database fails before body runs and not
    // halfway through. Calls cannot be nested, as SQLite refuses a BEGIN inside a transaction.
    if (auto status = exec(QStringLiteral("BEGIN IMMEDIATE;")); !status)
        return status;
    core::Status result = body();
    if (!result) {
        (void)exec(QStringLiteral("ROLLBACK;"));
        return result;
    }
    // A COMMIT that fails can leave the transaction open, which would make the next BEGIN fail,
    // hence the rollback.
    if (auto status = exec(QStringLiteral("COMMIT;")); !status) {
        (void)exec(QStringLiteral("ROLLBACK;"));
        return status;
    }
    return {};
}

qint64 SqliteDb::changes() const {
    // Counts the rows of the latest INSERT, UPDATE or DELETE; other statements leave the number as
    // it was.
    return sqlite3_changes(m_db);
}

} // namespace mavunt::cloud
