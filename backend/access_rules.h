#pragma once

#include "backend_store.h"
#include "token_service.h"

#include "cloud/doc_path.h"

#include <QHash>
#include <QString>

#include <optional>

namespace mavunt::backend {

// The rules a hosted store would enforce for the program's data:
// - "user/{uid}/..." belongs to that user alone;
// - "meeting/{id}" and everything under it is open to the meeting's participants, listed in its
//   "participantIds" by uid or by "em:" plus the account's e-mail; a new meeting document may be
//   created by a user it lists;
// - everything else, and every anonymous request, is refused.
class AccessRules {
public:
    explicit AccessRules(BackendStore* store) : m_store(store) {}

    bool canRead(const std::optional<Principal>& caller, const QString& database,
                 const QString& path);
    // newFields: the document's fields after the write (none for a delete).
    bool canWrite(const std::optional<Principal>& caller, const QString& database,
                  const QString& path, const std::optional<core::DocMap>& newFields);

    // Storage: "user/{uid}/..." and "<environment>/user/{uid}/..." belong to that user; other
    // paths need a signed-in user.
    static bool canUseObject(const std::optional<Principal>& caller, const QString& objectPath);

    // Meeting documents read during one evaluation; cleared between requests.
    void forgetCache() { m_meetingCache.clear(); }

private:
    static bool isParticipant(const Principal& caller, const core::DocMap& meeting);
    std::optional<core::DocMap> meeting(const QString& database, const QString& meetingId);

    BackendStore* m_store;
    QHash<QString, std::optional<core::DocMap>> m_meetingCache;
};

} // namespace mavunt::backend
