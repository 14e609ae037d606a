#pragma once

#include "core/result.h"
#include "db/engine/database.h"
#include "db/write_queue.h"

#include <QByteArray>
#include <QCoroTask>
#include <QFuture>
#include <QString>

#include <memory>

namespace mavunt::db {

class DbServices;
class RealmUtils;
class SecureStorage;

// The secure-store entry of the device key: its 64 bytes as 88 characters of standard Base64.
inline constexpr const char* kEncryptionKeyName = "@db-encryption-key";
inline constexpr int kDeviceKeySize = 64;
// The database file in the app's data folder.
inline constexpr const char* kDatabaseFileName = "mavunt.db";

// What one opening needs: the file, SQLCipher's raw key and the schema (kSchemaVersion).
struct RealmConfiguration {
    QString path;
    QByteArray rawKey;
    const Schema* schema = nullptr;
};

struct RealmSetupOptions {
    // Recovery: when the key was read but the file cannot be opened with it, keep the file under
    // another name and start an empty one.
    bool firstRun = false;
    // Open again even when a database is open.
    bool ignoreInitialized = false;
};

// A DbServices' `realm` is null until the first successful opening; after deleteDbFile it is the
// closed handle until the next opening replaces it. Changes go through its RealmUtils::write only.
// Its write queue (`queue`: 10 ms between items, 300 ms item time-out) is made by the first
// realmSetup.

// Creates the write queue once, then opens the database unless it is already open. Succeeds when
// it is open afterwards; every failure is logged, remembered (lastRealmSetupFailure) and given.
QCoro::Task<core::Status> realmSetup(DbServices& db, RealmSetupOptions options = {});

// Start-up's opening sequence: realmSetup, again 50 ms after a failure, and a third time in
// recovery mode 100 ms after that. Succeeds when one of the attempts opened the database, else
// gives the last attempt's failure. A secure store that timed out is not asked again: it would
// only triple the wait.
QCoro::Task<core::Status> openRealmAtStartup(DbServices& db);
// Why the last opening failed (the secure store, the device key or the file); none after a
// success or before the first opening.
std::optional<core::Error> lastRealmSetupFailure(const DbServices& db);

// Runs the quick check of the file (Database::quickCheck) on the thread pool; damage it finds goes
// to the crash-report hook. openRealmAtStartup starts one after each opening at start-up. The
// future is also kept for integrityCheck().
QFuture<core::Status> startIntegrityCheck(DbServices& db, const QString& path,
                                          const QByteArray& rawKey);
// The last check started; a finished, successful future when none was.
QFuture<core::Status> integrityCheck(const DbServices& db);

// The configuration for the 64-byte device key; remembers its path for deleteDbFile. Fails for
// a key of another length.
core::Result<RealmConfiguration> setConfig(DbServices& db, const QByteArray& deviceKey);

// The device key from the secure store, or a new one made, stored and then returned when the
// store holds none. Fails when the store cannot be read or written or holds no Base64 text.
QCoro::Task<core::Result<QByteArray>> initAESKey(SecureStorage& secureStorage);

// SQLCipher's raw 256-bit key for a device key: SHA-256 of the 64 bytes. Derived once per opening
// instead of letting SQLCipher run its passphrase KDF on every open; the device key is already
// 512 uniformly random bits, so stretching it adds nothing.
QByteArray sqlcipherRawKey(const QByteArray& deviceKey);

// Closes the database if open, then deletes the file of the last configuration (nothing when no
// configuration was made in this process). Never fails; problems are logged.
QCoro::Task<void> deleteDbFile(DbServices& db);

// Deletes the user-related classes in one queued write; meetings, their messages, transcript
// chunks, guest profiles, link previews and meeting settings stay. Never fails; logged.
QCoro::Task<void> deleteAllInDb(RealmUtils& realmUtils);

// The path of the last configuration, empty before the first one.
QString rememberedDatabasePath(const DbServices& db);
// True after a successful opening until deleteDbFile closes the database.
bool isRealmOpened(const DbServices& db);
// Where the database file lives: kDatabaseFileName in the services' data folder.
QString defaultDatabasePath(const DbServices& db);

// The first run's deletion: deleteDbFile, or before any configuration the file at
// defaultDatabasePath() that an earlier installation left. Never fails; problems are logged.
QCoro::Task<void> deleteLeftoverDbFile(DbServices& db);

} // namespace mavunt::db
