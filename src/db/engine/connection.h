#pragma once

#include "core/result.h"
#include "db/engine/statement.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <utility>

struct sqlite3;

namespace mavunt::db {

// The SQLCipher connection under a Database: keying, pragmas, the statement cache and the SQL
// functions that queries use. Single-threaded, like everything on the event loop.
class Connection {
public:
    static constexpr int kRawKeySize = 32;
    // Run on every connection right after keying.
    static const char* const kConnectionPragmas[4];

    // Opens (or creates) the file and keys it with the raw 256-bit key. Fails when the file
    // cannot be read with that key or is not a database.
    static core::Result<std::unique_ptr<Connection>> open(const QString& path,
                                                          const QByteArray& rawKey);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // A statement handed out for one execution; resets it when it goes.
    class Lease {
    public:
        Lease() = default;
        Lease(Statement* cached, std::unique_ptr<Statement> owned);
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        ~Lease();

        explicit operator bool() const { return m_stmt != nullptr; }
        Statement* operator->() const { return m_stmt; }
        Statement& operator*() const { return *m_stmt; }

    private:
        Statement* m_stmt = nullptr;
        std::unique_ptr<Statement> m_owned;
    };

    // Cached statements are kept for the connection's life; pass cache=false for SQL that varies
    // (queries built per call), so that the cache stays bounded.
    Lease prepare(const QString& sql, bool cache = true);
    // SQL without arguments (DDL, pragmas, transaction control).
    core::Status exec(const QString& sql);

    int changes() const;
    bool inTransaction() const;
    QString errorText() const;
    sqlite3* handle() const { return m_db; }

private:
    explicit Connection(sqlite3* db);

    sqlite3* m_db = nullptr;
    QHash<QString, Statement*> m_cache;
};

// Registers the SQL function mavunt_contains_ci(text, needle): 1 when text contains needle,
// ignoring case by Unicode case folding; '%' and '_' are plain characters. NULL text gives 0.
void registerSqlFunctions(sqlite3* db);

} // namespace mavunt::db
