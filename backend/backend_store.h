#pragma once

#include "token_service.h"

#include "cloud/doc_path.h"
#include "cloud/doc_writes.h"
#include "cloud/query_description.h"
#include "core/result.h"
#include "db/engine/connection.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace mavunt::backend {

// The object path a message's location names: "gs://<bucket>/<path>", or one of the backend's
// download URLs ("<base>/v0/b/<bucket>/o/<escaped path>?..."); empty for anything else.
QString objectPathOfLocation(const QString& location);
// The object paths a message's locations name.
QStringList objectPathsNamedBy(const core::DocMap& message);

// A stored file object; its bytes live in a blob file of the objects folder.
struct StoredObject {
    QString bucket;
    QString path;
    qint64 size = 0;
    QString contentType;
    QMap<QString, QString> customMetadata;
    QString downloadToken;
    QString blob;
    qint64 createdMicros = 0;
    qint64 updatedMicros = 0;
    // The user whose upload made the object; empty for the backend's own files (transcripts) and
    // for objects stored before uploaders were kept.
    QString uploader;
};

// A write made on behalf of a message id of a meeting (its captions, partial transcripts,
// transcript files, the files named after it): the store drops it once the id's message, or the
// meeting, was deleted. An empty id stands for the meeting alone.
struct ForId {
    QString meetingId;
    QString id;
};

// Everything the backend keeps: documents per database, file objects, refresh tokens. A plain
// SQLite file, or memory.
class BackendStore {
public:
    // The failure of a write refused by its ForId: the id's message, or its meeting, is deleted.
    static constexpr core::Errc kDeletedId = core::errc::kAborted;

    struct Commit {
        qint64 commitMicros = 0;
        std::optional<cloud::StoredDocument> before;
        std::optional<cloud::StoredDocument> after;
    };

    static core::Result<std::unique_ptr<BackendStore>> open(const QString& path);

    std::optional<cloud::StoredDocument> document(const QString& database, const QString& path);
    // The documents the query may return, before its filters: the collection, or the group.
    QList<cloud::StoredDocument> candidates(const QString& database,
                                            const cloud::QueryDescription& query);
    // A write for an id (forId) is refused with kDeletedId, checked with the write itself, once
    // the id is deleted (idDeleted).
    core::Result<Commit> write(const QString& database, const cloud::DocPath& path,
                               cloud::WriteMode mode, const core::DocMap& fields,
                               const std::optional<ForId>& forId = std::nullopt);
    // Paths of every document below the document `path` (its sub-collections, at any depth).
    QStringList documentPathsUnder(const QString& database, const QString& path);

    std::optional<StoredObject> object(const QString& bucket, const QString& path);
    core::Status putObject(const StoredObject& object,
                           const std::optional<ForId>& forId = std::nullopt);
    core::Status deleteObject(const QString& bucket, const QString& path);
    // Full paths of every object under the folder ("" for the whole bucket).
    QStringList objectPathsUnder(const QString& bucket, const QString& folder);
    // The objects under the folder in path order, read at once; at most `limit` of them (the
    // caller asks for one more than it takes, to know there are more).
    QList<StoredObject> objectsUnder(const QString& bucket, const QString& folder, int limit);
    // What the user holds against the storage quota: every object the user uploaded, in all
    // buckets (objectFootprint), and every document under "user/<uid>/" in every database
    // (documentFootprint).
    qint64 bytesHeldBy(const QString& uid);
    // What an object holds: its bytes, its custom metadata as stored, and its path.
    static qint64 objectFootprint(const StoredObject& object);
    // What a document holds: its fields as stored, and its path.
    static qint64 documentFootprint(const QString& path, const core::DocMap& fields);
    // Whose quota a document counts against: "user/<uid>/..." its user's, a meeting its host's,
    // a message and what its writer stored under it its sender's (else the holder of its id), a
    // caption its recording's, a signed-in guest's join request the guest's; none for the rest.
    QString ownerOf(const QString& path, const core::DocMap& fields);
    // The ids of the meeting's messages whose locations (storage paths, download URLs) name the
    // object: an index kept with the messages' writes, so that no check reads the meeting's
    // messages whole.
    QStringList messagesNaming(const QString& meetingId, const QString& objectPath);
    // The documents of a collection group that lie below the document `under`.
    QList<cloud::StoredDocument>
    groupDocumentsUnder(const QString& database, const QString& collectionId, const QString& under);
    // Every object, in any bucket, whose path holds `fragment`.
    QList<StoredObject> objectsContaining(const QString& fragment);
    // The blob file names every object uses.
    QSet<QString> blobNames();
    // Leaves nothing deleted readable in the store's files: deleted rows are zeroed as they go
    // (secure delete), and this moves the WAL into the file and empties it, so no older copy of
    // a page stays there. Run after an erasure.
    core::Status eraseLeftovers();

