// The real program started offscreen against a backend of the test's own: the order of its
// start-up as logged, the steps that stop it and those that do not, and a second start handing
// its link to the first over the local socket.
#include "local_backend.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace mavunt::testing;

namespace {

QString programPath() {
    return qEnvironmentVariable("MAVUNT_BINARY_DIR") + QStringLiteral("/bin/mavunt");
}

// One run of the program: its own data and assets folders, the backend in release.env.
class ProgramRun {
public:
    ProgramRun(const LocalBackend& backend, QTemporaryDir& dir, const QString& name) {
        m_data = dir.filePath(name + QStringLiteral("/data"));
        m_assets = dir.filePath(name + QStringLiteral("/assets"));
        QDir().mkpath(m_data);
        QDir().mkpath(m_assets + QStringLiteral("/intl"));
        const QString source =
            qEnvironmentVariable("MAVUNT_SOURCE_DIR") + QStringLiteral("/assets");
        for (const QString& file :
             {QStringLiteral("intl/intl_en.arb"), QStringLiteral("intl/intl_ko.arb")})
            QFile::copy(source + QLatin1Char('/') + file, m_assets + QLatin1Char('/') + file);
        m_env = backend.releaseEnv();
    }

    void writeEnv(const QString& text) {
        QFile file(m_assets + QStringLiteral("/release.env"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
    const QString& env() const { return m_env; }
    const QString& dataDir() const { return m_data; }

    void setVariable(const QString& name, const QString& value) { m_variables.insert(name, value); }

    void start(const QStringList& arguments = {}, int quitAfterMs = 0) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(m_variables);
        environment.insert(QStringLiteral("MAVUNT_DATA_DIR"), m_data);
        environment.insert(QStringLiteral("MAVUNT_ASSETS_DIR"), m_assets);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        if (quitAfterMs > 0)
            environment.insert(QStringLiteral("MAVUNT_QUIT_AFTER_MS"),
                               QString::number(quitAfterMs));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(programPath(), arguments);
    }
    bool finish(int timeoutMs = 30000) {
        const bool ended = m_process.waitForFinished(timeoutMs);
        m_output += QString::fromUtf8(m_process.readAll());
        return ended;
    }
    // Reads what the program has written so far.
    const QString& output() {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    bool waitForOutput(const QString& fragment, int timeoutMs = 20000) {
        return QTest::qWaitFor([&] { return output().contains(fragment); }, timeoutMs);
    }
    int exitCode() const { return m_process.exitCode(); }
    void stop() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    ~ProgramRun() { stop(); }

private:
    QString m_data;
    QString m_assets;
    QString m_env;
    QProcessEnvironment m_variables;
    QProcess m_process;
    QString m_output;
};

// The position of each fragment in the text, in order; -1 when one is missing or out of order.
bool inOrder(const QString& text, const QStringList& fragments, QString* missing) {
    qsizetype from = 0;
    for (const QString& fragment : fragments) {
        const qsizetype at = text.indexOf(fragment, from);
        if (at < 0) {
            *missing = fragment;
            return false;
        }
        from = at + fragment.size();
    }
    return true;
}

} // namespace

class StartupTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;
    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFile::exists(programPath()), qPrintable(programPath()));
    }

