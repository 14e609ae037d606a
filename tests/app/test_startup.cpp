// The real program started offscreen against a backend of the test's own: the order of its
// start-up as logged, the steps that stop it and those that do not, and a second start handing
// its link to the first over the local socket.
#include "local_backend.h"
#include "owner_only_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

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
        m_runtime = dir.filePath(name + QStringLiteral("/runtime"));
        QDir().mkpath(m_data);
        QDir().mkpath(m_runtime);
        ::chmod(QFile::encodeName(m_runtime).constData(), 0700);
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
    const QString& assetsDir() const { return m_assets; }
    // The user's runtime folder of this run, where the program's socket lives.
    const QString& runtimeDir() const { return m_runtime; }
    // Environment of the run over the test's own (an empty value removes the variable).
    void setEnv(const QString& name, const QString& value) { m_extra.insert(name, value); }

    void setVariable(const QString& name, const QString& value) { m_variables.insert(name, value); }
    // The file mode creation mask the program starts with.
    void setUmask(mode_t mask) {
        m_process.setChildProcessModifier([mask] { ::umask(mask); });
    }

    void start(const QStringList& arguments = {}, int quitAfterMs = 0) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(m_variables);
        environment.insert(QStringLiteral("MAVUNT_DATA_DIR"), m_data);
        environment.insert(QStringLiteral("MAVUNT_ASSETS_DIR"), m_assets);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
        for (auto it = m_extra.cbegin(); it != m_extra.cend(); ++it) {
            if (it.value().isEmpty())
                environment.remove(it.key());
            else
                environment.insert(it.key(), it.value());
        }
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
    QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }
    // SIGTERM, as the system asks a program to end.
    void terminate() { m_process.terminate(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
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
    QString m_runtime;
    QHash<QString, QString> m_extra;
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

// The socket name the program uses for a data folder.
QString socketName(const QString& dataDir) {
    return QStringLiteral("mavunt-") +
           QString::fromLatin1(QCryptographicHash::hash(QDir(dataDir).canonicalPath().toUtf8(),
                                                        QCryptographicHash::Sha256)
                                   .toHex()
                                   .left(16));
}

// A listener of another user ("nobody") on a socket path, as a local attacker would plant it:
// it notes every connection and every byte it receives.
class PlantedListener {
public:
    static constexpr const char* kScript = R"(
import os, socket, sys, threading
path = sys.argv[1]
if sys.argv[2] == "mkdir":
    os.mkdir(os.path.dirname(path), 0o700)
server = socket.socket(socket.AF_UNIX)
server.bind(path)
os.chmod(path, 0o777)
server.listen(64)
print("listening", flush=True)
def serve(connection):
    while True:
        data = connection.recv(65536)
        if not data:
            break
        print("received", len(data), flush=True)
    connection.close()
while True:
    connection, _ = server.accept()
    print("connection", flush=True)
    threading.Thread(target=serve, args=(connection,), daemon=True).start()
)";

    bool start(const QString& path, bool makeFolder) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("setpriv"),
                        {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                         QStringLiteral("--clear-groups"), QStringLiteral("/usr/bin/python3"),
                         QStringLiteral("-c"), QString::fromLatin1(kScript), path,
                         makeFolder ? QStringLiteral("mkdir") : QStringLiteral("-")});
        return QTest::qWaitFor([&] { return output().contains(QStringLiteral("listening")); },
                               10000);
    }
    const QString& output() {
        m_output += QString::fromUtf8(m_process.readAll());
        return m_output;
    }
    ~PlantedListener() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

private:
    QProcess m_process;
    QString m_output;
};

