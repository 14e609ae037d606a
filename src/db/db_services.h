#pragma once

#include "core/result.h"
#include "core/task_scope.h"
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
// secure store and the app settings. The layers above take it, or the part of it they use, in
// their constructors; a test makes its own.
class DbServices {
public:
    // The database file and the settings live in `dataDir`; empty: core::AppPaths::dataDir().
    explicit DbServices(QString dataDir = {});
    ~DbServices();
    DbServices(const DbServices&) = delete;
    DbServices& operator=(const DbServices&) = delete;

    // Where the database file and the settings file are.
    QString dataDir() const;

    SecureStorage secureStorage;
    AppSettings appSettings;
    std::unique_ptr<WriteQueue> queue;
    std::unique_ptr<Database> realm;
    RealmUtils realmUtils{realm, queue};
    SetupState setup;
    // Goes with these services: what waits on their behalf (the pause between two tries to open
    // the database) stops waiting then, so that a program that ends meanwhile leaves nothing
    // suspended and nothing touches them afterwards.
    core::TaskScope lifetime;

private:
    QString m_dataDir;
};

} // namespace mavunt::db
