/*
 * Exercises the opening of an encrypted database at start-up: key creation, reuse of key and file,
 * files that another key wrote, locked files, unusable keys and shutdown while an opening or a key
 * read is pending. Most tests share one set of services, one temporary folder and one real key
 * store, and run in the order they are declared. Later tests therefore build on rows, files and
 * the key that earlier ones left. Coroutines are driven from the plain test functions with
 * QCoro::waitFor, or with the QTRY macros when the test must act in the middle of one. In the run
 * without a key service, all but the last test are skipped.
 */
#include "core/app_paths.h"
#include "core/awaiting.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "core/task_scope.h"
#include "db/db_services.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"
#include "db/schema/schema.h"
#include "db/secure_storage.h"

#include "db_test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using db::WriteTxn;
using db::test::ReportCounter;

// Runs against a real Secret Service: CTest starts it through scripts/with-keyring. One more
// CTest entry runs secretServiceStopped() with no session bus at all.

namespace {

const QString kKeyName = QLatin1String(db::kEncryptionKeyName);

QByteArray otherRawKey() {
    return QByteArray(32, '\x42');
}

// Every file of the data folder with the SHA-256 of its bytes.
QMap<QString, QByteArray> snapshot(const QString& dir) {
    // Maps file name to hash, so comparing two snapshots catches added, removed, renamed and
    // changed files alike. A file that cannot be opened is left out of the map.
    QMap<QString, QByteArray> files;
    for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::Files)) {
        // initTestCase points the crash log into this same folder, so a line logged between two
        // snapshots would otherwise look like a change to the data.
        if (info.fileName() == QLatin1String("crash.log"))
            continue;
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            files.insert(info.fileName(),
                         QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return files;
}

// A database file that the device key does not open, as another install would leave it.
bool writeForeignDatabase(const QString& path) {
    auto conn = db::Connection::open(path, otherRawKey());
    // The && chain stops at the first failure, so a connection that did not open is never
    // dereferenced.
    return conn && conn.value()->exec(QStringLiteral("CREATE TABLE old(x TEXT)")).ok() &&
           conn.value()->exec(QStringLiteral("INSERT INTO old VALUES ('old-data')")).ok();
}

qint64 readInteger(db::Connection& conn, const QString& sql) {
    // Minus one stands for a failed prepare or a missing row. No count can equal it, so a
    // comparison with an expected count fails instead of passing on an error.
    auto stmt = conn.prepare(sql, false);
    return stmt && stmt->step() == db::Statement::Step::Row ? stmt->int64(0) : -1;
}

// QCoro::waitFor needs a default-constructible result.
QCoro::Task<std::optional<core::Error>> readError(db::SecureStorageBackend& store) {
    // A read that succeeds but finds no entry also gives nullopt, so a value here means that the
    // store itself failed to answer.
    const auto read = co_await store.read(kKeyName);
    co_return read.ok() ? std::nullopt : std::optional<core::Error>(read.error());
}

QCoro::Task<QString> readText(db::SecureStorageBackend& store) {
    // Both a failed read and a missing entry come out as an empty string; use readError where the
    // difference matters.
    const auto read = co_await store.read(kKeyName);
    co_return read.ok() && *read ? **read : QString();
}

QString storedKeyText() {
    // A backend made for each call reads the key store directly, without going through
    // m_dbServices or whatever backend is set there.
    db::KeychainSecureStorage store;
    return QCoro::waitFor(readText(store));
}

bool secretServiceStoppedRun() {
    // Just the presence of the variable counts; even an empty value switches the run over.
    return qEnvironmentVariableIsSet("MAVUNT_SECRET_SERVICE_STOPPED");
}

} // namespace

