/*
 * Tests the app settings on a store file in a temporary folder: reading and writing their JSON,
 * changing, resetting and reopening them, and the work of the first start. One DbServices serves
 * all tests, so init() gives each test its own file and cleanup() closes the store and detaches
 * the fake sign-out. Many tests look at two places, the text stored under "appSettings" and the
 * value published by current(), because a save has to change both and a refused save neither. Some
 * write to the store directly to plant text that put() would not produce.
 */
#include "core/app_paths.h"
#include "core/sentry_utils.h"
#include "db/app_settings.h"
#include "db/db_services.h"
#include "db/realm_setup.h"

#include "db_test_support.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using db::AppSettings;
using db::JAppConfig;
using db::JAppSettings;
using db::test::ReportCounter;

namespace {

// The exact text of untouched settings, key order included. Both a default object and an empty
// put() are compared with it, so a new, renamed or moved key has to be changed here too.
const QString kDefaultJson = QStringLiteral(
    R"({"bottomTabIndex":0,"needToRegister":false,"grpcHost":null,"grpcPort":null,)"
    R"("sttGrpcHost":null,"sttGrpcPort":null,"uuidsToShowInRadar":[],"firstRunAt":null,)"
    R"("highlightExploreTab":true,"themeMode":"system"})");

// Plays the cloud account for the first-start tests. A successful sign-out clears signedIn, while
// a failed one leaves the user signed in, so that a later start has something to try again.
class FakeSignOut : public db::CloudSignOut {
public:
    bool signedIn = true;
    bool fails = false;
    int calls = 0;

    bool hasSignedInUser() const override { return signedIn; }
    QCoro::Task<core::Status> signOut() override {
        // Counted before the failure branch, so refused attempts show up in calls as well.
        ++calls;
        if (fails)
            co_return core::Status::failure(core::errc::kUnavailable, QStringLiteral("offline"));
        signedIn = false;
        co_return core::Status{};
    }
};

} // namespace

namespace mavunt::db {
// QCOMPARE finds these overloads through the namespace of their argument, so they must stay in
// mavunt::db. Without them a failed comparison could not show the two values.
char* toString(const JAppSettings& settings) {
    return QTest::toString(settings.toString());
}
char* toString(const JAppConfig& config) {
    return QTest::toString(config.toString());
}
} // namespace mavunt::db

// The readsJson table keeps whole settings in a column, and QTest handles column values through
// their metatype. The macro has to stand outside any namespace, with the full type name.
Q_DECLARE_METATYPE(mavunt::db::JAppSettings)

class AppSettingsTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // What the composition root would own, for this program alone, on the temporary folder.
    db::DbServices m_dbServices{m_dir.path()};

