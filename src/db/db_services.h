#pragma once

#include "core/result.h"
#include "core/service_locator.h"
#include "db/app_settings.h"
#include "db/engine/database.h"
#include "db/realm_utils.h"
#include "db/secure_storage.h"
#include "db/write_queue.h"

#include <QFuture>

#include <QString>
#include <optional>

#include <memory>

namespace mavunt::db {

// What realmSetup remembers between openings.
struct SetupState {
    bool queueCreated = false;
    bool opened = false;
    QString rememberedPath;
    // Why the last opening failed; none after a success.
    std::optional<core::Error> lastFailure;
    // The last successful opening's file and raw key, for the start-up's integrity check; taken
    // (and cleared) by it, so the key is not read from the secure store a second time.
    QString openedPath;
    QByteArray openedRawKey;
    // The last integrity check of the opened file (integrityCheck()).
    QFuture<core::Status> integrity = QtFuture::makeReadyFuture(core::Status());
};

// The database layer's part of the composition root: the open database, the write queue, the
// secure store and the app settings. While it lives it is the instance behind realm(), queue(),
// realmUtils(), secureStorage() and appSettings(); a test makes its own.
class DbServices {
public:
    DbServices() = default;
    ~DbServices();
    DbServices(const DbServices&) = delete;
    DbServices& operator=(const DbServices&) = delete;

    // The registered instance; stops the process when there is none (a wiring fault).
    static DbServices& current() { return core::LocatorRegistration<DbServices>::current(); }

    SecureStorage secureStorage;
    AppSettings appSettings;
    std::unique_ptr<WriteQueue> queue;
    std::unique_ptr<Database> realm;
    RealmUtils realmUtils;
    SetupState setup;

private:
    core::LocatorRegistration<DbServices> m_registration{*this};
};

} // namespace mavunt::db
