/*
 * Opens an encrypted SQLite file, creates or checks its tables against a schema, runs write
 * transactions on it and tells live results what the commits changed. Opening validates the
 * schema, keys a connection and prepares the tables before a Database object exists, so a failed
 * step leaves only an error. A write goes from transaction() through the body to COMMIT; its
 * changes then gather in m_pending until a queued call refreshes the live results they touch.
 * m_inTransaction and m_closeRequested let a body call close() without losing the store it is
 * still using.
 */
#include "db/engine/database.h"

#include "core/error_code.h"
#include "core/logger.h"
#include "db/engine/ddl.h"

#include <QFile>
#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <utility>

namespace mavunt::db {

using core::Error;
using core::Status;

namespace {

constexpr QLatin1StringView kTag{"[DB]"};

// Gives the first column of the first row. A statement that yields no row counts as a failure too,
// so callers need not tell an empty result from an SQL error.
core::Result<qint64> readInteger(Connection& conn, const QString& sql) {
    auto stmt = conn.prepare(sql, false);
    if (!stmt || stmt->step() != Statement::Step::Row)
        return Error::make(core::errc::kSqlFailed, conn.errorText());
    return stmt->int64(0);
}

} // namespace

// The store is built from *m_conn and m_schema, the members and not the moved-from parameters, so
// both must stay declared before m_store in the class.
Database::Database(QString path, QByteArray rawKey, Schema schema, std::unique_ptr<Connection> conn,
                   QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_rawKey(std::move(rawKey)),
      m_schema(std::move(schema)), m_conn(std::move(conn)),
      m_store(std::make_unique<ObjectStore>(*m_conn, m_schema)) {}

core::Result<std::unique_ptr<Connection>> Database::openReader() const {
    if (!m_conn)
        return Error::make(core::errc::kDatabaseClosed, QStringLiteral("the database is closed"));
    return Connection::open(m_path, m_rawKey);
}

Database::~Database() {
    // Live results that outlive the database keep their rows and stop following.
    for (LiveResultsBase* live : std::as_const(m_live))
        live->m_db = nullptr;
    m_live.clear();
    close();
    m_rawKey.fill('\0');
}

core::Result<std::unique_ptr<Database>> Database::open(const QString& path,
                                                       const QByteArray& rawKey,
                                                       const Schema& schema, QObject* parent) {
    // A schema that is not valid is turned down before the file is opened or created.
    if (auto status = schema.validate(); !status)
        return status.error();
    auto conn = Connection::open(path, rawKey);
    if (!conn)
        return conn.error();
    if (auto status = prepareSchema(*conn.value(), schema); !status)
        return status.error();
    // The constructor is private, which std::make_unique cannot reach.
    std::unique_ptr<Database> db(
        new Database(path, rawKey, schema, std::move(conn.value()), parent));
    return core::Result<std::unique_ptr<Database>>(std::move(db));
}

Status Database::quickCheck(const QString& path, const QByteArray& rawKey) {
    auto conn = Connection::open(path, rawKey);
    if (!conn)
        return conn.error();
    // The argument caps the report at 20 problems. An intact file gives exactly one row, "ok".
    auto stmt = (*conn)->prepare(QStringLiteral("PRAGMA quick_check(20)"), false);
    if (!stmt)
        return Error::make(core::errc::kDamaged, (*conn)->errorText());
    QStringList problems;
    Statement::Step step;
    while ((step = stmt->step()) == Statement::Step::Row)
        problems.append(stmt->text(0));
    // A step that fails ends the loop like the last row does, so its error is added here; rows
    // read before it, even an "ok", then no longer pass the comparison below.
    if (step == Statement::Step::Error)
        problems.append((*conn)->errorText());
    if (problems == QStringList{QStringLiteral("ok")})
        return {};
    return Error::make(core::errc::kDamaged, problems.join(QStringLiteral("; ")));
}

// Everything from the table creation to the version stamp happens in one transaction, so a file
// that is refused or fails halfway keeps the tables and version it had.
Status Database::prepareSchema(Connection& conn, const Schema& schema) {
    const auto version = readInteger(conn, QStringLiteral("PRAGMA user_version"));
    const auto tables = readInteger(
        conn, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table'"));
    if (!version)
        return version.error();
    if (!tables)
        return tables.error();
    // Both conditions count: a file at version 0 that already holds 3 tables is not fresh, and
    // against a schema of version 2 it is refused instead of being stamped.
    const bool fresh = *version == 0 && *tables == 0;
    if (!fresh && *version != schema.version)
        return Error::make(core::errc::kSchemaMismatch,
                           QStringLiteral("the file has schema version %1, expected %2")
                               .arg(*version)
                               .arg(schema.version));

    // IMMEDIATE takes the write lock now, so a file locked by another writer fails here and not in
    // the middle of the DDL.
    if (auto status = conn.exec(QStringLiteral("BEGIN IMMEDIATE")); !status)
        return status;
    // SQLite ends the transaction by itself on some errors, hence the check before ROLLBACK. The
    // status is built by the caller first, because the ROLLBACK would replace the connection's
    // error text.
    const auto rollbackWith = [&conn](Status status) {
        if (conn.inTransaction())
            (void)conn.exec(QStringLiteral("ROLLBACK"));
        return status;
    };
    // A substring index added to a file that has rows already is filled from them once.
    QStringList newIndexes;
    // This has to run before the CREATE statements: they use IF NOT EXISTS, and afterwards a new
    // index table could not be told from an old one.
    for (const ClassDescriptor* cls : schema.classes) {
        const QString name = ddl::substringTableName(*cls);
        if (name.isEmpty() || fresh)
            continue;
        auto stmt = conn.prepare(
            QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1"),
            false);
        if (!stmt || !stmt->bindAll({SqlValue(name)}) || stmt->step() != Statement::Step::Row)
            return rollbackWith(Error::make(core::errc::kSqlFailed, conn.errorText()));
        if (stmt->int64(0) == 0)
            newIndexes.append(name);
    }
    for (const QString& sql : ddl::createStatements(schema)) {
        if (auto status = conn.exec(sql); !status)
            return rollbackWith(status);
    }
    // The triggers only index rows written from now on. The 'rebuild' command makes FTS4 read the
    // existing rows from the content table.
    for (const QString& name : std::as_const(newIndexes)) {
        if (auto status = conn.exec(
                QStringLiteral("INSERT INTO %1(%1) VALUES ('rebuild')").arg(ddl::quoted(name)));
            !status)
            return rollbackWith(status);
    }
    // IF NOT EXISTS leaves an existing table as it is, whatever its columns, so the names are
    // compared here, order included. Column types are not looked at.
    for (const ClassDescriptor* cls : schema.classes) {
        if (cls->isEmbedded())
            continue;
        auto stmt = conn.prepare(
            QStringLiteral("PRAGMA table_info(%1)").arg(ddl::quoted(cls->name)), false);
        // Column 1 of table_info is the column's name. A failed prepare or step leaves the list
        // short, which ends as a mismatch.
        QStringList columns;
        while (stmt && stmt->step() == Statement::Step::Row)
            columns.append(stmt->text(1));
        if (columns != ddl::columnNames(*cls))
            return rollbackWith(Error::make(
                core::errc::kSchemaMismatch,
                QStringLiteral("the table of %1 does not match its class").arg(cls->name)));
    }
    if (fresh) {
        if (auto status = conn.exec(QStringLiteral("PRAGMA user_version = %1").arg(schema.version));
            !status)
            return rollbackWith(status);
    }
    if (auto status = conn.exec(QStringLiteral("COMMIT")); !status)
        return rollbackWith(status);
    return {};
}

Status Database::removeFiles(const QString& path) {
    QStringList failed;
    // The empty suffix stands for the database file itself. A file that cannot be removed does not
    // stop the others from being tried, and the error lists each failure.
    for (const QString& suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
        QFile file(path + suffix);
        if (file.exists() && !file.remove())
            failed.append(file.fileName() + QStringLiteral(": ") + file.errorString());
    }
    if (!failed.isEmpty())
        return Error::make(core::errc::kRemoveFailed, failed.join(QStringLiteral("; ")));
    return {};
}

// A second call returns at once, so closed() is emitted a single time. It comes last, when
// isOpen() is already false for the slots.
void Database::close() {
    if (!m_conn)
        return;
    if (m_inTransaction) {
        // The body still holds the store; let it finish first.
        m_closeRequested = true;
        return;
    }
    // Closing with a transaction open rolls it back.
    m_store.reset();
    // The store works on this connection, so it goes first. A delivery still queued finds no
    // connection and does nothing.
    m_conn.reset();
    m_pending.clear();
    emit closed();
}

Status Database::transaction(const std::function<void(WriteTxn&)>& body) {
    if (!m_conn)
        return Error::make(core::errc::kDatabaseClosed, QStringLiteral("the database is not open"));
    if (m_inTransaction)
        return Error::make(core::errc::kNestedTransaction,
                           QStringLiteral("a write transaction is already running"));
    // The transaction's own statements are kept prepared, like the writes between them.
    if (auto status = m_conn->run(QStringLiteral("BEGIN IMMEDIATE"), {}); !status)
        return status;

    m_inTransaction = true;
    WriteTxn txn(*m_store);
    // No exception may leave this function: the flag would stay set, and later calls would be
    // refused as nested while the SQL transaction stayed open.
    try {
        body(txn);
    } catch (const std::exception& e) {
        txn.fail(Error::make(core::errc::kTransactionBodyThrew, QString::fromUtf8(e.what())));
    } catch (...) {
        txn.fail(
            Error::make(core::errc::kTransactionBodyThrew, QStringLiteral("unknown exception")));
    }
    // Cleared before the close below, which would otherwise only be put off again.
    m_inTransaction = false;

    // A requested close wins over the body's outcome: even a body that succeeded is rolled back
    // and reported as closed.
    if (std::exchange(m_closeRequested, false)) {
        rollback();
        close();
        return Error::make(core::errc::kDatabaseClosed,
                           QStringLiteral("the database was closed during the transaction"));
    }
    if (txn.failed()) {
        rollback();
        core::logger.warning(kTag + QStringLiteral(" Write transaction rolled back"),
                             txn.error()->toString());
        return *txn.error();
    }
    // A COMMIT that fails can leave the transaction open, and the next BEGIN would then fail; the
    // rollback ends it. The status already holds its error by then.
    if (auto status = m_conn->run(QStringLiteral("COMMIT"), {}); !status) {
        rollback();
        core::logger.error(kTag + QStringLiteral(" Failed to commit a write transaction"),
                           status.error().toString());
        return status;
    }
    noteCommitted(txn.takeChanges());
    return {};
}

void Database::rollback() {
    if (m_conn && m_conn->inTransaction())
        (void)m_conn->exec(QStringLiteral("ROLLBACK"));
}

void Database::logClosedRead(const ClassDescriptor& cls) const {
    core::logger.error(kTag +
                       QStringLiteral(" Read of %1 while the database is closed").arg(cls.name));
}

// Walks the links with a work list. The set of names seen ends cycles: with A linking to B and B
// back to A, the second A is skipped and the result is {A, B}.
QSet<QString> Database::dependenciesOf(const ClassDescriptor& cls) const {
    QSet<QString> out;
    QList<const ClassDescriptor*> pending{&cls};
    while (!pending.isEmpty()) {
        const ClassDescriptor* next = pending.takeLast();
        if (out.contains(next->name))
            continue;
        out.insert(next->name);
        for (const PropertyDescriptor& p : next->properties) {
            if (p.isLink())
                pending.append(&p.target());
        }
    }
    return out;
}

void Database::noteCommitted(ChangeSet changes) {
    // A live result made after this commit reads it when it is made: with none now, there is
    // no one to tell.
    if (changes.isEmpty() || m_live.isEmpty())
        return;
    if (m_pending.isEmpty())
        m_pending = std::move(changes);
    else
        m_pending.merge(changes);
    // Commits made before the event loop turns share one delivery: three in a row merge into one
    // change set, and each live result concerned is refreshed once.
    if (m_deliveryScheduled)
        return;
    m_deliveryScheduled = true;
    // Queued, so that no refresh runs inside the caller's write. With this object as context, Qt
    // drops the call if the database is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { deliverChanges(); }, Qt::QueuedConnection);
}

void Database::deliverChanges() {
    // The flag and the pending set are reset before any slot runs, so a write made by a slot
    // starts a new set and a new delivery.
    m_deliveryScheduled = false;
    const ChangeSet changes = std::exchange(m_pending, {});
    if (!m_conn || changes.isEmpty())
        return;
    // A slot may create or destroy live results, or write again (which schedules the next turn).
    QList<QPointer<LiveResultsBase>> targets;
    for (LiveResultsBase* live : std::as_const(m_live)) {
        if (changes.touchesAny(live->dependencies()))
            targets.append(live);
    }
    for (const QPointer<LiveResultsBase>& live : std::as_const(targets)) {
        // An earlier refresh in this loop may have deleted this result, closed the database or
        // detached the result, so all three are checked again each time.
        if (live && m_conn && m_live.contains(live.data()))
            live->refresh(&changes);
    }
}

void Database::attach(LiveResultsBase* live) {
    m_live.append(live);
}

void Database::detach(LiveResultsBase* live) {
    m_live.removeAll(live);
}

} // namespace mavunt::db
