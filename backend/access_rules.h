#pragma once

#include "backend_store.h"
#include "token_service.h"

#include "cloud/doc_path.h"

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
// - a meeting's join requests ("meeting/{id}/join_request/...") may be read by its host alone:
//   they name people who are not in the meeting yet;
// - a private message ("meeting/{id}/message/{id}" whose "visibilityType" is "EVT_PRIVATE") is
//   its sender's alone, the host's no more than anybody else's; the program's methods that hand
//   out messages follow the same rule (canReadMessage);
// - everything else, and every anonymous request, is refused.
// Queries are answered over the documents the caller may read, so an answer never depends on
// documents hidden from the caller.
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

    // Storage: "user/{uid}/..." belongs to that user, "meeting/{id}/..." to the meeting's
    // participants, each also under an environment folder ("prod/user/{uid}/..."); other paths
    // need a signed-in user.
    bool canUseObject(const std::optional<Principal>& caller, const QString& objectPath);
    // Storing (uploading) an object: as canUseObject, and a meeting's folder takes nothing once
    // the meeting is deleted, as if it were gone.
    bool canStoreObject(const std::optional<Principal>& caller, const QString& objectPath);
    // Removing an object the caller may use: its uploader's own, or, in a meeting's folder, the
    // meeting's host's too. Objects of unknown uploader (the backend's own, older ones) keep the
    // folder's rule.
    bool canRemoveObject(const std::optional<Principal>& caller, const QString& objectPath,
                         const QString& uploader);

    // Meeting documents read during one evaluation; cleared between requests.
    void forgetCache() { m_meetingCache.clear(); }

    static bool isParticipant(const Principal& caller, const core::DocMap& meeting);
    // Whether a participant of the message's meeting may read the message.
    static bool canReadMessage(const Principal& caller, const core::DocMap& message);

private:
    bool objectAccess(const std::optional<Principal>& caller, const QString& objectPath,
                      bool storing);
    std::optional<core::DocMap> meeting(const QString& database, const QString& meetingId);
    bool isMeetingParticipant(const Principal& caller, const QString& database,
                              const QString& meetingId);
    bool isMeetingHost(const Principal& caller, const QString& database, const QString& meetingId);

    BackendStore* m_store;
    QHash<QString, std::optional<core::DocMap>> m_meetingCache;
};

} // namespace mavunt::backend
