/*
 * Keeps the backend's documents, object records, refresh tokens and id claims in one SQLite
 * database, reached through a single connection. BackendStore::open builds the schema, adds
 * columns an existing file lacks and prepares the indexes before it hands the store out. A
 * document write first asks the id claims whether its id or meeting was deleted, then changes the
 * row and the derived indexes inside one savepoint; an object write asks the same claims. Commit
 * times come from one rising counter held in the store. Reads mostly answer a failed statement as
 * if nothing was found, but the deletion check answers it as deleted.
 */
#include "backend_store.h"

#include "cloud/doc_value_proto.h"
#include "cloud/values.pb.h"
#include "core/clock.h"
#include "core/error_code.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace mavunt::backend {

namespace {

// Deleted rows are overwritten with zeros, not only unlinked, so that what a user deleted is not
// left readable in the file's free space; eraseLeftovers then empties the WAL of its older copies.
constexpr const char* kSchema = R"(
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
PRAGMA secure_delete = ON;
CREATE TABLE IF NOT EXISTS documents (
    db TEXT NOT NULL,
    path TEXT NOT NULL,
    parent TEXT NOT NULL,
    collection_id TEXT NOT NULL,
    fields BLOB NOT NULL,
    create_time INTEGER NOT NULL,
    update_time INTEGER NOT NULL,
    PRIMARY KEY (db, path)
);
CREATE INDEX IF NOT EXISTS documents_by_parent ON documents (db, parent);
CREATE INDEX IF NOT EXISTS documents_by_group ON documents (db, collection_id);
CREATE INDEX IF NOT EXISTS documents_by_path ON documents (path);
CREATE TABLE IF NOT EXISTS objects (
    bucket TEXT NOT NULL,
    path TEXT NOT NULL,
    size INTEGER NOT NULL,
    content_type TEXT NOT NULL,
    custom_metadata TEXT NOT NULL,
    download_token TEXT NOT NULL,
    blob TEXT NOT NULL,
    created INTEGER NOT NULL,
    updated INTEGER NOT NULL,
    PRIMARY KEY (bucket, path)
);
CREATE TABLE IF NOT EXISTS refresh_tokens (
    token_hash BLOB PRIMARY KEY,
    uid TEXT NOT NULL,
    email TEXT NOT NULL,
    created INTEGER NOT NULL,
    revoked INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS id_claims (
    meeting TEXT NOT NULL,
    id TEXT NOT NULL,
    owner TEXT NOT NULL,
    created INTEGER NOT NULL,
    deleted INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (meeting, id)
);
CREATE INDEX IF NOT EXISTS id_claims_by_owner ON id_claims (owner);
)";

// These bytes are both what the fields column holds and what documentFootprint measures, so a
// change of encoding changes stored rows and counted sizes together.
QByteArray encodeFields(const core::DocMap& fields) {
    return QByteArray::fromStdString(cloud::toProtoMap(fields).SerializeAsString());
}

core::DocMap decodeFields(const QByteArray& bytes) {
    cloud::MapValue map;
    map.ParseFromArray(bytes.constData(), int(bytes.size()));
    return cloud::fromProtoMap(map);
}

// The text is stored as it stands and its UTF-8 length is counted by objectFootprint, while
// bytesHeldBy counts the stored column. Both sides agree only as long as this one function makes
// the text: {"a":"b"} is 9 bytes, and an empty map is still the 2 bytes of {}.
QString metadataToJson(const QMap<QString, QString>& metadata) {
    QJsonObject object;
    for (auto it = metadata.constBegin(); it != metadata.constEnd(); ++it)
        object.insert(it.key(), it.value());
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Text that is no JSON object gives an empty map, and a value that is no string comes out as an
// empty string.
QMap<QString, QString> metadataFromJson(const QString& json) {
    QMap<QString, QString> out;
    const QJsonObject object = QJsonDocument::fromJson(json.toUtf8()).object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it)
        out.insert(it.key(), it.value().toString());
    return out;
}

// An empty id means the write belongs to the meeting itself. With an id, idDeleted matches either
// the id's own mark or the meeting's without telling which, so the message names both.
core::Error deletedIdError(const ForId& forId) {
    return core::Error::make(BackendStore::kDeletedId,
                             forId.id.isEmpty()
                                 ? QStringLiteral("the meeting was deleted")
                                 : QStringLiteral("the message was deleted or its meeting"));
}

// A data folder of an older run gets the column it lacks (objects' uploaders, claims' deleted
// marks), at its default for the rows it holds.
core::Status addColumn(db::Connection& db, const QString& table, const QString& column,
                       const QString& declaration) {
    {
        // Names cannot be bound as parameters here, so they are put into the SQL text; the callers
        // in open pass literals. The enclosing block ends this statement before the ALTER below
        // changes the table it describes.
        auto columns = db.prepare(QStringLiteral("PRAGMA table_info(%1)").arg(table), false);
        if (!columns)
            return core::Error::make(core::errc::kInternal, db.errorText());
        while (columns->step() == db::Statement::Step::Row) {
            // Its rows: column number, name, type, ...
            if (columns->text(1) == column)
                return {};
        }
    }
    // SQLite adds a NOT NULL column only with a default that is not null, so a declaration passed
    // in here needs its DEFAULT part.
    return db.exec(
        QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, column, declaration));
}

} // namespace

