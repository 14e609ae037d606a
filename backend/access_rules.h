#pragma once

#include "backend_store.h"
#include "token_service.h"

#include "cloud/doc_path.h"

#include <grpcpp/support/status.h>

#include <QHash>
#include <QString>

#include <optional>

namespace mavunt::backend {

// The backend's language rule: a two- or three-letter language with optional subtags ("en",
// "pt-BR", "zh_Hant").
bool isLanguageCode(const QString& code);

// The rules a hosted store would enforce for the program's data:
// - "user/{uid}/..." belongs to that user alone;
// - "meeting/{id}" and everything under it may be read by the meeting's participants, listed in
//   its "participantIds" by uid or by "em:" plus the account's e-mail. Clients may change only
//   what a rename writes ("title", "userSetTitle", and "updatedAt" as the server's timestamp) of
//   a meeting they take part in, and its host also its languages: "languages" and
//   "translationLanguages" (lists of language codes), "language" (one code) and
//   "translationEnabled" (a flag); everything else about meetings is the server's to write;
// - a deleted meeting's document (a tombstone with "deletedAt") is nobody's: it names no
//   participant, and neither it nor anything under it is read or written by a client;
// - a meeting's join requests ("meeting/{id}/join_request/...") may be read by its host alone:
//   they name people who are not in the meeting yet;
// - a private message ("meeting/{id}/message/{id}" whose "visibilityType" is "EVT_PRIVATE") is
//   its sender's alone, the host's no more than anybody else's, and so is everything that goes
//   with it: the documents under it (partial transcripts), the live transcript chunks that name
//   it ("meetingMessageId"), and the stored files attached to it (below). The program's methods
//   that hand out messages follow the same rule (canReadMessage);
// - everything else, and every anonymous request, is refused.
// Queries are answered over the documents the caller may read, so an answer never depends on
// documents hidden from the caller.
//
// Stored files follow the same rule. "user/{uid}/..." (also under an environment folder,
// "prod/user/{uid}/...") is that user's; in a meeting's folder ("meeting/{id}/..." or
// "prod/meeting/{id}/...") a participant reads a file when every message it is attached to is
// readable to them: a message attaches the files its locations name (storage paths and download
// URLs) and, by name, "<message id>.<ext>", "<message id>_temp_seg<n>.<ext>",
// "<message id>_transcript.json" and "<message id>_processed_transcript.json". A file no message
// attaches is its uploader's alone (a recording or picture not sent yet); one of the backend's
// whose message is gone is nobody's. Transcript files are the backend's: no client writes,
// replaces or removes them. Other paths need a signed-in user.
class AccessRules {
public:
    explicit AccessRules(BackendStore* store) : m_store(store) {}

    // fields: the document's, when the caller already holds them (a query's candidates); read
    // from the store otherwise.
    bool canRead(const std::optional<Principal>& caller, const QString& database,
                 const QString& path, const core::DocMap* fields = nullptr);
    // before: the stored fields (none when the document does not exist); after: the fields the
    // write would leave (none for a delete); requested: the fields the request carries.
    bool canWrite(const std::optional<Principal>& caller, const QString& database,
                  const QString& path, const std::optional<core::DocMap>& before,
                  const std::optional<core::DocMap>& after, const core::DocMap& requested);

    // Listing a folder, or asking for a path that holds no object: the folder's rule (the user's
    // own folder, a meeting the caller takes part in, or a signed-in user elsewhere). Each object
    // found is then given only when canReadObject.
    bool canUseFolder(const std::optional<Principal>& caller, const QString& objectPath);
    // Listing, describing, linking and downloading one object.
    bool canReadObject(const std::optional<Principal>& caller, const StoredObject& object);
    // The objects of a listing the caller may read.
    QList<StoredObject> readableObjects(const std::optional<Principal>& caller,
                                        QList<StoredObject> objects);
    // Storing (uploading) an object at the path, replacing `existing` when there is one: the
    // folder's rule, a meeting's folder takes nothing once the meeting is deleted, the backend's
    // own names are refused, and an object is replaced only by its uploader.
    bool canStoreObject(const std::optional<Principal>& caller, const QString& objectPath,
                        const std::optional<StoredObject>& existing);
    // Removing an object the caller may read: its uploader's own, or, in a meeting's folder, the
    // meeting's host's too; never the backend's own files.
    bool canRemoveObject(const std::optional<Principal>& caller, const StoredObject& object);