private:
    // The store file of the running test, kept so that a test can close the store and open the
    // same file again.
    QString m_path;

    // Reads the raw record without going through AppSettings. The result wraps an optional, hence
    // the two dereferences; a failed read and a missing record both come back as an empty text.
    QString storedText() const {
        const auto text =
            m_dbServices.appSettings.store()->getString(QStringLiteral("appSettings"));
        return text.ok() && *text ? **text : QString();
    }
    // Writes past put(), so nothing is parsed or published. Tests use it to plant broken or
    // partial records.
    void storeText(const QString& text) {
        QVERIFY(
            m_dbServices.appSettings.store()->setString(QStringLiteral("appSettings"), text).ok());
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Some tests cause crash reports on purpose, so the log is pointed into the temporary
        // folder.
        core::sentryUtils.setCrashLogPath(m_dir.filePath(QStringLiteral("crash.log")));
    }

    void init() {
        // QTest calls init() before each row of a data-driven test too, and all rows share the
        // function's name. The removal below keeps one row from finding the file of the row
        // before.
        m_path = m_dir.filePath(QStringLiteral("%1.json").arg(QTest::currentTestFunction()));
        QFile::remove(m_path);
        m_dbServices.appSettings.init(m_path);
        QVERIFY(m_dbServices.appSettings.isInitialized());
        // No test stores tab 99, so a later comparison of current() with the defaults proves that
        // something was published and not merely left alone.
        m_dbServices.appSettings.current().set(JAppSettings{.bottomTabIndex = 99});
    }
    void cleanup() {
        // Also runs after tests that closed the store themselves, so close() has to bear being
        // called twice.
        m_dbServices.appSettings.close();
        // The service outlives the test, and would otherwise carry this test's fake into the next
        // one.
        m_dbServices.appSettings.setCloudSignOut(nullptr);
    }

    void readsJson_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<JAppSettings>("expected");

        QTest::newRow("empty object") << "{}" << true << JAppSettings{};
        QTest::newRow("tab 2.9") << R"({"bottomTabIndex":2.9})" << true
                                 << JAppSettings{.bottomTabIndex = 2};
        // The fraction is cut towards zero, not rounded down: -7.5 gives -7, where rounding down
        // would give -8.
        QTest::newRow("ports keep the integer part")
            << R"({"grpcPort":2.9,"sttGrpcPort":-7.5})" << true
            << JAppSettings{.grpcPort = 2, .sttGrpcPort = -7};
        // A null counts as a missing key even for fields that cannot be null themselves.
        // highlightExploreTab therefore becomes true, its default, and not false.
        QTest::newRow("nulls are defaults")
            << R"({"bottomTabIndex":null,"highlightExploreTab":null,"themeMode":null,)"
               R"("uuidsToShowInRadar":null,"grpcHost":null})"
            << true << JAppSettings{};
        // Unknown keys are skipped without an error. The time keeps all six decimals: .123456 in
        // the text is the last six digits of the microsecond count.
        QTest::newRow("every field")
            << R"({"bottomTabIndex":3,"needToRegister":true,"grpcHost":"10.0.0.2",)"
               R"("grpcPort":50051,"sttGrpcHost":"stt.local","sttGrpcPort":8443,"uuidsToShowInRadar":["a","b"],)"
               R"("firstRunAt":"2024-05-01T10:00:00.123456Z","highlightExploreTab":false,)"
               R"("themeMode":"dark","unknownKey":1})"
            << true
            << JAppSettings{3,
                            true,
                            QStringLiteral("10.0.0.2"),
                            50051,
                            QStringLiteral("stt.local"),
                            8443,
                            {QStringLiteral("a"), QStringLiteral("b")},
                            core::Instant::fromMicros(Q_INT64_C(1714557600123456)),
                            false,
                            QStringLiteral("dark")};
        // From here on one wrong field or a wrong outer shape fails the whole read; the bad field
        // does not quietly fall back to its default.
        QTest::newRow("port as text") << R"({"grpcPort":"50051"})" << false << JAppSettings{};
        QTest::newRow("host as number") << R"({"grpcHost":5})" << false << JAppSettings{};
        QTest::newRow("bool as number") << R"({"needToRegister":1})" << false << JAppSettings{};
        QTest::newRow("list with a number")
            << R"({"uuidsToShowInRadar":["a",1]})" << false << JAppSettings{};
        QTest::newRow("bad date") << R"({"firstRunAt":"yesterday"})" << false << JAppSettings{};
        // 1e12 is a valid JSON number but lies beyond a 32-bit int, whose largest value is
        // 2147483647. It has to be refused, not wrapped or clamped.
        QTest::newRow("port out of range") << R"({"grpcPort":1e12})" << false << JAppSettings{};
        QTest::newRow("top-level list") << "[1]" << false << JAppSettings{};
        QTest::newRow("top-level text") << R"("x")" << false << JAppSettings{};
        QTest::newRow("not json") << "{bottomTabIndex:" << false << JAppSettings{};
        // A complete first value is not enough; anything but blanks after it makes the text
        // invalid.
        QTest::newRow("two values") << "{} {}" << false << JAppSettings{};
    }
    void readsJson() {
        QFETCH(QString, json);
        QFETCH(bool, ok);
        QFETCH(JAppSettings, expected);
        const auto read = JAppSettings::fromJsonText(json);
        QCOMPARE(read.ok(), ok);
        // A failed read has no value to compare, so the expected column of those rows is only a
        // filler.
        if (ok)
            QCOMPARE(read.value(), expected);
    }

    void writesAllKeysInOrder() {
        QCOMPARE(JAppSettings{}.toJson(), kDefaultJson);

        // Every field differs from its default, so a field left out of the writing or the reading
        // shows up. The quote in the host checks escaping: JSON needs a backslash before it,
        // toString() prints it bare.
        const JAppSettings full{1,
                                true,
                                QStringLiteral("h\"ost"),
                                1,
                                QStringLiteral("stt"),
                                2,
                                {QStringLiteral("u1")},
                                core::Instant::fromMicros(Q_INT64_C(1714557600123456)),
                                false,
                                QStringLiteral("light")};
        QCOMPARE(full.toJson(),
                 QStringLiteral(
                     "{\"bottomTabIndex\":1,\"needToRegister\":true,\"grpcHost\":\"h\\\"ost\","
                     "\"grpcPort\":1,"
                     R"("sttGrpcHost":"stt","sttGrpcPort":2,"uuidsToShowInRadar":["u1"],)"
                     R"("firstRunAt":"2024-05-01T10:00:00.123456Z","highlightExploreTab":false,)"
                     R"("themeMode":"light"})"));
        QCOMPARE(JAppSettings::fromJsonText(full.toJson()).value(), full);
        QVERIFY(full.toString().startsWith(QStringLiteral(
            "JAppSettings(bottomTabIndex: 1, needToRegister: true, grpcHost: h\"ost")));
        QVERIFY(full.toString().endsWith(QStringLiteral("themeMode: light)")));
    }

    void appConfigJson() {
        const JAppConfig config{true,
                                core::Instant::fromMicros(Q_INT64_C(1714557600000000)),
                                {QStringLiteral("admin-1"), QStringLiteral("admin-2")}};
        // A time on the full second is written with three decimals, .000, while the settings
        // above, with microseconds set, get six.
        QCOMPARE(
            config.toJson(),
            QStringLiteral(R"({"mustBeUpdated":true,"maintenanceEndsAt":)"
                           R"("2024-05-01T10:00:00.000Z","adminUserIds":["admin-1","admin-2"]})"));
        const auto json = QJsonDocument::fromJson(config.toJson().toUtf8()).object();
        QCOMPARE(JAppConfig::fromJson(json).value(), config);
        QCOMPARE(config.toString(),
                 QStringLiteral("JAppConfig(mustBeUpdated: true, maintenanceEndsAt: "
                                "2024-05-01T10:00:00.000Z, adminUserIds: [admin-1, admin-2])"));

        // Unlike the settings, where an empty object reads as the defaults, a config without one
        // of its keys is an error.
        QJsonObject missing = json;
        missing.remove(QStringLiteral("adminUserIds"));
        QVERIFY(!JAppConfig::fromJson(missing).ok());
    }

    void nothingStoredGivesAndPublishesDefaults() {
        // The order matters: get() is the call that replaces the published tab 99 with the
        // defaults.
        QCOMPARE(m_dbServices.appSettings.get(), JAppSettings{});
        QCOMPARE(m_dbServices.appSettings.current().get(), JAppSettings{});
    }

    void invalidJsonGivesDefaultsUntilPut() {
        storeText(QStringLiteral("not json at all"));
        QCOMPARE(m_dbServices.appSettings.get(), JAppSettings{});
        QCOMPARE(m_dbServices.appSettings.current().get(), JAppSettings{});
        // Reading must not repair the record; the broken text stays until the next put().
        QCOMPARE(storedText(), QStringLiteral("not json at all"));

        // With no readable record to build on, put() applies the change to the defaults and
        // overwrites the broken text with a full record.
        QVERIFY(m_dbServices.appSettings.put({.themeMode = QStringLiteral("dark")}));
        JAppSettings expected;
        expected.themeMode = QStringLiteral("dark");
        QCOMPARE(storedText(), expected.toJson());
        QCOMPARE(m_dbServices.appSettings.current().get(), expected);
    }

    void mistypedStoredValueGivesDefaults() {
        // The theme is valid here, yet it is lost along with the mistyped port, because the record
        // is read as a whole or not at all.
        storeText(QStringLiteral(R"({"grpcPort":"50051","themeMode":"dark"})"));
        QCOMPARE(m_dbServices.appSettings.get(), JAppSettings{});
        // The same key now holds a bool instead of text, so the failure comes from the store's
        // type and not from the JSON.
        QVERIFY(
            m_dbServices.appSettings.store()->setBool(QStringLiteral("appSettings"), true).ok());
        QCOMPARE(m_dbServices.appSettings.get(), JAppSettings{});
    }

    void fractionalPortReadsAsItsIntegerPart() {
        storeText(QStringLiteral(R"({"grpcPort":2.9})"));
        QCOMPARE(m_dbServices.appSettings.get().grpcPort, std::optional<int>(2));
        // The next save writes the integer back.
        QVERIFY(m_dbServices.appSettings.put({}));
        QVERIFY(storedText().contains(QStringLiteral(R"("grpcPort":2,)")));
    }

    void putChangesOnlyWhatIsGiven() {
        // An empty change still writes a complete record.
        QVERIFY(m_dbServices.appSettings.put({}));
        QCOMPARE(storedText(), kDefaultJson);

        QVERIFY(m_dbServices.appSettings.put(
            {.grpcHost = QStringLiteral("10.0.0.2"), .grpcPort = 50051}));
        // An empty optional means "not given", not "clear". The host set just before therefore
        // survives, while the speech port is added next to it.
        QVERIFY(m_dbServices.appSettings.put({.grpcHost = std::nullopt, .sttGrpcPort = 9000}));
        const JAppSettings settings = m_dbServices.appSettings.get();
        QCOMPARE(settings.grpcHost, std::optional<QString>(QStringLiteral("10.0.0.2")));
        QCOMPARE(settings.grpcPort, std::optional<int>(50051));
        QCOMPARE(settings.sttGrpcPort, std::optional<int>(9000));
        QCOMPARE(m_dbServices.appSettings.current().get(), settings);

        // Carried-through fields survive a put untouched.
        storeText(QStringLiteral(R"({"needToRegister":true,"uuidsToShowInRadar":["x"]})"));
        // The fields planted above were never published, so finding them again afterwards shows
        // that put() builds on the stored record and not on current().
        QVERIFY(m_dbServices.appSettings.put({.bottomTabIndex = 4}));
        const JAppSettings carried = m_dbServices.appSettings.get();
        QCOMPARE(carried.bottomTabIndex, 4);
        QVERIFY(carried.needToRegister);
        QCOMPARE(carried.uuidsToShowInRadar, QStringList{QStringLiteral("x")});
    }

    void putThatTheStoreRefusesPublishesNothingNew() {
        QVERIFY(m_dbServices.appSettings.put({.themeMode = QStringLiteral("light")}));
        // A folder where the file should be makes every save fail.
        QVERIFY(QFile::remove(m_path));
        // The store is already open with "light" in it; the folder only blocks the write to disk.
        QVERIFY(QDir().mkpath(m_path));
        QVERIFY(!m_dbServices.appSettings.put({.themeMode = QStringLiteral("dark")}));
        QCOMPARE(m_dbServices.appSettings.current().get().themeMode, QStringLiteral("light"));
        // The refused value must not linger in the store's memory either, or get() would return
        // "dark" until the next start.
        QCOMPARE(m_dbServices.appSettings.get().themeMode, QStringLiteral("light"));
        // init() removes plain files only, so the folder has to be cleared here.
        QDir(m_path).removeRecursively();
    }

    void resetRemovesTheRecord() {
        QVERIFY(m_dbServices.appSettings.put({.themeMode = QStringLiteral("dark")}));
        QVERIFY(m_dbServices.appSettings.reset().ok());
        // The record is taken out, not overwritten with defaults, so a later start finds nothing
        // stored.
        QVERIFY(!m_dbServices.appSettings.store()->contains(QStringLiteral("appSettings")));
        QCOMPARE(m_dbServices.appSettings.current().get(), JAppSettings{});

        // Survives a restart: the file no longer holds the record.
        m_dbServices.appSettings.init(m_path);
        QVERIFY(!m_dbServices.appSettings.store()->contains(QStringLiteral("appSettings")));
    }

    void persistsAcrossRestart() {
        QVERIFY(m_dbServices.appSettings.put(
            {.grpcHost = QStringLiteral("h"), .themeMode = QStringLiteral("dark")}));
        // Closing and opening the same file plays the restart; what get() returns afterwards has
        // to come from disk.
        m_dbServices.appSettings.close();
        m_dbServices.appSettings.init(m_path);
        QCOMPARE(m_dbServices.appSettings.get().grpcHost,
                 std::optional<QString>(QStringLiteral("h")));
        QCOMPARE(m_dbServices.appSettings.get().themeMode, QStringLiteral("dark"));
    }

    void withoutStore() {
        m_dbServices.appSettings.close();
        ReportCounter reports;
        QCOMPARE(m_dbServices.appSettings.get(), JAppSettings{});
        QCOMPARE(m_dbServices.appSettings.current().get(), JAppSettings{});
        QVERIFY(!m_dbServices.appSettings.put({.themeMode = QStringLiteral("dark")}));
        // Checked before reset(), so the one report covers get(), current() and put() together:
        // reading without a store gives defaults, while a put() is refused.
        QCOMPARE(reports.count, 1);
        QVERIFY(!m_dbServices.appSettings.reset().ok());
    }

    void unreadableSettingsFileLeavesTheStoreUnset() {
        // The store is closed first, so that it does not hold the file while the text is replaced.
        m_dbServices.appSettings.close();
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("garbage");
        file.close();
        m_dbServices.appSettings.init(m_path);
        // A file that cannot be read leaves the service without a store, in the state that
        // withoutStore() describes.
        QVERIFY(!m_dbServices.appSettings.isInitialized());
    }

    void firstRunSignsOutOnceAndSetsTheFlag() {
        auto signOut = std::make_shared<FakeSignOut>();
        m_dbServices.appSettings.setCloudSignOut(signOut);
        ReportCounter reports;

        // waitFor() runs the event loop until the coroutine has ended, so its effects can be
        // checked on the next line.
        QCoro::waitFor(m_dbServices.appSettings.checkAppFirstInitialization());
        QCOMPARE(signOut->calls, 1);
        QCOMPARE(
            m_dbServices.appSettings.store()->getBool(QStringLiteral("hasAppInitialized")).value(),
            std::optional<bool>(true));

        // The fake signed its user out in the first run. Signing in again makes a second sign-out
        // possible, so the unchanged count is due to the flag and not to a missing user.
        signOut->signedIn = true;
        QCoro::waitFor(m_dbServices.appSettings.checkAppFirstInitialization());
        QCOMPARE(signOut->calls, 1);
        QCOMPARE(reports.count, 0);
    }

    void firstRunWithoutSignedInUser() {
        auto signOut = std::make_shared<FakeSignOut>();
        signOut->signedIn = false;
        m_dbServices.appSettings.setCloudSignOut(signOut);
        QCoro::waitFor(m_dbServices.appSettings.checkAppFirstInitialization());
        // Nobody to sign out is no failure: the call is skipped and the flag is still set, so the
        // next start does not count as the first.
        QCOMPARE(signOut->calls, 0);
        QCOMPARE(
            m_dbServices.appSettings.store()->getBool(QStringLiteral("hasAppInitialized")).value(),
            std::optional<bool>(true));
    }

    // A database an earlier installation left holds its user's data under a key that may not
    // even be ours: the first run removes it before any opening, later runs leave it alone.
    void firstRunDeletesALeftoverDatabaseFile() {
        QVERIFY(db::rememberedDatabasePath(m_dbServices).isEmpty());
        const QString path = db::defaultDatabasePath(m_dbServices);
        // The test writes and deletes files at this path, so it first makes sure that the path
        // lies in the temporary folder and not in a real data folder.
        QVERIFY(path.startsWith(m_dir.path()));
        const auto plant = [&path] {
            // SQLite keeps its write-ahead log and shared memory beside the database under these
            // suffixes, and the first run has to remove all three files.
            for (const char* suffix : {"", "-wal", "-shm"}) {
                QFile file(path + QLatin1String(suffix));
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("left by an earlier installation");
            }
        };
        plant();
        m_dbServices.appSettings.setCloudSignOut(std::make_shared<FakeSignOut>());
        QCoro::waitFor(m_dbServices.appSettings.checkAppFirstInitialization());
        for (const char* suffix : {"", "-wal", "-shm"})
            QVERIFY2(!QFile::exists(path + QLatin1String(suffix)), suffix);

        // The flag is set by now, so the same files must be left in place: on later starts they
        // would be the user's current database.
        plant();
        QCoro::waitFor(m_dbServices.appSettings.checkAppFirstInitialization());
        QVERIFY(QFile::exists(path));
        // The folder is shared by all tests, so the planted files are not left for the next one.
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
    }

    void failedSignOutLeavesTheFlagForNextStart() {
        auto signOut = std::make_shared<FakeSignOut>();
        signOut->fails = true;
        m_dbServices.appSettings.setCloudSignOut(signOut);
        ReportCounter reports;

        QCoro::waitFor(m_dbServices.appSettings.checkAppFirstInitialization());
        QCOMPARE(reports.count, 1);
        // With the flag unset, the next start counts as the first again and repeats the sign-out.
        QVERIFY(!m_dbServices.appSettings.store()->contains(QStringLiteral("hasAppInitialized")));

        signOut->fails = false;
        QCoro::waitFor(m_dbServices.appSettings.checkAppFirstInitialization());
        // Two calls are the refused attempt and the one that succeeded; only the second sets the
        // flag.
        QCOMPARE(signOut->calls, 2);
        QCOMPARE(
            m_dbServices.appSettings.store()->getBool(QStringLiteral("hasAppInitialized")).value(),
            std::optional<bool>(true));
    }
};

// Needs no display: it sets up a QCoreApplication, which the waits on coroutines rely on for their
// event loop.
QTEST_GUILESS_MAIN(AppSettingsTest)
#include "test_app_settings.moc"