// The order matters: tables first, then the added columns, then what relies on those columns. Each
// step can be repeated on a file that already has it, so the same path serves a new database and
// an existing one.
core::Result<std::unique_ptr<BackendStore>> BackendStore::open(const QString& path) {
    auto db = db::Connection::openUnencrypted(path);
    if (!db)
        return db.error();
    if (auto status = (*db)->exec(QString::fromLatin1(kSchema)); !status)
        return status.error();
    // The schema's objects table has no uploader column, so a new database gets it here too, not
    // only an older one.
    if (auto status = addColumn(**db, QStringLiteral("objects"), QStringLiteral("uploader"),
                                QStringLiteral("TEXT NOT NULL DEFAULT ''"));
        !status)
        return status.error();
    if (auto status = addColumn(**db, QStringLiteral("id_claims"), QStringLiteral("deleted"),
                                QStringLiteral("INTEGER NOT NULL DEFAULT 0"));
        !status)
        return status.error();
    // Kept out of kSchema because the uploader column exists only after addColumn has run; an
    // index on it there would fail with an unknown column.
    if (auto status = (*db)->exec(
            QStringLiteral("CREATE INDEX IF NOT EXISTS objects_by_uploader ON objects (uploader)"));
        !status)
        return status.error();
    std::unique_ptr<BackendStore> store(new BackendStore(std::move(*db)));
    // If this fails, the store is destroyed on return and the caller gets only the error, never a
    // store without its indexes.
    if (auto status = store->prepareIndexes(); !status)
        return status.error();
    return store;
}

// Takes the clock's time unless that has not passed the last commit, and then the last commit plus
// one. After a commit at 1000, a clock at 990 gives 1001 and a clock at 1500 gives 1500.
qint64 BackendStore::nextCommitMicros() {
    // Strictly increasing, so that every write changes a document's update time.
    m_lastCommitMicros = std::max(core::Clock::system().nowMicros(), m_lastCommitMicros + 1);
    return m_lastCommitMicros;
}

// The columns are read by position, so the SQL must select path, fields, create_time and
// update_time in that order. A statement that cannot be prepared or bound gives an empty list, the
// same as no matching rows.
QList<cloud::StoredDocument> BackendStore::readDocuments(const QString& sql,
                                                         const std::vector<db::SqlValue>& args) {
    QList<cloud::StoredDocument> out;
    auto statement = m_db->prepare(sql);
    if (!statement || !statement->bindAll(args))
        return out;
    while (statement->step() == db::Statement::Step::Row)
        out.append(cloud::StoredDocument{statement->text(0), decodeFields(statement->bytes(1)),
                                         statement->int64(2), statement->int64(3)});
    return out;
}

std::optional<cloud::StoredDocument> BackendStore::document(const QString& database,
                                                            const QString& path) {
    auto found = readDocuments(QStringLiteral("SELECT path, fields, create_time, update_time "
                                              "FROM documents WHERE db = ?1 AND path = ?2"),
                               {database, path});
    // The primary key is (db, path), so there is at most one row to take.
    if (found.isEmpty())
        return std::nullopt;
    return found.takeFirst();
}

