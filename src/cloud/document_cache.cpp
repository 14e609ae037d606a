#include "cloud/document_cache.h"

#include "cloud/doc_value_proto.h"
#include "core/clock.h"
#include "core/logger.h"

namespace mavunt::cloud {

namespace {

constexpr const char* kSchema = R"(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = OFF;
CREATE TABLE IF NOT EXISTS cached_documents (
    db TEXT NOT NULL,
    path TEXT NOT NULL,
    parent TEXT NOT NULL,
    collection_id TEXT NOT NULL,
    present INTEGER NOT NULL,
    fields BLOB,
    create_time INTEGER NOT NULL,
    update_time INTEGER NOT NULL,
    read_time INTEGER NOT NULL,
    PRIMARY KEY (db, path)
);
CREATE INDEX IF NOT EXISTS cached_by_parent ON cached_documents (db, parent);
CREATE INDEX IF NOT EXISTS cached_by_group ON cached_documents (db, collection_id);
)";

QString parentOf(const QString& path) {
    return path.section(QLatin1Char('/'), 0, -2);
}

QString collectionOf(const QString& path) {
    return path.section(QLatin1Char('/'), -2, -2);
}

} // namespace

core::Result<std::unique_ptr<DocumentCache>> DocumentCache::open(const QString& path,
                                                                 const QByteArray& key) {
    auto db = SqliteDb::open(path, key);
    if (!db)
        return db.error();
    if (auto status = (*db)->exec(QString::fromLatin1(kSchema)); !status)
        return status.error();
    return std::unique_ptr<DocumentCache>(new DocumentCache(std::move(*db)));
}

void DocumentCache::put(const QString& database, const StoredDocument& document) {
    const QByteArray fields =
        QByteArray::fromStdString(toProtoMap(document.fields).SerializeAsString());
    auto update = m_db->prepare(QStringLiteral(
        "UPDATE cached_documents SET present = 1, fields = ?3, create_time = ?4, update_time = ?5, "
        "read_time = ?6 WHERE db = ?1 AND path = ?2"));
    update.bind(1, database)
        .bind(2, document.path)
        .bindBlob(3, fields)
        .bind(4, document.createMicros)
        .bind(5, document.updateMicros)
        .bind(6, core::Clock::nowMicros());
    if (auto status = update.run(); !status) {
        core::logger.warning(QStringLiteral("[CloudCache] write failed: ") +
                             status.error().toString());
        return;
    }
    if (m_db->changes() > 0)
        return;
    auto insert = m_db->prepare(
        QStringLiteral("INSERT INTO cached_documents (db, path, parent, collection_id, present, "
                       "fields, create_time, "
                       "update_time, read_time) VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6, ?7, ?8)"));
    insert.bind(1, database)
        .bind(2, document.path)
        .bind(3, parentOf(document.path))
        .bind(4, collectionOf(document.path))
        .bindBlob(5, fields)
        .bind(6, document.createMicros)
        .bind(7, document.updateMicros)
        .bind(8, core::Clock::nowMicros());
    if (auto status = insert.run(); !status)
        core::logger.warning(QStringLiteral("[CloudCache] write failed: ") +
                             status.error().toString());
}

void DocumentCache::putMissing(const QString& database, const QString& path) {
    forget(database, path);
    auto insert = m_db->prepare(
        QStringLiteral("INSERT INTO cached_documents (db, path, parent, collection_id, present, "
                       "fields, create_time, "
                       "update_time, read_time) VALUES (?1, ?2, ?3, ?4, 0, NULL, 0, 0, ?5)"));
    insert.bind(1, database)
        .bind(2, path)
        .bind(3, parentOf(path))
        .bind(4, collectionOf(path))
        .bind(5, core::Clock::nowMicros());
    if (auto status = insert.run(); !status)
        core::logger.warning(QStringLiteral("[CloudCache] write failed: ") +
                             status.error().toString());
}

void DocumentCache::forget(const QString& database, const QString& path) {
    auto statement =
        m_db->prepare(QStringLiteral("DELETE FROM cached_documents WHERE db = ?1 AND path = ?2"));
    if (auto status = statement.bind(1, database).bind(2, path).run(); !status)
        core::logger.warning(QStringLiteral("[CloudCache] write failed: ") +
                             status.error().toString());
}

std::optional<DocumentCache::Entry> DocumentCache::lookup(const QString& database,
                                                          const QString& path) {
    auto statement =
        m_db->prepare(QStringLiteral("SELECT present, fields, create_time, update_time FROM "
                                     "cached_documents WHERE db = ?1 AND path = ?2"));
    statement.bind(1, database).bind(2, path);
    if (!statement.next())
        return std::nullopt;
    Entry entry;
    entry.exists = statement.int64(0) != 0;
    entry.document.path = path;
    if (entry.exists) {
        MapValue map;
        const QByteArray bytes = statement.blob(1);
        map.ParseFromArray(bytes.constData(), int(bytes.size()));
        entry.document.fields = fromProtoMap(map);
        entry.document.createMicros = statement.int64(2);
        entry.document.updateMicros = statement.int64(3);
    }
    return entry;
}

QList<StoredDocument> DocumentCache::candidates(const QString& database,
                                                const QueryDescription& query) {
    SqliteDb::Statement statement;
    if (query.allDescendants) {
        statement = m_db->prepare(
            QStringLiteral("SELECT path, fields, create_time, update_time FROM cached_documents "
                           "WHERE db = ?1 AND collection_id = ?2 AND present = 1"));
        statement.bind(1, database).bind(2, query.collectionId);
    } else {
        statement = m_db->prepare(
            QStringLiteral("SELECT path, fields, create_time, update_time FROM cached_documents "
                           "WHERE db = ?1 AND parent = ?2 AND present = 1"));
        statement.bind(1, database).bind(2, query.describe());
    }
    QList<StoredDocument> out;
    while (statement.next()) {
        MapValue map;
        const QByteArray bytes = statement.blob(1);
        map.ParseFromArray(bytes.constData(), int(bytes.size()));
        out.append(StoredDocument{statement.text(0), fromProtoMap(map), statement.int64(2),
                                  statement.int64(3)});
    }
    return out;
}

void DocumentCache::begin() {
    if (m_depth++ == 0)
        (void)m_db->exec(QStringLiteral("BEGIN;"));
}

void DocumentCache::commit() {
    if (m_depth > 0 && --m_depth == 0)
        (void)m_db->exec(QStringLiteral("COMMIT;"));
}

} // namespace mavunt::cloud
