/*
 * Seeds the prompt flag from the settings store in init(), then runs the grant refresh, so init()
 * comes before the observables are read.
 */
#include "state/email/email_permission_service.h"

#include "core/logger.h"
#include "db/key_value_store.h"

namespace mavunt::state {

EmailPermissionService::EmailPermissionService(const db::KeyValueStore* settings, QObject* parent)
    : QObject(parent), m_settings(settings) {}

EmailPermissionService* EmailPermissionService::init() {
    bool seen = false;
    if (m_settings) {
        const core::Result<std::optional<bool>> stored =
            m_settings->getBool(QString::fromLatin1(kSeenKey));
        // A missing value keeps `seen` false without a log line; a failed read gives the same
        // false but is logged.
        if (stored && *stored)
            seen = **stored;
        else if (!stored)
            core::logger.warning(
                QStringLiteral("[EmailPermission] Failed to read the prompt flag: ") +
                stored.error().message);
    }
    hasSeenPrompt.set(seen);
    (void)refreshServerStatus();
    return this;
}

core::Status EmailPermissionService::refreshServerStatus() {
    isLoading.set(true);
    serverGranted.set(false);
    isLoading.set(false);
    return {};
}

} // namespace mavunt::state