// Narrows by collection only; conditions, order and limit of the query are not applied to the rows
// returned. A query over all descendants matches the collection's id at whatever depth, through
// documents_by_group; otherwise the parent's whole path must match, through documents_by_parent.
QList<cloud::StoredDocument> BackendStore::candidates(const QString& database,
                                                      const cloud::QueryDescription& query) {
    if (query.allDescendants)
        return readDocuments(QStringLiteral("SELECT path, fields, create_time, update_time "
                                            "FROM documents WHERE db = ?1 AND collection_id = ?2"),
                             {database, query.collectionId});
    // Works only while describe() spells the collection as path.parent().joined() does, since that
    // is the text writeUnindexed stores in the parent column.
    return readDocuments(QStringLiteral("SELECT path, fields, create_time, update_time "
                                        "FROM documents WHERE db = ?1 AND parent = ?2"),
                         {database, query.describe()});
}

// Checks come before the savepoint, so a refused path or a deleted id leaves the database
// untouched. The returned Commit carries the document before and after the write, and is given out
// only once the savepoint is released.
core::Result<BackendStore::Commit>
BackendStore::write(const QString& database, const cloud::DocPath& path, cloud::WriteMode mode,
                    const core::DocMap& fields, const std::optional<ForId>& forId) {
    if (!path.isDocument())
        return core::Error::make(cloud::errc::kInvalidArgument,
                                 QStringLiteral("'%1' is no document path").arg(path.joined()));
    // Asked with the write, on the store's one connection and thread: no deletion comes between.
    if (forId && idDeleted(forId->meetingId, forId->id))
        return deletedIdError(*forId);
    // The document and its indexes change together or not at all.
    if (auto status = m_db->exec(QStringLiteral("SAVEPOINT document_write")); !status)
        return status.error();
    auto commit = writeUnindexed(database, path, mode, fields);
    // A failed write skips the indexing but passes its error on in the same status, so both
    // failures leave through the one rollback below. After a deletion, commit->after is empty, and
    // indexDocument is told so.
    core::Status indexed = commit ? indexDocument(database, path.joined(), commit->after)
                                  : core::Status(commit.error());
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE must follow, or the
    // connection would stay inside a transaction.
    if (!indexed) {
        (void)m_db->exec(QStringLiteral("ROLLBACK TO document_write")); // reported below
        (void)m_db->exec(QStringLiteral("RELEASE document_write"));
        return indexed.error();
    }
    // With no outer transaction this release is the commit itself and can fail like one, which is
    // why its status is checked before the Commit is returned.
    if (auto status = m_db->exec(QStringLiteral("RELEASE document_write")); !status)
        return status.error();
    return commit;
}

// Reads the present document, lets applyWrite work out the new fields and stores them. The caller
// must hold the savepoint, as this changes the row without its indexes. A commit time taken by a
// write that then fails is skipped, not used again.
core::Result<BackendStore::Commit> BackendStore::writeUnindexed(const QString& database,
                                                                const cloud::DocPath& path,
                                                                cloud::WriteMode mode,
                                                                const core::DocMap& fields) {
    Commit commit;
    const QString joined = path.joined();
    commit.before = document(database, joined);
    commit.commitMicros = nextCommitMicros();
    const core::Instant commitTime = core::Instant::fromMicros(commit.commitMicros, true);
    auto applied =
        cloud::applyWrite(mode, commit.before ? std::optional(commit.before->fields) : std::nullopt,
                          fields, commitTime);
    if (!applied)
        return applied.error();

    // applyWrite answers with an error, with new fields, or with nothing, which means the document
    // is to go. Deleting a document that does not exist succeeds as well: the Commit then has
    // neither before nor after, but still its commit time.
    if (!*applied) {
        if (auto status =
                m_db->run(QStringLiteral("DELETE FROM documents WHERE db = ?1 AND path = ?2"),
                          {database, joined});
            !status)
            return status.error();
        return commit;
    }

    // A rewrite keeps the creation time: a document created at 100 and written again at 250 has
    // createMicros 100 and updateMicros 250. A new one has the commit time for both.
    cloud::StoredDocument after{joined, **applied,
                                commit.before ? commit.before->createMicros : commit.commitMicros,
                                commit.commitMicros};
    const db::SqlValue encoded = db::SqlValue::blob(encodeFields(after.fields));
    // The update is tried first and leaves create_time, parent and collection_id alone, the last
    // two following from the path. SQLite counts a matched row as changed even if its values stay
    // equal, so a count of 0 means there is no such row.
    if (auto status = m_db->run(QStringLiteral("UPDATE documents SET fields = ?3, update_time = ?4 "
                                               "WHERE db = ?1 AND path = ?2"),
                                {database, joined, encoded, after.updateMicros});
        !status)
        return status.error();
    if (m_db->changes() == 0) {
        // The two lookup columns come from the path: "meetings/m1/messages/x" is stored with
        // parent "meetings/m1/messages" and collection_id "messages", the texts that candidates
        // compares with.
        if (auto status = m_db->run(
                QStringLiteral("INSERT INTO documents (db, path, parent, collection_id, fields, "
                               "create_time, update_time) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"),
                {database, joined, path.parent().joined(), path.parent().lastSegment(), encoded,
                 after.createMicros, after.updateMicros});
            !status)
            return status.error();
    }
    commit.after = std::move(after);
    return commit;
}

