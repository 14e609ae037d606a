#include "db/engine/connection.h"

#include "core/error_code.h"
#include "core/private_files.h"
#include "db/engine/substring_tokenizer.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <QFile>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace mavunt::db {

void Connection::releaseThreadState() {
    OPENSSL_thread_stop();
}

using core::Error;
using core::Status;

namespace {

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Code that leaves the upper halves of the 256-bit registers in use (a lookup in one of Qt's hash
// tables of strings does) slows every SSE instruction after it until something clears them.
// SQLite's row loop is such code: a scan after a lookup, or one that fills a set as it goes, ran
// at half its speed. Clearing them with each row costs a cycle.
__attribute__((target("avx"))) void clearUpperHalvesAvx() {
    _mm256_zeroupper();
}

void clearUpperVectorHalves() {
    static const bool avx = (__builtin_cpu_init(), __builtin_cpu_supports("avx"));
    if (avx)
        clearUpperHalvesAvx();
}
#else
void clearUpperVectorHalves() {}
#endif

// The term of one query, folded once. Most texts and terms are ASCII: those are compared byte by
// byte, without a string made of each row's text.
struct FoldedNeedle {
    QString folded;
    QByteArray ascii; // the folded term, when it is ASCII
    bool isAscii = false;
};

void foldedNeedleFree(void* p) {
    delete static_cast<FoldedNeedle*>(p);
}

bool isAscii(const unsigned char* text, int size) {
    for (int i = 0; i < size; ++i) {
        if (text[i] & 0x80)
            return false;
    }
    return true;
}

unsigned char foldAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

// Whether the ASCII `text` holds the folded ASCII `needle`. Case folding changes only A to Z in
// ASCII, so this is what folding the text would give.
bool containsFoldedAscii(const unsigned char* text, int size, const QByteArray& needle) {
    const int n = int(needle.size());
    const auto* folded = reinterpret_cast<const unsigned char*>(needle.constData());
    for (int start = 0; start + n <= size; ++start) {
        int i = 0;
        while (i < n && foldAscii(text[start + i]) == folded[i])
            ++i;
        if (i == n)
            return true;
    }
    return false;
}

void containsCi(sqlite3_context* ctx, int, sqlite3_value** argv) {
    clearUpperVectorHalves();
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    // The needle is the same for every row of one query: fold it once.
    auto* needle = static_cast<FoldedNeedle*>(sqlite3_get_auxdata(ctx, 1));
    if (!needle) {
        const auto* raw = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
        auto* made = new FoldedNeedle;
        made->folded = QString::fromUtf8(raw, sqlite3_value_bytes(argv[1])).toCaseFolded();
        made->isAscii = std::all_of(made->folded.cbegin(), made->folded.cend(),
                                    [](QChar c) { return c.unicode() < 0x80; });
        if (made->isAscii)
            made->ascii = made->folded.toLatin1();
        sqlite3_set_auxdata(ctx, 1, made, foldedNeedleFree);
        needle = static_cast<FoldedNeedle*>(sqlite3_get_auxdata(ctx, 1));
        if (!needle) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
    }
    const auto* text = sqlite3_value_text(argv[0]);
    const int size = sqlite3_value_bytes(argv[0]);
    // Some other letters fold to ASCII ones (the Kelvin sign to k): only an ASCII text takes the
    // short way.
    if (needle->isAscii && isAscii(text, size)) {
        sqlite3_result_int(ctx, containsFoldedAscii(text, size, needle->ascii) ? 1 : 0);
        return;
    }
    const QString hay = QString::fromUtf8(reinterpret_cast<const char*>(text), size).toCaseFolded();
    sqlite3_result_int(ctx, hay.contains(needle->folded) ? 1 : 0);
}

QString sqliteError(sqlite3* db) {
    return QString::fromUtf8(sqlite3_errmsg(db));
}

} // namespace

const char* const Connection::kConnectionPragmas[4] = {
    "PRAGMA foreign_keys = ON;",
    // Fewer syncs per commit; a commit survives an application crash, and a power loss can
    // lose only the latest commits, never the file.
    "PRAGMA journal_mode = WAL;",
    "PRAGMA synchronous = NORMAL;",
    // Every page read from disk is decrypted and authenticated; keeping the decrypted pages
    // (up to 32 MiB) lets live results re-run without doing that again.
    "PRAGMA cache_size = -32768;",
};

void registerSqlFunctions(sqlite3* db) {
    sqlite3_create_function_v2(db, "mavunt_contains_ci", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                               nullptr, containsCi, nullptr, nullptr, nullptr);
    registerSubstringTokenizer(db);
}

Connection::Connection(sqlite3* db) : m_db(db) {}

void Connection::interrupt() {
    sqlite3_interrupt(m_db);
}

Connection::~Connection() {
    for (const Cached& cached : std::as_const(m_cache))
        delete cached.stmt;
    m_cache.clear();
    sqlite3_close_v2(m_db);
}

namespace {

// A database holds what its user said and wrote, so its file is the owner's alone whatever the
// umask: made 0600 before SQLite opens it (SQLite gives its journal, WAL and shared-memory files
// the database file's mode), and narrowed when an earlier run left it, or those files, wider.
Status keepOwnerOnly(const QString& path) {
    if (path.isEmpty() || path == QLatin1String(":memory:") ||
        path.startsWith(QLatin1String("file:")))
        return {};
    const core::Result<int> fd = core::openOwnerOnly(path, O_RDONLY | O_CREAT);
    if (!fd)
        return fd.error();
    ::close(*fd);
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        // One that cannot be narrowed does not stop the open: the database file itself is 0600.
        (void)core::narrowIfPresent(path + QLatin1String(suffix));
    return {};
}

} // namespace

core::Result<std::unique_ptr<Connection>> Connection::open(const QString& path,
                                                           const QByteArray& rawKey) {
    if (rawKey.size() != kRawKeySize)
        return Error::make(core::errc::kInvalidKey,
                           QStringLiteral("the key must be %1 bytes").arg(kRawKeySize));
    return openFile(path, &rawKey);
}

core::Result<std::unique_ptr<Connection>> Connection::openUnencrypted(const QString& path) {
    return openFile(path, nullptr);
}

core::Result<std::unique_ptr<Connection>> Connection::openFile(const QString& path,
                                                               const QByteArray* rawKey) {
    sqlite3* db = nullptr;
    const QByteArray file = QFile::encodeName(path);
    if (const Status owned = keepOwnerOnly(path); !owned)
        return owned.error();
    const int rc =
        sqlite3_open_v2(file.constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<Connection> conn(new Connection(db));
    if (rc != SQLITE_OK)
        return Error::make(core::errc::kOpenFailed, sqliteError(db));
    // The program's own connections meet on one file (the start's integrity check, the search's
    // reader): a lock one of them holds for a moment, such as the checkpoint the last one to
    // close makes, is waited out rather than failing at once. A file another writer keeps locked
    // still fails, after this wait.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);

    if (rawKey) {
        // A raw key skips the passphrase derivation. The statement text holds the key, so it is
        // wiped as soon as SQLCipher has taken it.
        QByteArray pragma = "PRAGMA key = \"x'" + rawKey->toHex() + "'\";";
        const int keyRc = sqlite3_exec(db, pragma.constData(), nullptr, nullptr, nullptr);
        pragma.fill('\0');
        if (keyRc != SQLITE_OK)
            return Error::make(core::errc::kOpenFailed, sqliteError(db));
    }

    // SQLCipher only finds out whether the key fits when it reads the first page. Only a file
    // that is not readable with the key counts as such; a busy or locked one is a plain failure.
    const int readRc =
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    if (readRc == SQLITE_NOTADB || readRc == SQLITE_CORRUPT)
        return Error::make(core::errc::kNotADatabase,
                           QStringLiteral("wrong key or damaged file: ") + sqliteError(db));
    if (readRc != SQLITE_OK)
        return Error::make(core::errc::kOpenFailed, sqliteError(db));

    for (const char* sql : kConnectionPragmas) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            return Error::make(core::errc::kOpenFailed, sqliteError(db));
    }
    registerSqlFunctions(db);
    return conn;
}

Connection::Lease::Lease(Statement* cached, std::unique_ptr<Statement> owned)
    : m_stmt(owned ? owned.get() : cached), m_owned(std::move(owned)) {
    if (m_stmt)
        m_stmt->inUse = true;
}

Connection::Lease::Lease(Lease&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)), m_owned(std::move(other.m_owned)) {}

