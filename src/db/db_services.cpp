#include "db/db_services.h"

#include "db/realm_setup.h"

namespace mavunt::db {

DbServices::~DbServices() {
    // The database goes before the queue whose waiting writes would still use it.
    realm.reset();
    queue.reset();
}

std::unique_ptr<Database>& realm() {
    return DbServices::current().realm;
}
std::unique_ptr<WriteQueue>& queue() {
    return DbServices::current().queue;
}
RealmUtils& realmUtils() {
    return DbServices::current().realmUtils;
}
AppSettings& appSettings() {
    return DbServices::current().appSettings;
}
SecureStorage& secureStorage() {
    return DbServices::current().secureStorage;
}

} // namespace mavunt::db
