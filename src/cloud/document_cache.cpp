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

core::Result<std::unique_ptr<DocumentCache>>
DocumentCache::open(const QString& path, const QByteArray& key, const core::Clock& clock) {
    auto db = db::Connection::open(path, key);
    if (!db)
        return db.error();
    if (auto status = (*db)->exec(QString::fromLatin1(kSchema)); !status)
        return status.error();
    return std::unique_ptr<DocumentCache>(new DocumentCache(std::move(*db), clock));
}

void DocumentCache::write(const QString& sql, const std::vector<db::SqlValue>& args) {
    if (auto status = m_db->run(sql, args); !status)
        core::logger.warning(QStringLiteral("[CloudCache] write failed: ") +
                             status.error().toString());
}

void DocumentCache::put(const QString& database, const StoredDocument& document) {
    const QByteArray fields =
        QByteArray::fromStdString(toProtoMap(document.fields).SerializeAsString());
    const qint64 now = m_clock.nowMicros();
    const auto updated = m_db->run(
        QStringLiteral("UPDATE cached_documents SET present = 1, fields = ?3, create_time = ?4, "
                       "update_time = ?5, read_time = ?6 WHERE db = ?1 AND path = ?2"),
        {database, document.path, db::SqlValue::blob(fields), document.createMicros,
         document.updateMicros, now});
    if (!updated) {
        core::logger.warning(QStringLiteral("[CloudCache] write failed: ") +
                             updated.error().toString());
        return;
    }
    if (m_db->changes() > 0)
        return;
    write(QStringLiteral("INSERT INTO cached_documents (db, path, parent, collection_id, present, "
                         "fields, create_time, update_time, read_time) "
                         "VALUES (?1, ?2, ?3, ?4, 1, ?5, ?6, ?7, ?8)"),
          {database, document.path, parentOf(document.path), collectionOf(document.path),
           db::SqlValue::blob(fields), document.createMicros, document.updateMicros, now});
}

void DocumentCache::putMissing(const QString& database, const QString& path) {
    forget(database, path);
    write(QStringLiteral("INSERT INTO cached_documents (db, path, parent, collection_id, present, "
                         "fields, create_time, update_time, read_time) "
                         "VALUES (?1, ?2, ?3, ?4, 0, NULL, 0, 0, ?5)"),
          {database, path, parentOf(path), collectionOf(path), m_clock.nowMicros()});
}

void DocumentCache::forget(const QString& database, const QString& path) {
    write(QStringLiteral("DELETE FROM cached_documents WHERE db = ?1 AND path = ?2"),
          {database, path});
}

std::optional<DocumentCache::Entry> DocumentCache::lookup(const QString& database,
                                                          const QString& path) {
    const std::vector<db::SqlValue> args{database, path};
    auto statement =
        m_db->prepare(QStringLiteral("SELECT present, fields, create_time, update_time FROM "
                                     "cached_documents WHERE db = ?1 AND path = ?2"));
    if (!statement || !statement->bindAll(args) || statement->step() != db::Statement::Step::Row)
        return std::nullopt;
    Entry entry;
    entry.exists = statement->int64(0) != 0;
    entry.document.path = path;
    if (entry.exists) {
        MapValue map;
        const QByteArray bytes = statement->bytes(1);
        map.ParseFromArray(bytes.constData(), int(bytes.size()));
        entry.document.fields = fromProtoMap(map);
        entry.document.createMicros = statement->int64(2);
        entry.document.updateMicros = statement->int64(3);
    }
    return entry;
}

QList<StoredDocument> DocumentCache::candidates(const QString& database,
                                                const QueryDescription& query) {
    const QString sql =
        query.allDescendants
            ? QStringLiteral("SELECT path, fields, create_time, update_time FROM cached_documents "
                             "WHERE db = ?1 AND collection_id = ?2 AND present = 1")
            : QStringLiteral("SELECT path, fields, create_time, update_time FROM cached_documents "
                             "WHERE db = ?1 AND parent = ?2 AND present = 1");
    const std::vector<db::SqlValue> args{database, query.allDescendants ? query.collectionId
                                                                        : query.describe()};
    QList<StoredDocument> out;
    auto statement = m_db->prepare(sql);
    if (!statement || !statement->bindAll(args))
        return out;
    while (statement->step() == db::Statement::Step::Row) {
        MapValue map;
        const QByteArray bytes = statement->bytes(1);
        map.ParseFromArray(bytes.constData(), int(bytes.size()));
        out.append(StoredDocument{statement->text(0), fromProtoMap(map), statement->int64(2),
                                  statement->int64(3)});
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
