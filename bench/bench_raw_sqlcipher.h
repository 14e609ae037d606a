#pragma once

// The baselines of the database benchmarks: plain SQLCipher connections, keyed and configured as
// the engine's are, with the schema's tables, used the way a program that knows its statements
// would (each prepared once and kept).

#include "db/engine/connection.h"
#include "db/engine/database.h"
#include "db/engine/ddl.h"
#include "db/schema/schema.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace mavunt::bench {

inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "benchmark setup failed: %s\n", what);
        std::abort();
    }
}

// Opens (or creates) the file with the raw key, the engine's pragmas and, with `createTables`,
// the schema's tables.
inline sqlite3* openRawSqlcipher(const QString& path, const QByteArray& rawKey,
                                 bool createTables = true) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                          nullptr) == SQLITE_OK,
          "open");
    const QByteArray key = "PRAGMA key = \"x'" + rawKey.toHex() + "'\";";
    check(sqlite3_exec(db, key.constData(), nullptr, nullptr, nullptr) == SQLITE_OK, "key");
    check(sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) ==
              SQLITE_OK,
          "first read");
    for (const char* pragma : db::Connection::kConnectionPragmas)
        check(sqlite3_exec(db, pragma, nullptr, nullptr, nullptr) == SQLITE_OK, "pragmas");
    // The schema's substring indexes name the engine's tokenizer, and its queries its functions.
    db::registerSqlFunctions(db);
    if (createTables) {
        for (const QString& sql : db::ddl::createStatements(db::mavuntSchema()))
            check(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) ==
                      SQLITE_OK,
                  "ddl");
    }
    return db;
}

inline sqlite3_stmt* prepareRaw(sqlite3* db, const QString& sql) {
    sqlite3_stmt* stmt = nullptr;
    check(sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK,
          "prepare");
    return stmt;
}

// Steps a prepared statement that yields no rows and makes it ready again.
inline void runRaw(sqlite3_stmt* stmt, const char* what) {
    check(sqlite3_step(stmt) == SQLITE_DONE, what);
    sqlite3_reset(stmt);
}

// Binds a text as the engine does: UTF-8 made from the object's string.
inline void bindRawText(sqlite3_stmt* stmt, int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// "INSERT INTO <class> (<every column>) VALUES (?, ...)".
inline QString rawInsertSql(const db::ClassDescriptor& cls) {
    QStringList quoted;
    for (const QString& column : db::ddl::columnNames(cls))
        quoted.append(db::ddl::quoted(column));
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(db::ddl::quoted(cls.name), quoted.join(QLatin1Char(',')),
             QStringList(quoted.size(), QStringLiteral("?")).join(QLatin1Char(',')));
}

} // namespace mavunt::bench
