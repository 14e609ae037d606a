#include "db/realm_setup.h"

#include "core/awaiting.h"
#include "core/error_code.h"
#include "core/instant.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "db/crypto_utils.h"
#include "db/db_services.h"
#include "db/engine/connection.h"
#include "db/realm_utils.h"
#include "db/schema/schema.h"
#include "db/secure_storage.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <array>
#include <chrono>
#include <exception>

namespace mavunt::db {

using namespace std::chrono_literals;

namespace {

constexpr QLatin1StringView kArea{"[DB]"};

// The pause between two tries; false when the services went meanwhile (the program ended), and
// then nothing of them may be touched any more.
QCoro::Task<bool> pause(DbServices& db) {
    return core::sleepFor(50ms, &db.lifetime);
}

core::Error servicesGone() {
    return core::Error::make(core::errc::kCancelled,
                             QStringLiteral("the database services went while it opened"));
}

// The files SQLite keeps beside the database; they belong to it and move with it.
constexpr std::array kAuxiliarySuffixes{QLatin1StringView{"-wal"}, QLatin1StringView{"-shm"},
                                        QLatin1StringView{"-journal"}};

core::Error keyError(const QString& message) {
    return core::Error::make(core::errc::kDeviceKey, message);
}

// Failures where the file itself is the problem: the key does not decrypt it, it is damaged, or
// its tables are not this schema's. A busy, locked or unreachable file is none of these, and
// must never be set aside.
bool fileIsUnreadable(const core::Error& error) {
    return error.code == core::errc::kNotADatabase || error.code == core::errc::kSchemaMismatch;
}

// Renames the database and its auxiliary files to "<file>.unreadable-<local time>", keeping
// them together so that the old key (if it ever turns up) still opens them. All or nothing.
core::Result<QString> moveAside(const QString& path) {
    const QString stamp =
        core::Instant::now().toDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString aside = path + QStringLiteral(".unreadable-") + stamp;
    // The auxiliary files first: a fresh file must never meet the old file's journal.
    QStringList suffixes;
    for (QLatin1StringView suffix : kAuxiliarySuffixes)
        suffixes.append(suffix);
    suffixes.append(QString());
    QStringList moved;
    for (const QString& suffix : std::as_const(suffixes)) {
        if (!QFile::exists(path + suffix))
            continue;
        if (QFile::exists(aside + suffix) || !QFile::rename(path + suffix, aside + suffix)) {
            for (const QString& done : std::as_const(moved))
                QFile::rename(aside + done, path + done);
            return core::Error::make(core::errc::kMoveFailed,
                                     QStringLiteral("cannot rename %1").arg(path + suffix));
        }
        moved.append(suffix);
    }
    return aside;
}

} // namespace

QString defaultDatabasePath(const DbServices& db) {
    return db.dataDir() + QLatin1Char('/') + QLatin1String(kDatabaseFileName);
}

QString rememberedDatabasePath(const DbServices& db) {
    return db.setup.rememberedPath;
}

bool isRealmOpened(const DbServices& db) {
    return db.setup.opened;
}

QByteArray sqlcipherRawKey(const QByteArray& deviceKey) {
    return QCryptographicHash::hash(deviceKey, QCryptographicHash::Sha256);
}

core::Result<RealmConfiguration> setConfig(DbServices& db, const QByteArray& deviceKey) {
    if (deviceKey.size() != kDeviceKeySize)
        return keyError(QStringLiteral("the device key has %1 bytes instead of %2")
                            .arg(deviceKey.size())
                            .arg(kDeviceKeySize));
    RealmConfiguration config{defaultDatabasePath(db), sqlcipherRawKey(deviceKey), &mavuntSchema()};
    db.setup.rememberedPath = config.path;
    return config;
}

QCoro::Task<core::Result<QByteArray>> initAESKey(SecureStorage& secureStorage) {
    const QString name = QLatin1String(kEncryptionKeyName);
    const auto stored = co_await secureStorage.read(name);
    if (!stored)
        co_return stored.error();
    if (*stored) {
        // The length is left to setConfig, which refuses anything but 64 bytes.
        auto decoded = QByteArray::fromBase64Encoding((*stored)->toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded)
            co_return keyError(QStringLiteral("the stored device key is not Base64"));
        co_return std::move(decoded.decoded);
    }

    const QByteArray key = CryptoUtils::genAESKey() + CryptoUtils::genAESKey();
    const auto written = co_await secureStorage.write(name, QString::fromLatin1(key.toBase64()));
    if (!written)
        co_return written.error();
    core::logger.info(kArea + QStringLiteral(" Created the device key"));
    co_return key;
}

QCoro::Task<core::Status> realmSetup(DbServices& db, RealmSetupOptions options) {
    SetupState& s = db.setup;
    std::unique_ptr<Database>& realm = db.realm;
    if (!s.queueCreated) {
        db.queue = std::make_unique<WriteQueue>(10ms, 300ms);
        s.queueCreated = true;
    }
    if (!options.ignoreInitialized && s.opened)
        co_return core::Status();

    // Even in recovery the key is read before anything on disk is touched: a secure store that
    // is briefly unavailable must cost no data.
    const auto key = co_await initAESKey(db.secureStorage);
    if (!key) {
        core::logger.debug(kArea + QStringLiteral(" Failed to read the device key"),
                           key.error().toString());
        s.lastFailure = key.error();
        co_return key.error();
    }
    const auto config = setConfig(db, *key);
    if (!config) {
        core::logger.debug(kArea + QStringLiteral(" Failed to configure the database"),
                           config.error().toString());
        s.lastFailure = config.error();
        co_return config.error();
    }

    auto opened = Database::open(config->path, config->rawKey, *config->schema);
    if (!opened && options.firstRun && fileIsUnreadable(opened.error())) {
        if (s.opened && realm && realm->path() == config->path) {
            realm->close();
            s.opened = false;
        }
        const auto aside = moveAside(config->path);
        if (!aside) {
            core::logger.debug(kArea +
                                   QStringLiteral(" Failed to set the unreadable database aside"),
                               aside.error().toString());
            s.lastFailure = aside.error();
            co_return aside.error();
        }
        core::sentryUtils.report(kArea,
                                 QStringLiteral("The database could not be opened with the device "
                                                "key; kept it as %1 and started an empty one")
                                     .arg(*aside),
                                 opened.error().toString());
        opened = Database::open(config->path, config->rawKey, *config->schema);
    }
    if (!opened) {
        core::logger.debug(kArea + QStringLiteral(" Failed to open the database"),
                           opened.error().toString());
        s.lastFailure = opened.error();
        co_return opened.error();
    }
    realm = std::move(opened).value();
    s.opened = true;
    s.lastFailure.reset();
    s.openedPath = config->path;
    s.openedRawKey = config->rawKey;
    co_return core::Status();
}

std::optional<core::Error> lastRealmSetupFailure(const DbServices& db) {
    return db.setup.lastFailure;
}

QFuture<core::Status> integrityCheck(const DbServices& db) {
    return db.setup.integrity;
}

// A damaged page deep in the file is found only when a read reaches it; the check reads them all
// once, off the event loop, so that the damage is known before it costs anything.
QFuture<core::Status> startIntegrityCheck(DbServices& db, const QString& path,
                                          const QByteArray& rawKey) {
    auto check = QtConcurrent::run([path, rawKey] {
        const core::Status status = Database::quickCheck(path, rawKey);
        Connection::releaseThreadState();
        return status;
    });
    const auto report = [path](core::Status status) {
        if (!status)
            core::sentryUtils.report(kArea,
                                     QStringLiteral("The quick check found damage in %1").arg(path),
                                     status.error().toString());
        return status;
    };
    QObject* app = QCoreApplication::instance();
    db.setup.integrity = app ? check.then(app, report) : check.then(report);
    return db.setup.integrity;
}

QCoro::Task<core::Status> openRealmAtStartup(DbServices& db) {
    SetupState& s = db.setup;
    core::Status outcome;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        try {
            // The options are chosen first and named: a conditional expression over two awaits
            // would run both, and a braced temporary inside the co_await is destroyed twice.
            const RealmSetupOptions options =
                attempt < 3 ? RealmSetupOptions{}
                            : RealmSetupOptions{.firstRun = true, .ignoreInitialized = true};
            outcome = co_await realmSetup(db, options);
        } catch (const std::exception& e) {
            core::logger.error(kArea + QStringLiteral(" Opening the database threw"),
                               QString::fromUtf8(e.what()));
            s.lastFailure = core::Error::make(core::errc::kInternal, QString::fromUtf8(e.what()));
            outcome = *s.lastFailure;
        }
        const bool ok = outcome.ok();
        if (attempt < 3)
            core::logger.debug(QStringLiteral("REALM INIT RES: ") +
                               (ok ? QStringLiteral("true") : QStringLiteral("false")));
        if (!ok && outcome.error().code == core::errc::kDeadlineExceeded)
            co_return outcome;
        if (ok) {
            if (!s.openedRawKey.isEmpty() && db.realm && db.realm->isOpen())
                startIntegrityCheck(db, s.openedPath, s.openedRawKey);
            s.openedRawKey.clear();
            co_return outcome;
        }
        // One pause after the first try, two after the second; none after the last.
        const int pauses = attempt < 3 ? attempt : 0;
        for (int i = 0; i < pauses; ++i) {
            const bool paused = co_await pause(db);
            if (!paused)
                co_return servicesGone();
        }
    }
    co_return outcome;
}

