// The process-wide cloud handles, analytics and crash reports.
#include "cloud_test_support.h"

#include "cloud/firebase_settings.h"
#include "core/app_paths.h"
#include "core/dot_env.h"
#include "core/logger.h"
#include "core/sentry_utils.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Reads a log that holds one JSON object per line. A file that cannot be opened gives an empty
// list, so a missing log shows up as a wrong count in the calling test. A line that is not a JSON
// object still counts, as an empty object.
QList<QJsonObject> jsonLines(const QString& path) {
    QFile file(path);
    QList<QJsonObject> out;
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // The newline that ends the last record makes split() return one more, empty piece: two
    // records give three pieces. Skipping empty pieces keeps the list size equal to the number of
    // records.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    }
    return out;
}

} // namespace

// Each test fills m_env, calls configure() and then waits for init(); cleanup() undoes both
// between tests. The backend and the temporary folder last for the whole class, so whatever a test
// writes there is still present when the next one starts.
class CloudSettingsTest : public QObject {
    Q_OBJECT
    // What the composition root would own, for this program alone.
    core::DotEnv m_env;
    // Members are built in declaration order, and this one takes m_env in its initialiser, so it
    // has to stay below it.
    cloud::FirebaseSettings m_firebaseSettings{m_env};

private:
    // Null until initTestCase() has started it; envText() reads its port and must not run earlier.
    std::unique_ptr<LocalBackend> m_backend;
    QTemporaryDir m_dir;

    // The port is filled in before the extra text is appended, so a percent sign in the extra text
    // is left alone. The fixed part ends in a newline, so the extra text starts on a line of its
    // own.
    QString envText(const QString& extra) const {
        return QStringLiteral("CLOUD_GRPC_HOST=127.0.0.1\nCLOUD_GRPC_PORT=%1\n")
                   .arg(m_backend->port()) +
               extra;
    }

    // Each call creates a fresh credential store, so a sign-in kept by one test is not handed to
    // the next. Both log files go into m_dir, where the tests read them back with jsonLines().
    void configure() {
        cloud::CloudAppDependencies dependencies;
        dependencies.credentials = std::make_shared<db::MemorySecureStorage>();
        dependencies.cachePath = QStringLiteral(":memory:");
        dependencies.analyticsPath = m_dir.filePath(QStringLiteral("analytics.log"));
        dependencies.crashReportsPath = m_dir.filePath(QStringLiteral("crash_reports.log"));
        m_firebaseSettings.setDependencies(dependencies);
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // The fallback analytics keeps its log in the data folder.
        qputenv("MAVUNT_DATA_DIR", m_dir.path().toLocal8Bit());
        // Some tests raise reports on purpose, so the path is moved into the temporary folder
        // before the first of them runs.
        core::sentryUtils.setCrashLogPath(m_dir.filePath(QStringLiteral("crash.log")));
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
    }

    // Runs after every test and also after every data row. Without clearing m_env, the test that
    // expects a missing environment would find the host and port loaded by the row before it.
    void cleanup() {
        m_firebaseSettings.reset();
        m_env.clear();
    }

    void cleanupTestCase() { qunsetenv("MAVUNT_DATA_DIR"); }

    // The logged column shows the setting as it was given, the database column what it leads to.
    // An absent and an empty setting both log nothing after the colon and both open "(default)".
    void initSelectsTheDatabase_data() {
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("database");
        QTest::newRow("absent") << QString() << "INFO FIRESTORE_DATABASE_ID: "
                                << "(default)";
        QTest::newRow("empty") << "FIRESTORE_DATABASE_ID=\n"
                               << "INFO FIRESTORE_DATABASE_ID: "
                               << "(default)";
        QTest::newRow("named") << "FIRESTORE_DATABASE_ID=meetings-eu\n"
                               << "INFO FIRESTORE_DATABASE_ID: meetings-eu"
                               << "meetings-eu";
    }
    void initSelectsTheDatabase() {
        QFETCH(QString, env);
        QFETCH(QString, logged);
        QFETCH(QString, database);
        m_env.loadFromText(envText(env));
        configure();
        // The capture has to exist before init() runs, because the expected line is written during
        // that call.
        core::LogCapture log;
        waitTask(m_firebaseSettings.init());

        QVERIFY(log.lines().contains(logged));
        auto& settings = m_firebaseSettings;
        QVERIFY(settings.app && settings.auth && settings.firestore && settings.storageUSRef);
        QCOMPARE(settings.baseFSRef, settings.firestore);
        QCOMPARE(settings.firestore->databaseId(), database);
        QCOMPARE(settings.storageUSRef->bucket(), settings.app->options().storageBucket);
        QVERIFY(settings.app->isPersistenceEnabled());

        // Writes through the handle land in that database only.
        const QString uid = QStringLiteral("user-") + QString::fromLatin1(QTest::currentDataTag());
        // The uid carries the row's tag, giving user-absent, user-empty and user-named. The rows
        // share one backend, so with a single uid the "named" row would find the document that an
        // earlier row had put into the default database, and the check for its absence would fail.
        const auto token = m_backend->control().mintCustomToken(uid);
        QVERIFY(waitTask(settings.auth->signInWithCustomToken(*token)));
        auto ref = settings.baseFSRef->doc(QStringLiteral("user/%1/setting/meeting").arg(uid));
        QVERIFY(waitTask(ref.set({{"db", database}})));
        // The same path is read through the app's own default handle. For "meetings-eu" the
        // document must be missing there; for the two default rows it must be present.
        const bool named = database != QLatin1String("(default)");
        const auto inDefault = waitTask(settings.app->firestore()->doc(ref.path()).get());
        QVERIFY(inDefault);
        QCOMPARE(inDefault->exists(), !named);
        QCOMPARE(waitTask(ref.get())->get(QStringLiteral("db")), core::DocValue(database));
        QVERIFY(waitTask(settings.auth->signOut()));
    }