// A missing row and a failed read both give nullopt. The columns are read by position, so the
// SELECT and the initialiser must be changed together.
std::optional<StoredObject> BackendStore::object(const QString& bucket, const QString& path) {
    const std::vector<db::SqlValue> args{bucket, path};
    auto statement = m_db->prepare(QStringLiteral(
        "SELECT size, content_type, custom_metadata, download_token, blob, created, updated, "
        "uploader FROM objects WHERE bucket = ?1 AND path = ?2"));
    if (!statement || !statement->bindAll(args) || statement->step() != db::Statement::Step::Row)
        return std::nullopt;
    return StoredObject{bucket,
                        path,
                        statement->int64(0),
                        statement->text(1),
                        metadataFromJson(statement->text(2)),
                        statement->text(3),
                        statement->text(4),
                        statement->int64(5),
                        statement->int64(6),
                        statement->text(7)};
}

// Stores the object's record only; its content is not touched here. Replacing a record also
// replaces its blob name, so after that the row no longer refers to the earlier blob.
core::Status BackendStore::putObject(const StoredObject& object,
                                     const std::optional<ForId>& forId) {
    if (forId && idDeleted(forId->meetingId, forId->id))
        return deletedIdError(*forId);
    // Numbered alike in both statements; the update leaves the creation time (?8) alone.
    const std::vector<db::SqlValue> args{object.bucket,
                                         object.path,
                                         object.size,
                                         object.contentType,
                                         metadataToJson(object.customMetadata),
                                         object.downloadToken,
                                         object.blob,
                                         object.createdMicros,
                                         object.updatedMicros,
                                         object.uploader};
    // The update does not name ?8, but its highest number is still ?10, so SQLite expects ten
    // parameters and the shared list fits both statements.
    if (auto status = m_db->run(
            QStringLiteral("UPDATE objects SET size = ?3, content_type = ?4, "
                           "custom_metadata = ?5, download_token = ?6, blob = ?7, "
                           "updated = ?9, uploader = ?10 WHERE bucket = ?1 AND path = ?2"),
            args);
        !status)
        return status;
    if (m_db->changes() > 0)
        return {};
    return m_db->run(
        QStringLiteral("INSERT INTO objects (bucket, path, size, content_type, "
                       "custom_metadata, download_token, blob, created, updated, uploader) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"),
        args);
}

// Removes only the row, not the content its blob column names. A path with no row is a success
// too.
core::Status BackendStore::deleteObject(const QString& bucket, const QString& path) {
    return m_db->run(QStringLiteral("DELETE FROM objects WHERE bucket = ?1 AND path = ?2"),
                     {bucket, path});
}

namespace {

// The half-open range of paths below a folder: from "folder/" up to "folder0" ("0" follows "/"),
// which the primary key's index serves.
std::pair<QString, QString> folderRange(const QString& folder) {
    // An empty folder means the whole bucket; objectsUnder reads these empty bounds as no bounds.
    if (folder.isEmpty())
        return {QString(), QString()};
    // For the folder "a/b" the range holds "a/b/x" and "a/b/c/d", but neither "a/b-x", which sorts
    // before it, nor "a/bx", which sorts after it.
    return {folder + QLatin1Char('/'), folder + QLatin1Char('0')};
}

} // namespace

QStringList BackendStore::objectPathsUnder(const QString& bucket, const QString& folder) {
    QStringList out;
    // SQLite takes a negative LIMIT as no limit, so -1 fetches the whole folder.
    for (const StoredObject& object : objectsUnder(bucket, folder, -1))
        out.append(object.path);
    return out;
}

