/*
 * Passes database writes to the write queue and logs the ones that fail, either awaited or left to
 * run.
 */
#include "api/local_store.h"

#include "api/wrapper_log.h"

namespace mavunt::api {

QCoro::Task<core::Status> storeLocally(db::RealmUtils& realmUtils, QString tag, QString what,
                                       db::RealmUtils::Body body) {
    core::Status status = co_await realmUtils.write(std::move(body));
    if (!status)
        logFailure(tag, QStringLiteral("Failed to store %1 locally: ").arg(what), status.error());
    co_return status;
}

void storeLocallyLater(db::RealmUtils& realmUtils, QString tag, QString what,
                       db::RealmUtils::Body body) {
    // The task runs on by itself; nobody waits for it.
    auto task = storeLocally(realmUtils, std::move(tag), std::move(what), std::move(body));
    // Dropping the task does not cancel the coroutine, so realmUtils must stay alive until the
    // write has ended.
    Q_UNUSED(task);
}

} // namespace mavunt::api
