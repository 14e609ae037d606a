#pragma once

#include "core/observable.h"
#include "core/result.h"

#include <QObject>

namespace mavunt::db {
class KeyValueStore;
}

namespace mavunt::state {

// The state of an e-mail permission prompt: whether the user has seen it (kept in the settings
// under "has_seen_email_permission_prompt_v1") and whether the server grants the permission. No
// server is asked yet, so the grant is always false.
class EmailPermissionService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSeenKey = "has_seen_email_permission_prompt_v1";

    // `settings` may be none (then the prompt counts as not seen).
    explicit EmailPermissionService(const db::KeyValueStore* settings, QObject* parent = nullptr);

    // Reads the seen flag and refreshes the grant; a settings value that is not a flag counts as
    // not seen.
    EmailPermissionService* init();
    core::Status refreshServerStatus();

    core::Observable<bool> hasSeenPrompt{false};
    core::Observable<bool> serverGranted{false};
    core::Observable<bool> isLoading{false};

private:
    const db::KeyValueStore* m_settings;
};

} // namespace mavunt::state
