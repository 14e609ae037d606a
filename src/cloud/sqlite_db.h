#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace mavunt::cloud {

// A small owner of one SQLCipher connection. With a key the file is encrypted; without one it is
// a plain SQLite file. ":memory:" opens a database that lives with the connection.
class SqliteDb {
public:
    class Statement {
    public:
        Statement() = default;
        Statement(Statement&& other) noexcept;
        Statement& operator=(Statement&& other) noexcept;
        Statement(const Statement&) = delete;
        Statement& operator=(const Statement&) = delete;
        ~Statement();

        Statement& bind(int index, qint64 value);
        Statement& bind(int index, const QString& value);
        Statement& bindBlob(int index, const QByteArray& value);
        Statement& bindNull(int index);

        // True while rows come; false at the end or on an error (see ok()).
        bool next();
        // Runs a statement that yields no rows.
        core::Status run();
        bool ok() const { return m_ok; }
        QString errorText() const;

        qint64 int64(int column) const;
        QString text(int column) const;
        QByteArray blob(int column) const;
        bool isNull(int column) const;

    private:
        friend class SqliteDb;
        Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}

        sqlite3* m_db = nullptr;
        sqlite3_stmt* m_stmt = nullptr;
        bool m_ok = true;
        bool m_done = false;
    };

    // A key of 32 bytes is used as the raw cipher key; an empty key opens the file unencrypted.
    // A wrong key fails here, not at the first query.
    static core::Result<std::unique_ptr<SqliteDb>> open(const QString& path,
                                                        const QByteArray& key = {});
    ~SqliteDb();

    core::Status exec(const QString& sql);
    // A statement that failed to prepare fails its next() and run(); errorText() says why.
    Statement prepare(const QString& sql);
    core::Status transaction(const std::function<core::Status()>& body);
    qint64 changes() const;

private:
    explicit SqliteDb(sqlite3* db) : m_db(db) {}

    sqlite3* m_db = nullptr;
};

} // namespace mavunt::cloud
