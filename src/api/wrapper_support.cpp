#include "api/wrapper_support.h"

#include "core/service_locator.h"
#include "db/realm_utils.h"
#include "models/stored_rows.h"

#include <memory>

namespace mavunt::api {

NavigationService& navigationService() {
    core::ServiceLocator& locator = core::ServiceLocator::instance();
    if (NavigationService* registered = locator.find<NavigationService>())
        return *registered;
    return locator.put(std::make_shared<NavigationService>());
}

ApiController& apiController() {
    core::ServiceLocator& locator = core::ServiceLocator::instance();
    if (ApiController* registered = locator.find<ApiController>())
        return *registered;
    return locator.put(std::make_shared<ApiController>());
}

core::TaskScope& backgroundTasks() {
    core::ServiceLocator& locator = core::ServiceLocator::instance();
    if (core::TaskScope* registered = locator.find<core::TaskScope>())
        return *registered;
    return locator.put(std::make_shared<core::TaskScope>());
}

QCoro::Task<core::Result<QList<models::JUser>>> storeUsers(std::vector<PUser> users,
                                                           std::optional<core::Instant> fetchedAt) {
    auto stored = std::make_shared<QList<models::JUser>>();
    const db::RealmUtils::Body body = [users = std::move(users), fetchedAt,
                                       stored](db::WriteTxn& txn) {
        stored->clear();
        for (const PUser& proto : users) {
            // Converted inside the write, so the blocked flag read is the one it overwrites.
            const models::JUser user =
                models::JUser::fromProto(proto, models::StoredRows(txn)).withFetchedAt(fetchedAt);
            if (!txn.addOrUpdate(user.toRealm()))
                return;
            stored->append(user);
        }
    };
    const core::Status status = co_await db::realmUtils.write(body);
    if (!status)
        co_return status.error();
    co_return *stored;
}

} // namespace mavunt::api