QList<StoredObject> BackendStore::objectsUnder(const QString& bucket, const QString& folder,
                                               int limit) {
    const auto [from, to] = folderRange(folder);
    const std::vector<db::SqlValue> args{bucket, from, to, qint64(limit)};
    QList<StoredObject> out;
    // COALESCE makes the query work whether an empty bound arrives as NULL or as empty text: the
    // lower bound then admits every path, and the upper one is switched off. The order by path
    // makes a limited result the first paths of the range.
    auto statement = m_db->prepare(QStringLiteral(
        "SELECT path, size, content_type, custom_metadata, download_token, blob, created, "
        "updated, uploader FROM objects WHERE bucket = ?1 AND path >= COALESCE(?2, '') AND "
        "(COALESCE(?3, '') = '' OR "
        "path < ?3) ORDER BY path LIMIT ?4"));
    if (!statement || !statement->bindAll(args))
        return out;
    while (statement->step() == db::Statement::Step::Row)
        out.append(StoredObject{bucket, statement->text(0), statement->int64(1), statement->text(2),
                                metadataFromJson(statement->text(3)), statement->text(4),
                                statement->text(5), statement->int64(6), statement->int64(7),
                                statement->text(8)});
    return out;
}

// Must count exactly as the sum in bytesHeldBy does. A file of 1000 bytes at "f/x" with the
// metadata {"a":"b"} counts 1000 + 9 + 3 = 1012. Bucket, content type and token are not counted.
qint64 BackendStore::objectFootprint(const StoredObject& object) {
    return object.size + metadataToJson(object.customMetadata).toUtf8().size() +
           object.path.toUtf8().size();
}

qint64 BackendStore::documentFootprint(const QString& path, const core::DocMap& fields) {
    return encodeFields(fields).size() + path.toUtf8().size();
}

// Adds what the user uploaded to what the user's documents hold. The casts matter because length()
// of a text counts characters: "é" is one character but two bytes.
qint64 BackendStore::bytesHeldBy(const QString& uid) {
    const auto sum = [this](const QString& sql, const std::vector<db::SqlValue>& args) -> qint64 {
        auto statement = m_db->prepare(sql);
        if (!statement || !statement->bindAll(args) ||
            statement->step() != db::Statement::Step::Row)
            return 0;
        return statement->int64(0);
    };
    // Lengths of texts cast to BLOB count bytes, as the footprints do.
    const qint64 objects =
        sum(QStringLiteral("SELECT COALESCE(SUM(size + length(CAST(custom_metadata AS BLOB)) + "
                           "length(CAST(path AS BLOB))), 0) FROM objects WHERE uploader = ?1"),
            {uid});
    // Documents are summed from per-owner totals rather than measured row by row. SUM over no rows
    // is NULL, which COALESCE turns into 0 for a user without documents.
    const qint64 documents =
        sum(QStringLiteral(
                "SELECT COALESCE(SUM(bytes), 0) FROM document_owner_totals WHERE owner = ?1"),
            {uid});
    return objects + documents;
}

