#include "db/db_services.h"

#include "core/app_paths.h"
#include "db/realm_setup.h"

namespace mavunt::db {

DbServices::DbServices(QString dataDir)
    : appSettings([this] { return deleteLeftoverDbFile(*this); },
                  [this] { return this->dataDir(); }),
      m_dataDir(std::move(dataDir)) {}

QString DbServices::dataDir() const {
    return m_dataDir.isEmpty() ? core::AppPaths::dataDir() : m_dataDir;
}

DbServices::~DbServices() {
    // The database goes before the queue whose waiting writes would still use it.
    realm.reset();
    queue.reset();
}

} // namespace mavunt::db
