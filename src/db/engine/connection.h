#pragma once

#include "core/result.h"
#include "db/engine/statement.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

struct sqlite3;

namespace mavunt::db {

// The one SQLCipher connection of the process's databases: under a Database, the cloud layer's
// document cache and the local backend's store. Keying, pragmas, the statement cache and the SQL
// functions that queries use. Single-threaded, like everything on the event loop.
class Connection {
public:
    static constexpr int kRawKeySize = 32;
    // Run on every connection right after keying.
    static const char* const kConnectionPragmas[4];
    // How long a lock another connection holds is waited for before a statement fails.
    static constexpr int kBusyTimeoutMs = 1000;

    // SQLCipher's crypto library keeps state for each thread that used it and frees it only when
    // the thread ends. A pool thread ends at exit, after QThread::wait() has returned, while the
    // leak check may already run; a worker that used a connection calls this when it is done.
    static void releaseThreadState();

    // Opens (or creates) the file and keys it with the raw 256-bit key. Fails when the file
    // cannot be read with that key or is not a database.
    static core::Result<std::unique_ptr<Connection>> open(const QString& path,
                                                          const QByteArray& rawKey);
    // A file that is not encrypted, for data that holds no secrets of the user (the local
    // backend's store). ":memory:" gives a database that lives with the connection.
    static core::Result<std::unique_ptr<Connection>> openUnencrypted(const QString& path);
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

    // Cached statements are kept until the cache holds kMaxCached and the least recently used
    // one gives way. Pass cache=false for SQL whose text carries values (lists of row ids), which
    // would only push the reusable statements out.
    static constexpr qsizetype kMaxCached = 256;
    Lease prepare(const QString& sql, bool cache = true);
    // SQL without arguments (DDL, pragmas, transaction control).
    core::Status exec(const QString& sql);
    // One cached statement that yields no rows, with its arguments bound in order.
    core::Status run(const QString& sql, const std::vector<SqlValue>& args);

    // Stops the statement running on the connection, from any thread while the connection is
    // open: its step fails. Nothing when none runs.
    void interrupt();

    int changes() const;
    bool inTransaction() const;
    QString errorText() const;
    sqlite3* handle() const { return m_db; }

private:
    explicit Connection(sqlite3* db);
    // Keys the file when a key is given; then proves that it can be read and sets it up.
    static core::Result<std::unique_ptr<Connection>> openFile(const QString& path,
                                                              const QByteArray* rawKey);

    struct Cached {
        Statement* stmt = nullptr;
        quint64 lastUse = 0;
    };
    // A statement's text as the cache's key. The texts are long (every column named twice in an
    // UPDATE) and differ at their ends (the table, the condition, the order), so only the ends
    // are hashed; equal hashes still compare the whole text.
    struct SqlKey {
        QString sql;
        bool operator==(const SqlKey& other) const { return sql == other.sql; }
        friend size_t qHash(const SqlKey& key, size_t seed) {
            const QStringView text(key.sql);
            constexpr qsizetype kEnd = 48;
            if (text.size() <= 2 * kEnd)
                return ::qHash(text, seed);
            return qHashMulti(seed, text.size(), text.first(kEnd), text.last(kEnd));
        }
    };
    void evictLeastRecentlyUsed();

    sqlite3* m_db = nullptr;
    QHash<SqlKey, Cached> m_cache;
    quint64 m_uses = 0;
};

// Registers the SQL function mavunt_contains_ci(text, needle): 1 when text contains needle,
// ignoring case by Unicode case folding; '%' and '_' are plain characters. NULL text gives 0.
// Also registers the tokenizer of substring indexes (db/engine/substring_tokenizer.h).
void registerSqlFunctions(sqlite3* db);

} // namespace mavunt::db