QCoro::Task<void> deleteDbFile(DbServices& db) {
    SetupState& s = db.setup;
    if (s.opened) {
        if (db.realm)
            db.realm->close();
        s.opened = false;
    }
    const bool paused = co_await pause(db);
    if (!paused)
        co_return;
    if (!s.rememberedPath.isEmpty()) {
        if (const auto removed = Database::removeFiles(s.rememberedPath); !removed)
            core::logger.error(kArea + QStringLiteral(" Failed to delete the database file"),
                               removed.error().toString());
    }
    (void)co_await pause(db);
}

QCoro::Task<void> deleteLeftoverDbFile(DbServices& db) {
    if (!db.setup.rememberedPath.isEmpty()) {
        co_await deleteDbFile(db);
        co_return;
    }
    // Nothing was configured yet, but a file an earlier installation left sits where every
    // opening looks.
    if (const auto removed = Database::removeFiles(defaultDatabasePath(db)); !removed)
        core::logger.error(kArea + QStringLiteral(" Failed to delete the leftover database file"),
                           removed.error().toString());
}

QCoro::Task<void> deleteAllInDb(RealmUtils& realmUtils) {
    const RealmUtils::Body clear = [](WriteTxn& txn) {
        // A failed delete marks the transaction failed, and the whole reset rolls back.
        (void)txn.removeAll<RNotification>();
        (void)txn.removeAll<RUser>();
        (void)txn.removeAll<RProfile>();
        (void)txn.removeAll<RRoom>();
        (void)txn.removeAll<RParticipant>();
        (void)txn.removeAll<RMessage>();
        (void)txn.removeAll<RContact>();
        (void)txn.removeAll<RDevice>();
        (void)txn.removeAll<RFile>();
        (void)txn.removeAll<RAnnouncement>();
        (void)txn.removeAll<RBusinessCard>();
        (void)txn.removeAll<RPeriodicEvent>();
    };
    const core::Status status = co_await realmUtils.write(clear);
    if (!status)
        core::logger.error(kArea + QStringLiteral(" Failed to delete the user data"),
                           status.error().toString());
}

} // namespace mavunt::db