    // Message ids and the names made of them belong to the user who used them first, in each
    // meeting. A claim outlives its message: it keeps a deleted mark, so that the id is given to
    // nobody (its sender included) and nothing more is written for it, whatever job still runs
    // on its behalf. A deleted meeting's claims give way to one mark of the whole meeting.
    enum class Claim {
        Held,    // the user's, now or from before
        Taken,   // another user's
        Full,    // the user holds maxPerUser claims already
        Deleted, // its message (or its meeting) was deleted: nobody's any more
        // The store could not tell or keep the claim: no verdict, the caller may try again
        // (AccessRules' answer; claimId itself fails with the store's error instead).
        Unavailable,
    };
    core::Result<Claim> claimId(const QString& meetingId, const QString& id, const QString& uid,
                                qint64 maxPerUser);
    std::optional<QString> idOwner(const QString& meetingId, const QString& id);
    // Marks the id deleted; an id nobody claimed yet (a message of the server's, or one stored
    // before claims were kept) is claimed for the owner given, deleted.
    core::Status markIdDeleted(const QString& meetingId, const QString& id, const QString& owner);
    // Drops the meeting's claims for one mark of the whole meeting.
    core::Status markMeetingDeleted(const QString& meetingId);
    // Whether the id's message (for an empty id: nothing but the meeting) or the meeting was
    // deleted.
    bool idDeleted(const QString& meetingId, const QString& id);

    core::Status addRefreshToken(const QByteArray& tokenHash, const Principal& principal);
    std::optional<Principal> refreshToken(const QByteArray& tokenHash);
    core::Status revokeRefreshToken(const QByteArray& tokenHash);
    core::Status revokeRefreshTokensOf(const QString& uid);

private:
    explicit BackendStore(std::unique_ptr<db::Connection> db) : m_db(std::move(db)) {}
    qint64 nextCommitMicros();
    // The id's claim marked deleted, made for the owner when there was none.
    core::Status markDeleted(const QString& meetingId, const QString& id, const QString& owner);
    // Makes the indexes kept with the documents (their owners and footprints, the files each
    // message names), filled from the documents of an older data folder.
    core::Status prepareIndexes();
    // Brings the indexes up to the document's new version (none: deleted).
    core::Status indexDocument(const QString& database, const QString& path,
                               const std::optional<cloud::StoredDocument>& after);
    core::Status addToOwner(const QString& owner, qint64 bytes);
    core::Result<Commit> writeUnindexed(const QString& database, const cloud::DocPath& path,
                                        cloud::WriteMode mode, const core::DocMap& fields);
    // The documents of a query whose columns are path, fields, create_time, update_time.
    QList<cloud::StoredDocument> readDocuments(const QString& sql,
                                               const std::vector<db::SqlValue>& args);

    std::unique_ptr<db::Connection> m_db;
    qint64 m_lastCommitMicros = 0;
};

} // namespace mavunt::backend