// Member order matters: m_dbServices is built from m_dir.path(), so m_dir must be declared first.
// Destruction runs the other way round, so the services go before the folder is removed.
class RealmSetupTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // What the composition root would own, for this program alone, on the temporary folder.
    db::DbServices m_dbServices{m_dir.path()};
    QString m_path;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        core::sentryUtils.setCrashLogPath(m_dir.filePath(QStringLiteral("crash.log")));
        m_path = db::defaultDatabasePath(m_dbServices);
    }

    void init() {
        // Qt Test calls init before each test function and each data row, and a skip here skips
        // the test itself. That keeps the tests that need a working key store out of the stopped
        // run.
        if (secretServiceStoppedRun() &&
            QLatin1String(QTest::currentTestFunction()) != QLatin1String("secretServiceStopped"))
            QSKIP("runs against a stopped secret service");
    }

    void firstStartMakesTheKeyAndAnEncryptedFile() {
        // The test needs a key store without an entry; a key left from before would make this a
        // second start.
        QVERIFY(storedKeyText().isEmpty());
        core::LogCapture log;
        QVERIFY(QCoro::waitFor(db::openRealmAtStartup(m_dbServices)));
        QCOMPARE(log.count(QStringLiteral("REALM INIT RES: true")), 1);
        QVERIFY(db::isRealmOpened(m_dbServices));
        QCOMPARE(db::rememberedDatabasePath(m_dbServices), m_path);

        // 64 bytes as 88 characters of padded standard Base64, in the real secret service.
        const QString text = storedKeyText();
        QCOMPARE(text.size(), 88);
        // Worked through: 63 of the 64 bytes form 21 groups of three, giving 84 characters. The
        // last byte gives two characters and two padding signs, so 86 + 2 = 88.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]{86}==$")).match(text).hasMatch());
        const QByteArray key = QByteArray::fromBase64(text.toLatin1());
        QCOMPARE(key.size(), 64);
        // The key text must not reach the log, which has been captured since before the opening.
        QVERIFY(!log.contains(text));

        // Another program reading the secret service sees the same entry.
        QProcess lookup;
        lookup.start(QStringLiteral("secret-tool"),
                     {QStringLiteral("lookup"), QStringLiteral("user"), kKeyName});
        QVERIFY(lookup.waitForFinished(10000));
        QCOMPARE(lookup.exitCode(), 0);
        QCOMPARE(QString::fromLatin1(lookup.readAllStandardOutput()).trimmed(), text);

        const QString marker = QStringLiteral("known-plaintext-7f3a9c");
        // A QVERIFY that fails inside the callback returns from the callback alone, but Qt Test
        // still records the failure. The meeting stays in the file, and the next test looks it up
        // again.
        QVERIFY(QCoro::waitFor(m_dbServices.realmUtils.write([&](WriteTxn& txn) {
                    db::RMeeting meeting(QStringLiteral("m-plain"), core::Instant::fromMicros(1),
                                         core::Instant::fromMicros(1),
                                         core::Instant::fromMicros(1));
                    meeting.title = marker;
                    QVERIFY(txn.addOrUpdate(meeting));
                })).ok());

        // The file opens with SHA-256 of the stored key and carries the schema version.
        auto conn = db::Connection::open(m_path, db::sqlcipherRawKey(key));
        QVERIFY(conn.ok());
        QCOMPARE(readInteger(*conn.value(), QStringLiteral("PRAGMA user_version")),
                 qint64(db::kSchemaVersion));
        QCOMPARE(readInteger(*conn.value(), QStringLiteral("SELECT count(*) FROM RMeeting")), 1);
        // Assigning an error replaces the connection held in the result, so the test's own
        // connection is gone before the raw files are read.
        conn = core::Error::make(core::errc::kDatabaseClosed);

        // Nothing readable on disk, in the file or its write-ahead log.
        for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
            QFile file(m_path + suffix);
            // The write-ahead log need not exist at this moment, so a file that does not open is
            // passed over.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            QVERIFY(!bytes.contains(marker.toUtf8()));
            // An unencrypted SQLite file begins with this text, so finding it would mean that the
            // header is stored in the clear.
            QVERIFY(!bytes.contains("SQLite format 3"));
            QVERIFY(!bytes.contains("CREATE TABLE"));
        }
        // Opening must itself fail under a wrong key, rather than succeed and leave the error to
        // the first query.
        QVERIFY(!db::Connection::open(m_path, otherRawKey()).ok());
    }

    void secondStartReusesTheKeyAndTheFile() {
        const QString keyBefore = storedKeyText();
        db::Database* open = m_dbServices.realm.get();
        QVERIFY(QCoro::waitFor(db::realmSetup(m_dbServices)));
        QCOMPARE(m_dbServices.realm.get(), open); // already open: nothing happens

        // ignoreInitialized forces a real reopening although a database is open. The changed
        // pointer shows that it took place, and the meeting from the first test shows that it was
        // the same file.
        QVERIFY(QCoro::waitFor(db::realmSetup(m_dbServices, {.ignoreInitialized = true})));
        QVERIFY(m_dbServices.realm.get() != open);
        QCOMPARE(storedKeyText(), keyBefore);
        QVERIFY(m_dbServices.realm->find<db::RMeeting>(QStringLiteral("m-plain")));
    }

    void fileUnderAnotherKeyIsSetAsideOnTheThirdAttempt() {
        QCoro::waitFor(db::deleteDbFile(m_dbServices));
        QVERIFY(!QFile::exists(m_path));
        QVERIFY(writeForeignDatabase(m_path));
        // Taken before the opening, because the hash of the foreign file is later looked for under
        // its new name.
        const QMap<QString, QByteArray> before = snapshot(m_dir.path());
        const QString keyBefore = storedKeyText();

        core::LogCapture log;
        ReportCounter reports;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(QCoro::waitFor(db::openRealmAtStartup(m_dbServices)));
        // A lower bound on the time shows that the attempts are spaced by waits and not run back
        // to back.
        QVERIFY(clock.elapsed() >= 145);
        // Two attempts log a failure. The opening then succeeds without the "true" line that a
        // plain first start writes, and the whole sequence yields a single report.
        QCOMPARE(log.count(QStringLiteral("REALM INIT RES: false")), 2);
        QCOMPARE(log.count(QStringLiteral("REALM INIT RES: true")), 0);
        QCOMPARE(reports.count, 1);

        // The old bytes are kept beside the new, empty database and still open with their key.
        const QStringList aside =
            QDir(m_dir.path()).entryList({QStringLiteral("mavunt.db.unreadable-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QVERIFY(
            QRegularExpression(QStringLiteral("^mavunt\\.db\\.unreadable-\\d{8}-\\d{6}-\\d{3}$"))
                .match(aside.first())
                .hasMatch());
        // The hashes are compared before the test opens the old file below, so that connection
        // cannot influence the result.
        QCOMPARE(snapshot(m_dir.path()).value(aside.first()),
                 before.value(QStringLiteral("mavunt.db")));
        {
            auto old = db::Connection::open(m_dir.filePath(aside.first()), otherRawKey());
            QVERIFY(old.ok());
            QCOMPARE(readInteger(*old.value(), QStringLiteral("SELECT count(*) FROM old")), 1);
        }

        QVERIFY(db::isRealmOpened(m_dbServices));
        QCOMPARE(m_dbServices.realm->count<db::RMeeting>(), 0);
        // Replacing the file must not replace the key: the new database uses the one already
        // stored.
        QCOMPARE(storedKeyText(), keyBefore);
        // Shows that the new database accepts writes. busyFileIsNeverSetAside later looks for this
        // contact to prove that the file survived.
        QVERIFY(QCoro::waitFor(m_dbServices.realmUtils.write([](WriteTxn& txn) {
                    QVERIFY(txn.addOrUpdate(db::RContact(QStringLiteral("c"), {})));
                })).ok());
    }

    void busyFileIsNeverSetAside_data() {
        QTest::addColumn<QStringList>("lock");
        // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write
        // statement. Each row lists statements that are run in order on one connection.
        QTest::newRow("write lock") << QStringList{QStringLiteral("BEGIN IMMEDIATE")};
        // Not even the first page can be read: the case a wrong key would also produce.
        QTest::newRow("exclusive lock") << QStringList{
            QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"), QStringLiteral("BEGIN EXCLUSIVE"),
            QStringLiteral("CREATE TABLE IF NOT EXISTS lock_probe(x)")};
    }
    void busyFileIsNeverSetAside() {
        QFETCH(QStringList, lock);
        QVERIFY(db::isRealmOpened(m_dbServices));
        const QStringList asideBefore =
            QDir(m_dir.path()).entryList({QStringLiteral("mavunt.db.unreadable-*")}, QDir::Files);
        // The lock holder needs the real key, since it must open the same encrypted file as the
        // app.
        const QByteArray key = QByteArray::fromBase64(storedKeyText().toLatin1());
        db::Database* open = m_dbServices.realm.get();
        // Another writer holds the file's lock, as a second instance of the app would.
        open->close();
        {
            auto other = db::Connection::open(m_path, db::sqlcipherRawKey(key));
            QVERIFY(other.ok());
            // The transaction is left open on purpose: the lock lasts as long as the connection,
            // which goes at the end of this block.
            for (const QString& sql : lock)
                QVERIFY(other.value()->exec(sql).ok());

            QVERIFY(!QCoro::waitFor(
                db::realmSetup(m_dbServices, {.firstRun = true, .ignoreInitialized = true})));
            // A failed opening leaves the closed Database object in place, so the pointer is
            // unchanged and the later attempt can still succeed.
            QCOMPARE(m_dbServices.realm.get(), open);
            QCOMPARE(QDir(m_dir.path())
                         .entryList({QStringLiteral("mavunt.db.unreadable-*")}, QDir::Files),
                     asideBefore);
        }
        // With the lock gone the same file opens again, and the contact shows that it was not
        // swapped for an empty one.
        QVERIFY(QCoro::waitFor(db::realmSetup(m_dbServices, {.ignoreInitialized = true})));
        QVERIFY(m_dbServices.realm->find<db::RContact>(QStringLiteral("c")));
    }

    void keyThatCannotBeUsedTouchesNothing_data() {
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("stored");
        QTest::newRow("store unavailable") << false << QString();
        QTest::newRow("not Base64") << true << QStringLiteral("not Base64 at all!");
        // This row is valid Base64 but decodes to 32 bytes, where the first start makes 64, so it
        // fails on length and not on decoding.
        QTest::newRow("32-byte key") << true << QString::fromLatin1(QByteArray(32, 'k').toBase64());
    }
    void keyThatCannotBeUsedTouchesNothing() {
        QFETCH(bool, available);
        QFETCH(QString, stored);
        QCoro::waitFor(db::deleteDbFile(m_dbServices));
        // The same kind of file is set aside when the key is usable. Here it must stay, because
        // without a usable key nothing can be concluded about the file.
        QVERIFY(writeForeignDatabase(m_path));
        const QMap<QString, QByteArray> before = snapshot(m_dir.path());

        auto secrets = std::make_shared<db::MemorySecureStorage>();
        // The entry has to be written while the store is still available. The unavailable row has
        // no text and leaves the store empty.
        if (!stored.isEmpty())
            QVERIFY(QCoro::waitFor(secrets->write(kKeyName, stored)).ok());
        secrets->setAvailable(available);
        m_dbServices.secureStorage.setBackend(secrets);

        const core::Status opened = QCoro::waitFor(db::openRealmAtStartup(m_dbServices));
        QVERIFY(!opened.ok());
        // The reason comes back with the failure: the one the start-up screen explains.
        QCOMPARE(db::lastRealmSetupFailure(m_dbServices)->code, opened.error().code);
        QCOMPARE(opened.error().code,
                 available ? core::errc::kDeviceKey : core::errc::kSecureStorage);
        // One read for each of the three attempts: the key is asked for afresh every time, even
        // when the text found before was unusable.
        QCOMPARE(secrets->readCount(), 3);
        QVERIFY(!db::isRealmOpened(m_dbServices));
        QCOMPARE(snapshot(m_dir.path()), before);
        // Nothing was made in place of the unusable key.
        QCOMPARE(secrets->values().value(kKeyName), stored);

        // The services are shared with the other tests, so the real key store is put back.
        m_dbServices.secureStorage.setBackend(std::make_shared<db::KeychainSecureStorage>());
    }

    // The program ends while the opening waits between two tries: the wait stops with the
    // services, nothing of them is touched afterwards, and nothing is left suspended.
    void servicesThatGoBetweenTriesEndTheOpening() {
        // This test destroys its services halfway, so it uses its own folder and instance instead
        // of the shared ones.
        QTemporaryDir dir;
        auto services = std::make_unique<db::DbServices>(dir.path());
        auto secrets = std::make_shared<db::MemorySecureStorage>();
        secrets->setAvailable(false);
        services->secureStorage.setBackend(secrets);
        QCoro::Task<core::Status> opening = db::openRealmAtStartup(*services);
        // Runs the event loop until the first try has read the store. The opening is then waiting
        // for its next try, which is when the services must go.
        QTRY_COMPARE(secrets->readCount(), 1);
        QVERIFY(!opening.isReady());
        services.reset();
        QTRY_VERIFY(opening.isReady());
        const core::Status opened = QCoro::waitFor(std::move(opening));
        QVERIFY(!opened.ok());
        QCOMPARE(opened.error().code, core::errc::kCancelled);
        // Still one read: the cancelled wait did not lead to another try. The test holds its own
        // pointer to the store, so the count can be read after the services are gone.
        QCOMPARE(secrets->readCount(), 1);
    }

    // A store that goes while its backend still answers (the program ended meanwhile): the
    // answer, when it comes, does not return to the caller, whose objects went with the store.
    void aStoreThatWentDoesNotReturnToItsCaller() {
        struct SlowBackend : db::SecureStorageBackend {
            std::shared_ptr<core::Completion<bool>> answer =
                std::make_shared<core::Completion<bool>>();
            QCoro::Task<core::Result<std::optional<QString>>> read(QString) override {
                // Holds the read suspended until the test sets the answer, which lets the test
                // choose what happens in between.
                co_await core::Completion<bool>::wait(answer);
                co_return std::optional<QString>(QStringLiteral("value"));
            }
            QCoro::Task<core::Status> write(QString, QString) override { co_return {}; }
            QCoro::Task<core::Status> remove(QString) override { co_return {}; }
        };
        auto backend = std::make_shared<SlowBackend>();
        auto store = std::make_unique<db::SecureStorage>();
        store->setBackend(backend);
        bool returned = false;
        core::TaskScope scope;
        // The lambda takes its objects as parameters and captures nothing. Parameters are copied
        // into the coroutine frame, while captures would live in the temporary lambda, which is
        // gone once this statement ends.
        scope.start([](db::SecureStorage& store, bool& returned) -> QCoro::Task<void> {
            (void)co_await store.read(QStringLiteral("key"));
            returned = true;
        }(*store, returned));
        QCOMPARE(scope.runningCount(), 1);
        store.reset();
        backend->answer->set(true);
        // The scope must empty although the code after co_await never ran: the waiting coroutine
        // is ended, neither resumed nor left hanging.
        QTRY_COMPARE(scope.runningCount(), 0);
        QVERIFY(!returned);

        // While the store lives, the answer comes back as before.
        db::SecureStorage living;
        auto slow = std::make_shared<SlowBackend>();
        living.setBackend(slow);
        QString got;
        scope.start([](db::SecureStorage& store, QString& got) -> QCoro::Task<void> {
            const auto value = co_await store.read(QStringLiteral("key"));
            if (value && value->has_value())
                got = **value;
        }(living, got));
        // Set after the read has started, so this covers the same suspended path as above, with
        // the store still alive.
        slow->answer->set(true);
        QTRY_COMPARE(got, QStringLiteral("value"));
    }

    void secretServiceStopped() {
        if (!secretServiceStoppedRun())
            QSKIP("needs MAVUNT_SECRET_SERVICE_STOPPED and no session bus");
        QVERIFY(writeForeignDatabase(m_path));
        const QMap<QString, QByteArray> before = snapshot(m_dir.path());

        // Asks the backend directly, before any opening, to pin down that an unreachable service
        // gives an error. Taken for a missing entry, it would look like a first start.
        const auto error = QCoro::waitFor(readError(m_dbServices.secureStorage.backend()));
        QVERIFY2(error.has_value(), "an unreachable store must not read as an empty one");

        QVERIFY(!QCoro::waitFor(db::openRealmAtStartup(m_dbServices)));
        // The foreign file keeps its name and bytes, although a start with a working key service
        // would have set it aside.
        QCOMPARE(snapshot(m_dir.path()), before);
        // No configuration was made, so deleteDbFile has no file to delete.
        QVERIFY(db::rememberedDatabasePath(m_dbServices).isEmpty());
        QCoro::waitFor(db::deleteDbFile(m_dbServices));
        QCOMPARE(snapshot(m_dir.path()), before);
    }
};

// Provides main with a QCoreApplication, which gives the coroutines an event loop without needing
// a display.
QTEST_GUILESS_MAIN(RealmSetupTest)
#include "test_realm_setup.moc"
