// The indexes BackendStore keeps with every document write: whose storage quota each document
// counts against, and which stored files each message names. Both are written in the same
// savepoint as the document, so that a check never reads an index behind its documents.
#include "backend_store.h"

#include <QUrl>

namespace mavunt::backend {

namespace {

// document_owners holds a row for each document that has an owner, and document_owner_totals the
// sum of those rows for each owner, so the two change together in indexDocument. The key of
// message_files begins with meeting and object_path, which serves the lookup in messagesNaming;
// its second index serves the delete by message. IF NOT EXISTS lets prepareIndexes run this on a
// store that has the tables already.
constexpr const char* kIndexSchema = R"(
CREATE TABLE IF NOT EXISTS document_owners (
    db TEXT NOT NULL,
    path TEXT NOT NULL,
    owner TEXT NOT NULL,
    bytes INTEGER NOT NULL,
    PRIMARY KEY (db, path)
);
CREATE INDEX IF NOT EXISTS document_owners_by_owner ON document_owners (owner);
CREATE TABLE IF NOT EXISTS document_owner_totals (
    owner TEXT PRIMARY KEY,
    bytes INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS message_files (
    meeting TEXT NOT NULL,
    object_path TEXT NOT NULL,
    message TEXT NOT NULL,
    PRIMARY KEY (meeting, object_path, message)
);
CREATE INDEX IF NOT EXISTS message_files_by_message ON message_files (meeting, message);
)";

// The database whose messages name files: the program's.
constexpr QLatin1StringView kProgramDatabase{"(default)"};

// A key that is absent, or whose value gives no string, reads as the empty string, so callers test
// only for empty.
QString textOf(const core::DocMap& fields, const QString& key) {
    return fields.value(key).toString().value_or(QString());
}

// The answer is also false when the statement cannot be prepared, bound or stepped.
bool tableExists(db::Connection& db, const QString& table) {
    auto statement = db.prepare(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1"));
    const std::vector<db::SqlValue> args{table};
    return statement && statement->bindAll(args) && statement->step() == db::Statement::Step::Row;
}

} // namespace

QString objectPathOfLocation(const QString& location) {
    if (location.startsWith(QLatin1String("gs://"))) {
        const qsizetype slash = location.indexOf(QLatin1Char('/'), 5);
        return slash < 0 ? QString() : location.mid(slash + 1);
    }
    if (!location.startsWith(QLatin1String("http")))
        return {};
    // The path is split while still escaped, so that the slashes inside the object path (%2F) do
    // not count as separators. "/v0/b/bucket/o/a%2Fb" gives six parts, the first one empty because
    // of the leading slash, and the last is unescaped to "a/b" afterwards. The query is no part of
    // path(), so a token in it does not matter.
    const QStringList parts = QUrl(location).path(QUrl::FullyEncoded).split(QLatin1Char('/'));
    if (parts.size() != 6 || parts[1] != QLatin1String("v0") || parts[4] != QLatin1String("o"))
        return {};
    return QUrl::fromPercentEncoding(parts[5].toLatin1());
}

QStringList objectPathsNamedBy(const core::DocMap& message) {
    static const QStringList kLocations{QStringLiteral("storagePath"),
                                        QStringLiteral("downloadUrl"),
                                        QStringLiteral("thumbnailUrl"),
                                        QStringLiteral("transcriptStoragePath"),
                                        QStringLiteral("transcriptDownloadUrl"),
                                        QStringLiteral("processedTranscriptStoragePath"),
                                        QStringLiteral("processedTranscriptDownloadUrl")};
    // A message often names one object twice, by its storage path and by its download URL; both
    // reduce to the same object path, which is kept once.
    QStringList paths;
    for (const QString& key : kLocations) {
        const QString path = objectPathOfLocation(textOf(message, key));
        if (!path.isEmpty() && !paths.contains(path))
            paths.append(path);
    }
    return paths;
}

// The owner is worked out from the document's path and its own fields, and for messages and
// captions also from the claims on ids. An empty result means that the document counts against
// nobody, and indexDocument then keeps no row for it.
QString BackendStore::ownerOf(const QString& path, const core::DocMap& fields) {
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.size() < 2)
        return {};
    if (segments[0] == QLatin1String("user"))
        return segments[1];
    if (segments[0] != QLatin1String("meeting"))
        return {};
    // The meeting is its host's; a message, and what its writer stored under it, its sender's.
    if (segments.size() == 2)
        return textOf(fields, QStringLiteral("hostUserId"));
    // Documents below a message come here too, with their own fields.
    // "meeting/m1/message/x/part/0" without a senderId goes to whoever holds the id x in m1, since
    // segment 3 is the message's id at any depth.
    if (segments[2] == QLatin1String("message") && segments.size() >= 4) {
        const QString sender = textOf(fields, QStringLiteral("senderId"));
        if (!sender.isEmpty())
            return sender;
        return idOwner(segments[1], segments[3]).value_or(QString());
    }
    // A caption of a recording is its recorder's, who holds the recording's id.
    if (segments[2] == QLatin1String("live_transcription_chunk")) {
        // The caption's own id says nothing about its owner; the link to the recording is this
        // field, and without it the caption counts against nobody.
        const QString messageId = textOf(fields, QStringLiteral("meetingMessageId"));
        return messageId.isEmpty() ? QString()
                                   : idOwner(segments[1], messageId).value_or(QString());
    }
    // A join request of a signed-in guest is the guest's; one of a typed name or address
    // ("nm:", "em:") is nobody's and has bounds of its own.
    if (segments[2] == QLatin1String("join_request")) {
        const QString participant = textOf(fields, QStringLiteral("participantId"));
        return participant.contains(QLatin1Char(':')) ? QString() : participant;
    }
    return {};
}

core::Status BackendStore::prepareIndexes() {
    // This has to be asked before the schema runs, because the schema creates the table and the
    // answer would then be the same for old and new stores.
    const bool fresh = !tableExists(*m_db, QStringLiteral("document_owners"));
    if (auto status = m_db->exec(QString::fromLatin1(kIndexSchema)); !status)
        return status;
    if (!fresh)
        return {};
    // A data folder of an older run: its documents are indexed once, in one transaction.
    if (auto status = m_db->exec(QStringLiteral("BEGIN")); !status)
        return status;
    // The documents are gathered in memory first, and the inner block ends the statement that
    // lists the databases, so the index writes below start with no read of this function still
    // open.
    QList<std::pair<QString, cloud::StoredDocument>> all;
    {
        auto statement = m_db->prepare(QStringLiteral("SELECT db FROM documents GROUP BY db"));
        QStringList databases;
        while (statement && statement->step() == db::Statement::Step::Row)
            databases.append(statement->text(0));
        for (const QString& database : databases) {
            for (auto& doc :
                 readDocuments(QStringLiteral("SELECT path, fields, create_time, "
                                              "update_time FROM documents WHERE db = ?1"),
                               {database}))
                all.append({database, std::move(doc)});
        }
    }
    // With the tables just made there is no earlier row to take off, so each call here only adds:
    // the owner's row and total, and the files of a message.
    for (const auto& [database, doc] : all) {
        if (auto status = indexDocument(database, doc.path, doc); !status) {
            (void)m_db->exec(QStringLiteral("ROLLBACK")); // the failure above is what counts
            return status;
        }
    }
    return m_db->exec(QStringLiteral("COMMIT"));
}

// Adds to the owner's total, or takes off when bytes is negative. The UPDATE is tried first and
// changes() tells whether the owner had a row; only if not is one inserted. A total that falls to
// nothing stays as a row with 0.
core::Status BackendStore::addToOwner(const QString& owner, qint64 bytes) {
    if (auto status = m_db->run(QStringLiteral("UPDATE document_owner_totals SET bytes = bytes + "
                                               "?2 WHERE owner = ?1"),
                                {owner, bytes});
        !status || m_db->changes() > 0)
        return status;
    return m_db->run(
        QStringLiteral("INSERT INTO document_owner_totals (owner, bytes) VALUES (?1, ?2)"),
        {owner, bytes});
}

// Replaces what the indexes hold for one document: the old entry is taken off, then the new one
// added. A document that grows from 300 to 500 bytes moves its owner's total by -300 and +500. A
// failure can come after some of these steps are done, so the caller has to run this in a
// transaction or savepoint and roll it back.
core::Status BackendStore::indexDocument(const QString& database, const QString& path,
                                         const std::optional<cloud::StoredDocument>& after) {
    // Each owner's total is kept beside the documents' rows, so that a quota check reads one row
    // however many documents the owner holds.
    std::optional<std::pair<QString, qint64>> counted;
    {
        auto statement = m_db->prepare(
            QStringLiteral("SELECT owner, bytes FROM document_owners WHERE db = ?1 AND path = ?2"));
        const std::vector<db::SqlValue> args{database, path};
        if (statement && statement->bindAll(args) && statement->step() == db::Statement::Step::Row)
            counted = std::pair(statement->text(0), statement->int64(1));
    }
    // The owner and size come from the stored row and are not worked out again: the new version
    // may have another owner or length, and the total must lose exactly what was once added to it.
    // No row means that the document is new or had no owner.
    if (counted) {
        if (auto status = addToOwner(counted->first, -counted->second); !status)
            return status;
        if (auto status =
                m_db->run(QStringLiteral("DELETE FROM document_owners WHERE db = ?1 AND path = ?2"),
                          {database, path});
            !status)
            return status;
    }
    if (after) {
        const QString owner = ownerOf(path, after->fields);
        const qint64 bytes = documentFootprint(path, after->fields);
        if (!owner.isEmpty()) {
            if (auto status = m_db->run(QStringLiteral("INSERT INTO document_owners (db, path, "
                                                       "owner, bytes) VALUES (?1, ?2, ?3, ?4)"),
                                        {database, path, owner, bytes});
                !status)
                return status;
            if (auto status = addToOwner(owner, bytes); !status)
                return status;
        }
    }
    // Only a message document itself, "meeting/<id>/message/<id>" with four segments, feeds
    // message_files. Documents below a message stop here, as do all documents of other databases.
    const QStringList segments = path.split(QLatin1Char('/'));
    if (database != kProgramDatabase || segments.size() != 4 ||
        segments[0] != QLatin1String("meeting") || segments[2] != QLatin1String("message"))
        return {};
    // The message's old rows go before the new ones are added, since an edit may name fewer files
    // or others. For a deleted message this is the last step.
    if (auto status = m_db->run(
            QStringLiteral("DELETE FROM message_files WHERE meeting = ?1 AND message = ?2"),
            {segments[1], segments[3]});
        !status)
        return status;
    if (!after)
        return {};
    for (const QString& objectPath : objectPathsNamedBy(after->fields)) {
        if (auto status = m_db->run(QStringLiteral("INSERT OR IGNORE INTO message_files "
                                                   "(meeting, object_path, message) VALUES "
                                                   "(?1, ?2, ?3)"),
                                    {segments[1], objectPath, segments[3]});
            !status)
            return status;
    }
    return {};
}

// Matches on the object path alone, as objectPathOfLocation leaves out the bucket. The list is
// empty when no message names the object, and also when the statement cannot be prepared or bound.
QStringList BackendStore::messagesNaming(const QString& meetingId, const QString& objectPath) {
    QStringList ids;
    auto statement = m_db->prepare(QStringLiteral(
        "SELECT message FROM message_files WHERE meeting = ?1 AND object_path = ?2"));
    const std::vector<db::SqlValue> args{meetingId, objectPath};
    if (!statement || !statement->bindAll(args))
        return ids;
    while (statement->step() == db::Statement::Step::Row)
        ids.append(statement->text(0));
    return ids;
}

// The range keeps out the document itself and its neighbours with a longer id: for "meeting/m1" it
// runs from "meeting/m1/" to just before "meeting/m10", so "meeting/m10/message/x" is not in it.
// This rests on paths being compared byte by byte.
QList<cloud::StoredDocument> BackendStore::groupDocumentsUnder(const QString& database,
                                                               const QString& collectionId,
                                                               const QString& under) {
    // Paths below "under" lie from "under/" up to "under0" ("0" follows "/").
    return readDocuments(
        QStringLiteral("SELECT path, fields, create_time, update_time FROM "
                       "documents WHERE db = ?1 AND collection_id = ?2 AND "
                       "path >= ?3 AND path < ?4"),
        {database, collectionId, under + QLatin1Char('/'), under + QLatin1Char('0')});
}

} // namespace mavunt::backend