// Whether the process has a handler of its own for SIGTERM (its caught-signal mask).
bool catchesTerm(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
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
            // A later start: the first one would delete the file before trying it.
            QFile settings(run.dataDir() + QStringLiteral("/settings.json"));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write(R"({"hasAppInitialized": true})");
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

    // The system's request to end goes through the orderly close at every moment of the start,
    // before, during and after each of its steps (the moment is the step's log line): with
    // nothing recorded the services close and the program ends on its own, with exit code 0.
    void quitSignalClosesInOrder_data() {
        QTest::addColumn<QString>("moment");
        for (const char* line :
             {"[STARTUP] Services built", "[AutoUpdater] Initializing the auto-updater",
              "[STARTUP] release.env loaded", "[STARTUP] Cloud handles ready",
              "[STARTUP] Settings ready", "REALM INIT RES:", "starting services ...",
              "MeetingRecordingService ready!", "All services started...",
              "[CLEANUP] Cleaning up audio files", "[STARTUP] Root view shown",
              "[GrpcClient] Channel built", "[DetermineScreen] route: login",
              "[STARTUP] First screen drawn"})
            QTest::newRow(line) << QString::fromLatin1(line);
    }
    void quitSignalClosesInOrder() {
        QFETCH(QString, moment);
        ProgramRun run(*m_backend, m_dir, QStringLiteral("quit-signal-%1").arg(qHash(moment)));
        run.writeEnv(run.env());
        run.start();
        QVERIFY2(run.waitForOutput(moment, 60000), qPrintable(run.output()));
        run.terminate();
        QVERIFY2(run.finish(), qPrintable(run.output()));
        QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                 qPrintable(QStringLiteral("exit status %1, code %2\n")
                                .arg(int(run.exitStatus()))
                                .arg(run.exitCode()) +
                            run.output()));
        QString missing;
        QVERIFY2(inOrder(run.output(),
                         {QStringLiteral("[Quit] SIGTERM: closing"),
                          QStringLiteral("[Quit] The recording and the uploads are finished"),
                          QStringLiteral("[Quit] Services closed")},
                         &missing),
                 qPrintable(QStringLiteral("missing or out of order: ") + missing + "\n" +
                            run.output()));
    }

    // The same request at random moments of the start, from the process's first instant to after
    // its first screen. Once the program's handler is in place (the kernel lists the signal as
    // caught) the exit is the orderly one; before it, while the libraries load, the signal's own
    // default ends the process, which is no crash either. Any other end is a crash. The number of
    // rounds is MAVUNT_QUIT_ROUNDS (20 by default; the soak runs 200).
    void quitSignalAtRandomMomentsClosesInOrder() {
        const int rounds = qEnvironmentVariableIsSet("MAVUNT_QUIT_ROUNDS")
                               ? qEnvironmentVariableIntValue("MAVUNT_QUIT_ROUNDS")
                               : 20;
        // How long a start takes here: the moments are spread over it and a little after.
        qint64 startMs = 0;
        {
            ProgramRun run(*m_backend, m_dir, QStringLiteral("random-quit-timing"));
            run.writeEnv(run.env());
            QElapsedTimer clock;
            clock.start();
            run.start();
            QVERIFY2(run.waitForOutput(QStringLiteral("[STARTUP] First screen drawn"), 60000),
                     qPrintable(run.output()));
            startMs = clock.elapsed();
            run.stop();
        }
        const quint32 seed = QRandomGenerator::system()->generate();
        qInfo("start takes %lld ms; %d rounds, seed %u", startMs, rounds, seed);
        QRandomGenerator random(seed);
        int beforeHandler = 0;
        for (int round = 0; round < rounds; ++round) {
            const qint64 atMs = random.bounded(startMs * 5 / 4 + 1);
            ProgramRun run(*m_backend, m_dir, QStringLiteral("random-quit-%1").arg(round));
            run.writeEnv(run.env());
            run.start();
            QVERIFY(QTest::qWaitFor([&] { return run.isRunning(); }, 10000));
            QThread::msleep(quint64(atMs));
            const bool caught = catchesTerm(run.pid());
            run.terminate();
            QVERIFY2(run.finish(), qPrintable(run.output()));
            const QString what = QStringLiteral("round %1 at %2 ms (%3): exit status %4, code %5\n")
                                     .arg(round)
                                     .arg(atMs)
                                     .arg(caught ? "handled" : "before the handler")
                                     .arg(int(run.exitStatus()))
                                     .arg(run.exitCode()) +
                                 run.output();
            if (run.exitStatus() == QProcess::CrashExit && run.exitCode() == SIGTERM && !caught) {
                ++beforeHandler;
                continue;
            }
            QVERIFY2(run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0,
                     qPrintable(what));
            QString missing;
            QVERIFY2(
                inOrder(run.output(),
                        {QStringLiteral("[Quit] SIGTERM: closing"),
                         QStringLiteral("[Quit] Services closed")},
                        &missing),
                qPrintable(QStringLiteral("missing or out of order: ") + missing + "\n" + what));
        }
        qInfo("%d of %d requests came before the handler was in place", beforeHandler, rounds);
    }

    // The sign-in screen maps no image plugin (its pictures are the program's own PNG and SVGs)
    // and no connectivity backend, and builds no CRM channel: each is a dozen libraries or a
    // TLS store the first screen does not use.
    void signInScreenLoadsOnlyWhatItShows() {
        ProgramRun run(*m_backend, m_dir, QStringLiteral("lean-start"));
        run.writeEnv(run.env());
        run.start();
        QVERIFY2(run.waitForOutput(QStringLiteral("[STARTUP] First screen drawn: login"), 60000),
                 qPrintable(run.output()));
        QFile maps(QStringLiteral("/proc/%1/maps").arg(run.pid()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QString mapped = QString::fromUtf8(maps.readAll());
        for (const QString& folder : {QStringLiteral("/plugins/imageformats/"),
                                      QStringLiteral("/plugins/networkinformation/")})
            QVERIFY2(!mapped.contains(folder), qPrintable(folder));
        QVERIFY2(!run.output().contains(QStringLiteral("CRM gRPC Channel")),
                 qPrintable(run.output()));
        run.stop();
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
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), first.runtimeDir());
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
    // A socket another user planted where the program looks for a running one never gets the
    // link: the program starts by itself and says why it did not hand over.
    void plantedSocketIsNotUsed_data() {
        QTest::addColumn<QString>("planting");
        QTest::addColumn<QString>("why");
        QTest::addColumn<bool>("mayConnect");
        QTest::newRow("a listener of another user in the runtime folder")
            << "movedIn"
            << "The link is not handed over" << true;
        QTest::newRow("a runtime folder of another user") << "runtimeFolder"
                                                          << "Not using $XDG_RUNTIME_DIR" << false;
        QTest::newRow("the program's own folder taken in the temporary folder")
            << "temporaryFolder"
            << "The link is not handed over" << false;
    }

    void plantedSocketIsNotUsed() {
        QFETCH(QString, planting);
        QFETCH(QString, why);
        QFETCH(bool, mayConnect);
        if (::geteuid() != 0)
            QSKIP("planting a socket as another user needs root");
        if (!QFile::exists(QStringLiteral("/usr/bin/python3")))
            QSKIP("the planted listener needs /usr/bin/python3");

        // Folders "nobody" can reach, outside the test's own closed folder.
        QTemporaryDir open;
        QVERIFY(open.isValid() && setMode(open.path(), 0755));
        const QString tmp = open.filePath(QStringLiteral("tmp"));
        const QString plant = open.filePath(QStringLiteral("plant"));
        const QString runtime = open.filePath(QStringLiteral("runtime"));
        for (const QString& dir : {tmp, plant, runtime})
            QVERIFY(QDir().mkpath(dir));
        QVERIFY(setMode(tmp, 01777) && setMode(plant, 0777) && setMode(runtime, 0700));

        // Short folder names: a socket's path has at most 107 bytes.
        ProgramRun run(*m_backend, m_dir, planting);
        run.writeEnv(run.env());
        run.setEnv(QStringLiteral("TMPDIR"), tmp);
        const QString name = socketName(run.dataDir());
        PlantedListener listener;
        if (planting == QLatin1String("movedIn")) {
            // Bound by the other user elsewhere, then moved into this user's own folder.
            QVERIFY(listener.start(plant + QStringLiteral("/s"), false));
            QVERIFY(::rename(QFile::encodeName(plant + QStringLiteral("/s")).constData(),
                             QFile::encodeName(run.runtimeDir() + '/' + name).constData()) == 0);
        } else if (planting == QLatin1String("runtimeFolder")) {
            QVERIFY(::chown(QFile::encodeName(runtime).constData(), 65534, 65534) == 0);
            run.setEnv(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
            QVERIFY(listener.start(runtime + '/' + name, false));
        } else {
            run.setEnv(QStringLiteral("XDG_RUNTIME_DIR"), QString());
            QVERIFY(listener.start(tmp + QStringLiteral("/mavunt-0/") + name, true));
        }

        run.start({QStringLiteral("mavunt://meeting/open-current")}, 3000);
        QVERIFY(run.finish());
        const QString output = run.output();
        QVERIFY2(
            run.exitCode() == 0,
            qPrintable(
                QStringLiteral("exit code %1: %2").arg(run.exitCode()).arg(output.right(6000))));
        QVERIFY2(output.contains(why), qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("[STARTUP] Root view shown")), qPrintable(output));
        QVERIFY2(!output.contains(QStringLiteral("Handed over")), qPrintable(output));
        QVERIFY2(!listener.output().contains(QStringLiteral("received")),
                 qPrintable(listener.output()));
        if (!mayConnect)
            QVERIFY2(!listener.output().contains(QStringLiteral("connection")),
                     qPrintable(listener.output()));
    }

    // Every file the program writes in its data folder is its user's alone (0600, folders 0700),
    // whatever the umask it was started with: the database and its journal files, the cloud
    // cache, the settings and the rest, while it runs and after; files an earlier version left
    // readable by others are narrowed.
    void dataFilesAreOwnerOnlyWhateverTheUmask_data() {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("olderFiles");
        QTest::newRow("umask 022") << 0022 << false;
        QTest::newRow("umask 002") << 0002 << false;
        QTest::newRow("umask 000, files of an older run") << 0000 << true;
    }
    void dataFilesAreOwnerOnlyWhateverTheUmask() {
        QFETCH(int, mask);
        QFETCH(bool, olderFiles);
        ProgramRun run(*m_backend, m_dir,
                       QStringLiteral("umask-%1").arg(QTest::currentDataTag()).remove(' '));
        run.writeEnv(run.env());
        const QString data = run.dataDir();
        if (olderFiles) {
            QFile settings(data + QStringLiteral("/settings.json"));
            QVERIFY(settings.open(QIODevice::WriteOnly));
            settings.write(R"({"hasAppInitialized": true})");
            settings.close();
            QFile cache(data + QStringLiteral("/cloud_cache.db"));
            QVERIFY(cache.open(QIODevice::WriteOnly));
            cache.close();
            for (const char* name : {"/settings.json", "/cloud_cache.db"})
                QVERIFY(::chmod(QFile::encodeName(data + QLatin1String(name)).constData(), 0644) ==
                        0);
        }
        run.setUmask(mode_t(mask));
        run.start({}, 4000);
        QVERIFY2(run.waitForOutput(QStringLiteral("[DetermineScreen] route: login")),
                 qPrintable(run.output()));
        const QStringList whileRunning = notOwnerOnly(data);
        QVERIFY(run.finish());
        QCOMPARE(run.exitCode(), 0);
        for (const char* name : {"/mavunt.db", "/cloud_cache.db", "/settings.json"})
            QVERIFY2(QFile::exists(data + QLatin1String(name)), name);
        QVERIFY2(whileRunning.isEmpty(), qPrintable(whileRunning.join(QLatin1Char('\n'))));
        const QStringList afterwards = notOwnerOnly(data);
        QVERIFY2(afterwards.isEmpty(), qPrintable(afterwards.join(QLatin1Char('\n'))));
    }

    // Two programs on one data folder, the first's socket gone (a cleaner of temporary files):
    // the second has nobody to hand its link to and stops without opening the folder.
    void secondStartOnAFolderInUseNeverOpensIt() {
        ProgramRun first(*m_backend, m_dir, QStringLiteral("busy-first"));
        first.writeEnv(first.env());
        first.start();
        QVERIFY2(first.waitForOutput(QStringLiteral("[STARTUP] Root view shown")),
                 qPrintable(first.output()));
        const QStringList sockets =
            QDir(first.runtimeDir())
                .entryList({QStringLiteral("mavunt-*")}, QDir::System | QDir::AllEntries);
        QCOMPARE(sockets.size(), 1);
        QVERIFY(QFile::remove(first.runtimeDir() + '/' + sockets.front()));

        QProcess second;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MAVUNT_DATA_DIR"), first.dataDir());
        environment.insert(QStringLiteral("MAVUNT_ASSETS_DIR"), first.assetsDir());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), first.runtimeDir());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(programPath(), {QStringLiteral("mavunt://meeting/stop-record")});
        QVERIFY(second.waitForFinished(15000));
        const QString output = QString::fromUtf8(second.readAll());
        QCOMPARE(second.exitCode(), 1);
        QVERIFY2(output.contains(QStringLiteral("Mavunt is not started: the data folder")) &&
                     output.contains(QStringLiteral("in use by process %1").arg(first.pid())),
                 qPrintable(output));
        // What a start that goes on to the folder writes first.
        for (const QString& opened :
             {QStringLiteral("release.env loaded"), QStringLiteral("Settings ready"),
              QStringLiteral("REALM INIT"), QStringLiteral("starting services")})
            QVERIFY2(!output.contains(opened), qPrintable(output));
        QVERIFY(first.isRunning());
        QVERIFY2(!first.output().contains(QStringLiteral("stop-record")),
                 qPrintable(first.output()));
    }
};

QTEST_MAIN(StartupTest)
#include "test_startup.moc"