    // m_env stays empty here, so init() cannot complete. The failure arrives as one crash report,
    // and the app and auth handles made before that point stay set while firestore and storage
    // remain null.
    void initWithoutTheEnvironmentReportsAndKeepsWhatWasSet() {
        configure();
        QList<core::CrashReport> reports;
        // The lambda writes to a local list by reference. It is removed before the first check
        // because a failing check returns from the test at once, which would leave the forwarder
        // pointing at a destroyed list.
        const int forwarder =
            core::sentryUtils.addForwarder([&](const core::CrashReport& r) { reports.append(r); });
        waitTask(m_firebaseSettings.init());
        core::sentryUtils.removeForwarder(forwarder);

        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports[0].area, QString::fromLatin1(cloud::FirebaseSettings::kArea));
        QVERIFY(m_firebaseSettings.app);
        QVERIFY(m_firebaseSettings.auth);
        QVERIFY(!m_firebaseSettings.firestore);
        QVERIFY(!m_firebaseSettings.storageUSRef);
    }

    void analyticsEventsReachTheLocalSink() {
        m_env.loadFromText(envText({}));
        configure();
        waitTask(m_firebaseSettings.init());
        m_firebaseSettings.initGoogleAnalytics();
        QCOMPARE(m_firebaseSettings.ga, m_firebaseSettings.app->analytics());
        QVERIFY(m_firebaseSettings.gaObserver);

        core::LogCapture log;
        m_firebaseSettings.gaLogEvent(
            QStringLiteral("createInquiry"),
            {{QStringLiteral("inquiry"), QStringLiteral("success: true")}});
        // The spaces make this name invalid, so it produces an error line and no record. That is
        // why three calls leave two records: the named event and the screen_view sent by the
        // observer.
        m_firebaseSettings.gaLogEvent(QStringLiteral("not a valid name"), {});
        m_firebaseSettings.gaObserver->didShowScreen(QStringLiteral("MeetingRoomScreen"));

        const auto lines = jsonLines(m_dir.filePath(QStringLiteral("analytics.log")));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0].value("event").toString(), QStringLiteral("createInquiry"));
        QCOMPARE(lines[0].value("params").toObject().value("inquiry").toString(),
                 QStringLiteral("success: true"));
        QCOMPARE(lines[1].value("event").toString(), QStringLiteral("screen_view"));
        QCOMPARE(log.count(QStringLiteral("ERROR [Analytics] event 'not a valid name' not logged")),
                 1);
        // The folder outlives this test, so the log is removed to keep its records out of later
        // counts.
        QFile::remove(m_dir.filePath(QStringLiteral("analytics.log")));
    }

    void crashHookAlsoRecordsInCrashReports() {
        m_env.loadFromText(envText({}));
        configure();
        waitTask(m_firebaseSettings.init());
        cloud::CrashReports* reports = m_firebaseSettings.app->crashReports();
        // The breadcrumb has to be logged before the report, since a record carries the entries
        // that came before it.
        reports->log(QStringLiteral("opened the meeting room"));
        core::sentryUtils.report(QStringLiteral("[UPLOAD]"), QStringLiteral("upload failed"),
                                 QStringLiteral("timeout"));

        const auto lines = jsonLines(m_dir.filePath(QStringLiteral("crash_reports.log")));
        QCOMPARE(lines.size(), 1);
        // The three arguments of report() are joined into one reason: area, a space, the message,
        // then a colon and the detail.
        QCOMPARE(lines[0].value("reason").toString(),
                 QStringLiteral("[UPLOAD] upload failed: timeout"));
        QVERIFY(!lines[0].value("stack").toString().isEmpty());
        QCOMPARE(lines[0].value("breadcrumbs").toArray().first().toString(),
                 QStringLiteral("opened the meeting room"));

        // Once the app is gone the hook no longer writes there.
        m_firebaseSettings.reset();
        // This report is raised after reset(), so the file must still hold only the first record.
        core::sentryUtils.report(QStringLiteral("[UPLOAD]"), QStringLiteral("again"));
        QCOMPARE(jsonLines(m_dir.filePath(QStringLiteral("crash_reports.log"))).size(), 1);
    }

    // The environment is loaded after configure() here. The order of those two does not matter as
    // long as both come before init().
    void pushTokenDeletionIsANoOp() {
        configure();
        m_env.loadFromText(envText({}));
        waitTask(m_firebaseSettings.init());
        cloud::PushTokens* tokens = m_firebaseSettings.app->pushTokens();
        // There is no token to fetch, yet deleting still succeeds, so a sign-out path can call
        // deleteToken() without asking for a token first.
        QVERIFY(!waitTask(tokens->getToken()));
        QVERIFY(waitTask(tokens->deleteToken()));
    }
};

// The main function creates a QCoreApplication, which gives the tests an event loop without
// needing a display. The .moc include below is required because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(CloudSettingsTest)
#include "test_cloud_settings.moc"