Connection::Lease::~Lease() {
    if (m_stmt) {
        m_stmt->reset();
        m_stmt->inUse = false;
    }
}

Connection::Lease Connection::prepare(const QString& sql, bool cache) {
    if (cache) {
        if (const auto it = m_cache.find(SqlKey{sql}); it != m_cache.end() && !it->stmt->inUse) {
            it->lastUse = ++m_uses;
            return Lease(it->stmt, nullptr);
        }
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(m_db, utf8.constData(), int(utf8.size()), &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return Lease();
    }
    auto stmt = std::make_unique<Statement>(m_db, raw, sql);
    if (cache && !m_cache.contains(SqlKey{sql})) {
        if (m_cache.size() >= kMaxCached)
            evictLeastRecentlyUsed();
        Statement* kept = stmt.release();
        m_cache.insert(SqlKey{sql}, Cached{kept, ++m_uses});
        return Lease(kept, nullptr);
    }
    return Lease(nullptr, std::move(stmt));
}

void Connection::evictLeastRecentlyUsed() {
    auto oldest = m_cache.end();
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (!it->stmt->inUse && (oldest == m_cache.end() || it->lastUse < oldest->lastUse))
            oldest = it;
    }
    if (oldest == m_cache.end())
        return; // every one is in use: the cache grows past its bound until they are back
    delete oldest->stmt;
    m_cache.erase(oldest);
}

Status Connection::exec(const QString& sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : sqliteError(m_db);
        sqlite3_free(message);
        return Error::make(core::errc::kSqlFailed, text);
    }
    return {};
}

Status Connection::run(const QString& sql, const std::vector<SqlValue>& args) {
    auto stmt = prepare(sql);
    if (!stmt || !stmt->bindAll(args))
        return Error::make(core::errc::kSqlFailed, errorText());
    Statement::Step step = Statement::Step::Row;
    while (step == Statement::Step::Row)
        step = stmt->step();
    if (step == Statement::Step::Error)
        return Error::make(core::errc::kSqlFailed, errorText());
    return {};
}

int Connection::changes() const {
    return sqlite3_changes(m_db);
}

bool Connection::inTransaction() const {
    return sqlite3_get_autocommit(m_db) == 0;
}

QString Connection::errorText() const {
    return sqliteError(m_db);
}

} // namespace mavunt::db