// To be called after the deletions it is meant to finish, and not while this connection has a
// write transaction open, as the checkpoint cannot run then.
core::Status BackendStore::eraseLeftovers() {
    // The WAL keeps every page as it was before each commit until a checkpoint; TRUNCATE copies
    // the pages as they are now (deleted text zeroed) into the file and empties the WAL.
    auto statement = m_db->prepare(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"), false);
    if (!statement)
        return core::Error::make(core::errc::kInternal, m_db->errorText());
    // One row: busy, pages in the WAL, pages copied; -1 pages for a store without a WAL (memory).
    if (statement->step() != db::Statement::Step::Row)
        return core::Error::make(core::errc::kInternal, m_db->errorText());
    // The deletion itself stands; only the older copies remain in the WAL. kUnavailable, unlike
    // kInternal above, marks a state that passes, so the call can be repeated once the read has
    // ended.
    if (statement->int64(0) != 0)
        return core::Error::make(core::errc::kUnavailable,
                                 QStringLiteral("the checkpoint could not finish: a read is open"));
    return {};
}

// Gathers the names over all buckets, one that several rows share only once. The set is empty when
// there are no objects and also when the statement cannot be prepared.
QSet<QString> BackendStore::blobNames() {
    QSet<QString> out;
    auto statement = m_db->prepare(QStringLiteral("SELECT blob FROM objects"), false);
    if (!statement)
        return out;
    while (statement->step() == db::Statement::Step::Row)
        out.insert(statement->text(0));
    return out;
}

// Searches the paths of all buckets. instr compares exactly, with case, and takes % and _ as plain
// characters where LIKE would read them as wildcards; no index helps it, so the table is read
// through.
QList<StoredObject> BackendStore::objectsContaining(const QString& fragment) {
    QList<StoredObject> out;
    QList<std::pair<QString, QString>> keys;
    {
        // Read whole before each object is looked up on the same connection.
        auto statement = m_db->prepare(QStringLiteral(
            "SELECT bucket, path FROM objects WHERE instr(path, ?1) > 0 ORDER BY path"));
        const std::vector<db::SqlValue> args{fragment};
        if (!statement || !statement->bindAll(args))
            return out;
        while (statement->step() == db::Statement::Step::Row)
            keys.append({statement->text(0), statement->text(1)});
    }
    for (const auto& [bucket, path] : keys) {
        if (auto found = object(bucket, path))
            out.append(*found);
    }
    return out;
}

QStringList BackendStore::documentPathsUnder(const QString& database, const QString& path) {
    // The closing slash keeps out both the document itself and neighbours whose names begin alike.
    // Under "meetings/m1" the prefix has 12 characters: "meetings/m1/messages/x" matches, while
    // "meetings/m10/messages/x" begins with "meetings/m10" and does not. Documents at any depth
    // below are found.
    const QString prefix = path + QLatin1Char('/');
    QStringList out;
    auto statement = m_db->prepare(
        QStringLiteral("SELECT path FROM documents WHERE db = ?1 AND substr(path, 1, length(?2)) "
                       "= ?2 ORDER BY path"));
    const std::vector<db::SqlValue> args{database, prefix};
    if (!statement || !statement->bindAll(args))
        return out;
    while (statement->step() == db::Statement::Step::Row)
        out.append(statement->text(0));
    return out;
}

// Does not look at the deleted mark, so it also names the owner of a deleted id; claimId asks
// idDeleted first for that reason.
std::optional<QString> BackendStore::idOwner(const QString& meetingId, const QString& id) {
    const std::vector<db::SqlValue> args{meetingId, id};
    auto statement =
        m_db->prepare(QStringLiteral("SELECT owner FROM id_claims WHERE meeting = ?1 AND id = ?2"));
    if (!statement || !statement->bindAll(args) || statement->step() != db::Statement::Step::Row)
        return std::nullopt;
    return statement->text(0);
}

core::Result<BackendStore::Claim> BackendStore::claimId(const QString& meetingId, const QString& id,
                                                        const QString& uid, qint64 maxPerUser) {
    if (uid.isEmpty())
        return core::Error::make(core::errc::kInvalidArgument, QStringLiteral("no claimant"));
    // Deletion is asked before ownership, so not even the former owner can claim a deleted id
    // again.
    if (idDeleted(meetingId, id))
        return Claim::Deleted;
    // Claiming an id one already holds succeeds without a new row and before the limit is looked
    // at, so a user at the limit can repeat a claim.
    if (const auto owner = idOwner(meetingId, id))
        return *owner == uid ? Claim::Held : Claim::Taken;
    qint64 held = 0;
    {
        const std::vector<db::SqlValue> args{uid};
        auto statement =
            m_db->prepare(QStringLiteral("SELECT COUNT(*) FROM id_claims WHERE owner = ?1"));
        if (!statement || !statement->bindAll(args) ||
            statement->step() != db::Statement::Step::Row)
            return core::Error::make(core::errc::kInternal, m_db->errorText());
        held = statement->int64(0);
    }
    // The count covers the user's claims in all meetings, deleted ones included while their rows
    // remain. With maxPerUser 3, a user with two claims gets a third, and the next new id is
    // answered with Full.
    if (held >= maxPerUser)
        return Claim::Full;
    if (auto status = m_db->run(QStringLiteral("INSERT INTO id_claims (meeting, id, owner, "
                                               "created) VALUES (?1, ?2, ?3, ?4)"),
                                {meetingId, id, uid, core::Clock::system().nowMicros()});
        !status)
        return status.error();
    return Claim::Held;
}

core::Status BackendStore::markIdDeleted(const QString& meetingId, const QString& id,
                                         const QString& owner) {
    // An empty id is how a whole meeting is marked, so letting one through here would make
    // idDeleted report each id of the meeting as deleted.
    if (id.isEmpty())
        return core::Error::make(core::errc::kInvalidArgument, QStringLiteral("no id"));
    return markDeleted(meetingId, id, owner);
}

core::Status BackendStore::markDeleted(const QString& meetingId, const QString& id,
                                       const QString& owner) {
    // The claim keeps its owner; an id nobody claimed gets one, deleted.
    if (auto status = m_db->run(
            QStringLiteral("UPDATE id_claims SET deleted = 1 WHERE meeting = ?1 AND id = ?2"),
            {meetingId, id});
        !status)
        return status;
    // A matched row counts as changed even if it was marked already, so marking twice is harmless.
    if (m_db->changes() > 0)
        return {};
    // The id needs a row although nobody claimed it: without one, a late claim or write for it
    // would be accepted after its deletion. The owner passed in is used only here.
    return m_db->run(QStringLiteral("INSERT INTO id_claims (meeting, id, owner, created, deleted) "
                                    "VALUES (?1, ?2, ?3, ?4, 1)"),
                     {meetingId, id, owner, core::Clock::system().nowMicros()});
}

core::Status BackendStore::markMeetingDeleted(const QString& meetingId) {
    // The mark is first, so that no moment passes without one.
    if (auto status = markDeleted(meetingId, QString(), QString()); !status)
        return status;
    // The meeting's own row, the one with the empty id, now answers for each id in it, so the
    // single claims can go; they also stop counting towards their owners' limits. If this fails
    // the mark still stands, and the call can be repeated.
    return m_db->run(QStringLiteral("DELETE FROM id_claims WHERE meeting = ?1 AND id <> ''"),
                     {meetingId});
}

// True if the id itself is marked or its meeting is. Once a meeting "m1" has its mark, each id
// asked for in "m1" is deleted, whether it ever had a row or not.
bool BackendStore::idDeleted(const QString& meetingId, const QString& id) {
    const std::vector<db::SqlValue> args{meetingId, id};
    auto statement = m_db->prepare(
        QStringLiteral("SELECT 1 FROM id_claims WHERE meeting = ?1 AND (id = ?2 OR id = '') AND "
                       "deleted = 1 LIMIT 1"));
    // A store that cannot tell holds the write back rather than let a deleted id's words in.
    if (!statement || !statement->bindAll(args))
        return true;
    return statement->step() == db::Statement::Step::Row;
}

// Stores the token's hash, not the token. The hash is the primary key, so adding the same one
// twice fails. The email is kept beside the uid so that refreshToken can rebuild the Principal
// from this row alone.
core::Status BackendStore::addRefreshToken(const QByteArray& tokenHash,
                                           const Principal& principal) {
    return m_db->run(
        QStringLiteral(
            "INSERT INTO refresh_tokens (token_hash, uid, email, created) VALUES (?1, ?2, ?3, ?4)"),
        {db::SqlValue::blob(tokenHash), principal.uid, principal.email,
         core::Clock::system().nowMicros()});
}

// An unknown token, a revoked one and a failed read all give nullopt, so the caller cannot tell
// them apart.
std::optional<Principal> BackendStore::refreshToken(const QByteArray& tokenHash) {
    const std::vector<db::SqlValue> args{db::SqlValue::blob(tokenHash)};
    auto statement = m_db->prepare(QStringLiteral(
        "SELECT uid, email FROM refresh_tokens WHERE token_hash = ?1 AND revoked = 0"));
    if (!statement || !statement->bindAll(args) || statement->step() != db::Statement::Step::Row)
        return std::nullopt;
    return Principal{statement->text(0), statement->text(1)};
}

// The row is marked, not removed. A hash that is not in the table changes nothing and is still a
// success.
core::Status BackendStore::revokeRefreshToken(const QByteArray& tokenHash) {
    return m_db->run(QStringLiteral("UPDATE refresh_tokens SET revoked = 1 WHERE token_hash = ?1"),
                     {db::SqlValue::blob(tokenHash)});
}

// Marks only the rows present now; a refresh token added for the same user afterwards is valid.
core::Status BackendStore::revokeRefreshTokensOf(const QString& uid) {
    return m_db->run(QStringLiteral("UPDATE refresh_tokens SET revoked = 1 WHERE uid = ?1"), {uid});
}

} // namespace mavunt::backend