    // Binds a message id of the meeting (a message's, a live stream's, a partial transcript's,
    // the one an uploaded file's name follows) to the user who uses it first; Taken when another
    // user did, Deleted for everybody once its message (or the meeting) was deleted, Unavailable
    // when the store failed (logged): a failure is no verdict on whose the id is. An id of a
    // message stored before claims were kept is its sender's.
    BackendStore::Claim claimId(const QString& meetingId, const QString& id, const QString& uid);
    // The one answer to a claim: OK when the id is the caller's, PERMISSION_DENIED (telling
    // nothing of the other) when another user used it first or its message was deleted,
    // RESOURCE_EXHAUSTED past the ids one user may hold, UNAVAILABLE when the store could not
    // check it (the caller may try again). Callers word a refusal their own way.
    static grpc::Status claimStatus(BackendStore::Claim claim);
    // The same for an upload's path: a file directly in a meeting's folder claims the id its
    // name follows (idOfObjectName); other paths claim nothing (Held).
    BackendStore::Claim claimObjectPath(const QString& objectPath, const QString& uid);
    // Whom a file stored at the path is written for: a file in a meeting's folder for its
    // meeting, and one directly there for the message id its name follows; none elsewhere.
    static std::optional<ForId> objectWrittenFor(const QString& objectPath);
    // The message id a file name in a meeting's folder follows: the name up to its first ".",
    // without the endings the program and the backend add to a message id ("_temp_seg<n>",
    // "_recovered", "_transcript", "_processed_transcript").
    static QString idOfObjectName(const QString& name);
    // Whether a client's id ends as a name the backend or the program derives from another id
    // ("<id>_processed" would name "<id>"'s processed transcript): such ids are refused.
    static bool isReservedId(QStringView id);

    // Whether the path names a file only the backend writes: a transcript file in a meeting's
    // folder.
    static bool isServerObjectPath(const QString& objectPath);

    // Meeting documents read during one evaluation; cleared between requests.
    void forgetCache() {
        m_meetingCache.clear();
        m_messageCache.clear();
        m_documentsRead = 0;
    }
    // The documents the rules read from the store since forgetCache (what a check cost).
    qint64 documentsRead() const { return m_documentsRead; }

    static bool isParticipant(const Principal& caller, const core::DocMap& meeting);
    // Whether a participant of the message's meeting may read the message.
    static bool canReadMessage(const Principal& caller, const core::DocMap& message);

private:
    bool folderAccess(const std::optional<Principal>& caller, const QString& objectPath);
    bool readsObject(const std::optional<Principal>& caller, const StoredObject& object);
    std::optional<core::DocMap> meeting(const QString& database, const QString& meetingId);
    bool isMeetingParticipant(const Principal& caller, const QString& database,
                              const QString& meetingId);
    bool isMeetingHost(const Principal& caller, const QString& database, const QString& meetingId);
    // Whether the message, when it exists, may be read by the caller; a missing one hides nothing.
    bool messageAllows(const Principal& caller, const QString& database, const QString& meetingId,
                       const QString& messageId);
    // The message's fields, read once per evaluation; none when it does not exist.
    const std::optional<core::DocMap>& message(const QString& database, const QString& meetingId,
                                               const QString& messageId);
    // The ids of the meeting's messages the object is attached to: those whose locations name it
    // (the store's index) and, by name, those it follows.
    QStringList attachedMessages(const QString& meetingId, const QString& objectPath);

    BackendStore* m_store;
    QHash<QString, std::optional<core::DocMap>> m_meetingCache;
    QHash<QString, std::optional<core::DocMap>> m_messageCache;
    qint64 m_documentsRead = 0;
};

// The meeting whose folder holds the object ("meeting/{id}/..." or one environment folder
// above it); none for every other path.
std::optional<QString> meetingOfObject(const QString& objectPath);

} // namespace mavunt::backend