    void startsInOrder_data() {
        QTest::addColumn<QString>("envEdit"); // "", "noEnv", "noOtaKeys", "noSecretService"
        QTest::addColumn<bool>("damagedDb");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("absent");

        const QStringList order{"[Platform] Desktop platform detected: ",
                                "Initializing auto-updater with feed: ",
                                "[AutoUpdater] Auto-updater initialized",
                                "[STARTUP] release.env loaded",
                                "[STARTUP] Cloud handles ready",
                                "[STARTUP] Settings ready",
                                "REALM INIT RES: true",
                                "starting services ...",
                                "NavigationService ready!",
                                "All services started...",
                                "[STARTUP] Root view shown",
                                "[DetermineScreen] route: login"};
        QTest::newRow("normal start") << "" << false << 0 << order << QStringList();
        QTest::newRow("no release.env")
            << "noEnv" << false << 1
            << QStringList{"[AutoUpdater] Auto-updater initialized",
                           "The start cannot go on: release.env could not be loaded"}
            << QStringList{"Cloud handles ready", "Root view shown"};
        QTest::newRow("over-the-air keys missing")
            << "noOtaKeys" << false << 0
            << QStringList{"Over-the-air texts are off", "[STARTUP] Root view shown",
                           "[DetermineScreen] route: login"}
            << QStringList{"The start cannot go on"};
        QTest::newRow("database unreadable twice")
            << "" << true << 0
            << QStringList{"[STARTUP] Settings ready", "REALM INIT RES: false",
                           "REALM INIT RES: false", "[STARTUP] Database step done",
                           "[STARTUP] Root view shown"}
            << QStringList{"The start cannot go on"};
        // The device key cannot be read: the program stays on the failure page (until the
        // smoke run's quit) and never runs without its database.
        QTest::newRow("no secret service")
            << "noSecretService" << false << 0
            << QStringList{"[STARTUP] Settings ready", "REALM INIT RES: false",
                           "WARNING [STARTUP] The database cannot be opened: The keyring"}
            << QStringList{"Database step done", "Root view shown", "route: login"};
    }

    void startsInOrder() {
        QFETCH(QString, envEdit);
        QFETCH(bool, damagedDb);
        QFETCH(int, exitCode);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, absent);

        ProgramRun run(*m_backend, m_dir, QString::fromLatin1(QTest::currentDataTag()));
        if (envEdit == QLatin1String("noOtaKeys")) {
            QString text = run.env();
            text.remove(QRegularExpression(QStringLiteral("LOKALISE_[A-Z_]+=[^\n]*\n")));
            run.writeEnv(text);
        } else if (envEdit.isEmpty()) {
            run.writeEnv(run.env());
        } else if (envEdit == QLatin1String("noSecretService")) {
            run.writeEnv(run.env());
            run.setVariable(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString());
        }
        const QByteArray garbage(8192, 'x');
        if (damagedDb) {
            QFile db(run.dataDir() + QStringLiteral("/mavunt.db"));
            QVERIFY(db.open(QIODevice::WriteOnly));
            db.write(garbage);
        }
        run.start({}, 3000);
        QVERIFY(run.finish());
        const QString output = run.output();
        QCOMPARE(run.exitCode(), exitCode);
        QString missing;
        QVERIFY2(inOrder(output, expected, &missing),
                 qPrintable(QStringLiteral("missing or out of order: ") + missing + "\n" + output));
        for (const QString& fragment : absent)
            QVERIFY2(!output.contains(fragment), qPrintable(fragment + "\n" + output));
        if (damagedDb) {
            // The unreadable file is kept beside the new one, never deleted.
            const QStringList kept =
                QDir(run.dataDir()).entryList({QStringLiteral("mavunt.db.unreadable-*")});
            QVERIFY2(!kept.isEmpty(), qPrintable(output));
            QFile old(run.dataDir() + QLatin1Char('/') + kept.front());
            QVERIFY(old.open(QIODevice::ReadOnly));
            QCOMPARE(old.read(garbage.size()), garbage);
        }
    }

    // A second start with a link hands it to the running program and ends at once.
    void secondStartForwardsItsLink() {
        ProgramRun first(*m_backend, m_dir, QStringLiteral("single-first"));
        first.writeEnv(first.env());
        first.start();
        QVERIFY2(first.waitForOutput(QStringLiteral("[STARTUP] Root view shown")),
                 qPrintable(first.output()));

        // Same data folder: the same user's same installation.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MAVUNT_DATA_DIR"), first.dataDir());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(programPath(), {QStringLiteral("mavunt://meeting/stop-record")});
        QVERIFY(process.waitForFinished(15000));
        const QString secondOutput = QString::fromUtf8(process.readAll());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(secondOutput.contains(QStringLiteral("Handed over to the running program")),
                 qPrintable(secondOutput));
        QVERIFY2(!secondOutput.contains(QStringLiteral("[STARTUP]")), qPrintable(secondOutput));

        QVERIFY2(first.waitForOutput(QStringLiteral("nonBranch: mavunt://meeting/stop-record")),
                 qPrintable(first.output()));
        QVERIFY2(first.waitForOutput(QStringLiteral("stop-record without a recording")),
                 qPrintable(first.output()));
    }
};

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
