// A newcomer's first run on a machine without a desktop: `scripts/run` under a virtual display
// (this test runs inside `xvfb-run`) with no session bus at all. The script starts a keyring of
// its own and a backend on the port asked for, and the program reaches the sign-in screen; the
// program started on its own in the same place, with no secret service, shows the start-up's
// failure page instead of running without its database. Pictures in build/screenshots/
// first-run-*.png.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

// The first run builds nothing when the build is current; the backend and the keyring start in
// seconds. Generous for a loaded machine.
constexpr int kStepTimeoutMs = 120000;
constexpr int kToolTimeoutMs = 30000;

constexpr QRgb kInk = 0xFF1B1B1D;

QString binaryDir() {
    return qEnvironmentVariable("MAVUNT_BINARY_DIR");
}
QString screenshotDir() {
    return binaryDir() + QStringLiteral("/screenshots");
}

bool near(QRgb pixel, QRgb colour, int tolerance = 8) {
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance &&
           std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}
bool isWhite(QRgb pixel) {
    return qRed(pixel) >= 250 && qGreen(pixel) >= 250 && qBlue(pixel) >= 250;
}
// The start-up pages' accent (the try-again button).
bool isAccent(QRgb pixel) {
    return near(pixel, 0xFF7743F1, 16);
}
int countMatching(const QImage& image, const std::function<bool(QRgb)>& matches) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += matches(image.pixel(x, y)) ? 1 : 0;
    return count;
}

// The ports release.env names, the backend's defaults.
constexpr quint16 kDefaultPort = 50051;
constexpr quint16 kDefaultHttpPort = 50052;

// Two free loopback ports in a row, neither of them a default one: the backend's gRPC port and
// its HTTP port after it.
quint16 freePortPair() {
    for (int tries = 0; tries < 50; ++tries) {
        QTcpServer first;
        if (!first.listen(QHostAddress::LocalHost, 0))
            continue;
        const quint16 port = first.serverPort();
        if (port + 1 >= kDefaultPort && port <= kDefaultHttpPort)
            continue;
        QTcpServer second;
        if (port < 65535 && second.listen(QHostAddress::LocalHost, port + 1))
            return port;
    }
    return 0;
}

// Runs a tool on the test's display; its standard output, or none.
std::optional<QString> tool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The program's window "Mavunt" as it looks now; a null picture when there is none yet.
QImage lookAtWindow(const QString& work) {
    const auto found =
        tool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                         QStringLiteral("--name"), QStringLiteral("^Mavunt$")});
    if (!found || found->trimmed().isEmpty())
        return {};
    const QString window = found->split(QLatin1Char('\n'), Qt::SkipEmptyParts).front();
    const auto geometry = tool(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"),
                                                           QStringLiteral("--shell"), window});
    const QString path = work + QStringLiteral("/look.ppm");
    if (!geometry ||
        !tool(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), path}))
        return {};
    QHash<QString, int> values;
    for (const QString& line : geometry->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            values.insert(line.left(equals), line.mid(equals + 1).toInt());
    }
    const QRect area(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                     values.value(QStringLiteral("WIDTH")), values.value(QStringLiteral("HEIGHT")));
    const QImage screen(path);
    if (screen.isNull() || area.isEmpty() || !screen.rect().contains(area))
        return {};
    return screen.copy(area).convertToFormat(QImage::Format_RGB32);
}

// Looks until the window shows what it should and two looks in a row agree.
std::optional<QImage> lookUntil(const QString& work,
                                const std::function<bool(const QImage&)>& shows,
                                const std::function<bool()>& alive) {
    std::optional<QImage> seen;
    QImage previous;
    (void)QTest::qWaitFor(
        [&] {
            const QImage image = lookAtWindow(work);
            if (!image.isNull() && image == previous && shows(image))
                seen = image;
            previous = image;
            return seen.has_value() || !alive();
        },
        kStepTimeoutMs);
    return seen;
}

// The keys of a release.env text ("KEY=value" lines; comments and blank lines left out).
QHash<QString, QString> envKeys(const QString& text) {
    QHash<QString, QString> keys;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!line.startsWith(QLatin1Char('#')) && equals > 0)
            keys.insert(line.left(equals).trimmed(), line.mid(equals + 1).trimmed());
    }
    return keys;
}

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void stopProcess(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// The environment of a machine without a desktop: the test's display, no session bus, the C
// locale of a bare shell; and every folder the run writes to inside the test's own folder.
QProcessEnvironment bareEnvironment(const QString& folder) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("LC_ALL"));
    environment.remove(QStringLiteral("LANGUAGE"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString());
    environment.insert(QStringLiteral("MAVUNT_DATA_DIR"), folder + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder + QStringLiteral("/xdg-data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/xdg-config"));
    return environment;
}

} // namespace

class FirstRunTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        QVERIFY2(!qEnvironmentVariable("DISPLAY").isEmpty(), "runs inside xvfb-run");
        QVERIFY(m_dir.isValid());
        QVERIFY(QDir().mkpath(screenshotDir()));
    }

    void runScriptReachesTheSignInWithoutASecretService() {
        const QString folder = m_dir.filePath(QStringLiteral("run"));
        QVERIFY(QDir().mkpath(folder));
        const quint16 port = freePortPair();
        QVERIFY(port != 0);

        QProcess run;
        QProcessEnvironment environment = bareEnvironment(folder);
        environment.insert(QStringLiteral("MAVUNT_BUILD_DIR"), binaryDir());
        environment.insert(QStringLiteral("MAVUNT_BACKEND_PORT"), QString::number(port));
        environment.insert(QStringLiteral("MAVUNT_BACKEND_DATA"),
                           folder + QStringLiteral("/backend"));
        environment.insert(QStringLiteral("MAVUNT_BACKEND_LOG"),
                           folder + QStringLiteral("/backend.log"));
        environment.insert(QStringLiteral("MAVUNT_KEYRING_DIR"),
                           folder + QStringLiteral("/keyring"));
        // The script's own folder of the run (the keys it hands the program) where it can be read.
        const QString runTemp = folder + QStringLiteral("/tmp");
        QVERIFY(QDir().mkpath(runTemp));
        environment.insert(QStringLiteral("TMPDIR"), runTemp);
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(qEnvironmentVariable("MAVUNT_SOURCE_DIR") + QStringLiteral("/scripts/run"));
        QVERIFY(run.waitForStarted(kToolTimeoutMs));
        QString output;
        const auto waitForOutput = [&](const QString& fragment) {
            return QTest::qWaitFor(
                       [&] {
                           output += QString::fromUtf8(run.readAll());
                           return output.contains(fragment) || run.state() == QProcess::NotRunning;
                       },
                       kStepTimeoutMs) &&
                   output.contains(fragment);
        };
        const auto why = [&](const char* what) {
            return (QString::fromLatin1(what) + QStringLiteral("\n--- scripts/run:\n") +
                    output.right(6000))
                .toLocal8Bit();
        };

        QVERIFY2(
            waitForOutput(QStringLiteral("No secret service in this session: starting a keyring")),
            why("the script did not start a keyring of its own").constData());
        QVERIFY2(waitForOutput(QStringLiteral("[DetermineScreen] route: login")),
                 why("the program did not reach the sign-in route").constData());
        QVERIFY2(output.contains(QStringLiteral("REALM INIT RES: true")),
                 why("no database").constData());
        // The ports of the backend the script started, not release.env's.
        QVERIFY2(output.contains(QStringLiteral("feed: http://localhost:%1/").arg(port + 1)),
                 why("the program does not dial the backend's HTTP port").constData());
        // Every key that names a port of the backend names the run's: the servers, the storage's
        // origin (a picture from anywhere else is refused), the update feed, the stand-ins.
        const QStringList handed = QDir(runTemp).entryList({QStringLiteral("mavunt-run.*")},
                                                           QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY2(handed.size() == 1, why("no folder of the run").constData());
        QHash<QString, QString> used =
            envKeys(readText(binaryDir() + QStringLiteral("/bin/assets/release.env")));
        const QHash<QString, QString> overrides =
            envKeys(readText(runTemp + '/' + handed.front() + QStringLiteral("/ports.env")));
        for (auto it = overrides.cbegin(); it != overrides.cend(); ++it)
            used.insert(it.key(), it.value());
        const QRegularExpression defaultPort(
            QStringLiteral("(^|:)(%1|%2)($|[^0-9])").arg(kDefaultPort).arg(kDefaultHttpPort));
        QStringList stillDefault;
        for (auto it = used.cbegin(); it != used.cend(); ++it) {
            if (defaultPort.match(it.value()).hasMatch())
                stillDefault.append(it.key() + '=' + it.value());
        }
        QVERIFY2(stillDefault.isEmpty(),
                 why(qPrintable(QStringLiteral("keys left at the default ports: ") +
                                stillDefault.join(QStringLiteral(", "))))
                     .constData());
        QCOMPARE(used.value(QStringLiteral("GRPC_PORT")), QString::number(port));
        QCOMPARE(used.value(QStringLiteral("STORAGE_ORIGIN")),
                 QStringLiteral("http://127.0.0.1:%1").arg(port + 1));
        // The C locale falls back to English without an error.
        QVERIFY2(output.count(QStringLiteral("names no language")) <= 1,
                 why("the C locale is reported more than once").constData());
        QVERIFY2(!output.contains(QStringLiteral("ERROR [NavigationService]")),
                 why("the C locale is reported as an error").constData());

        const std::optional<QImage> seen = lookUntil(
            folder,
            [](const QImage& image) {
                return near(image.pixel(image.width() / 2, 8), kInk) &&
                       countMatching(image.copy(0, image.height() - 120, image.width(), 120),
                                     isWhite) > 2000;
            },
            [&] { return run.state() != QProcess::NotRunning; });
        if (seen)
            seen->save(screenshotDir() + QStringLiteral("/first-run-sign-in.png"));
        QVERIFY2(seen, why("the window did not show the sign-in screen").constData());

        // The program reached the backend on that port: the sign-in's first call is answered.
        QFile backendLog(folder + QStringLiteral("/backend.log"));
        QVERIFY(backendLog.open(QIODevice::ReadOnly));
        QVERIFY2(
            backendLog.readAll().contains(QStringLiteral("listening port=%1").arg(port).toUtf8()),
            why("the backend is not on the port asked for").constData());

        // Stopping the script stops the program, the backend and the keyring.
        run.terminate();
        QVERIFY(run.waitForFinished(30000));
        output += QString::fromUtf8(run.readAll());
        QVERIFY2(QTest::qWaitFor([&] { return lookAtWindow(folder).isNull(); }, 15000),
                 why("the window stayed open after the script stopped").constData());
        QTcpServer probe;
        QVERIFY2(
            QTest::qWaitFor([&] { return probe.listen(QHostAddress::LocalHost, port); }, 15000),
            why("the backend kept its port after the script stopped").constData());
        stopProcess(run);
    }

    void programWithoutASecretServiceShowsTheFailurePage() {
        const QString folder = m_dir.filePath(QStringLiteral("alone"));
        QVERIFY(QDir().mkpath(folder));
        QProcess program;
        program.setProcessEnvironment(bareEnvironment(folder));
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(binaryDir() + QStringLiteral("/bin/mavunt"));
        QVERIFY(program.waitForStarted(kToolTimeoutMs));
        QString output;
        const auto why = [&](const char* what) {
            output += QString::fromUtf8(program.readAll());
            return (QString::fromLatin1(what) + QStringLiteral("\n--- program:\n") +
                    output.right(6000))
                .toLocal8Bit();
        };
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         output += QString::fromUtf8(program.readAll());
                         return output.contains(QStringLiteral("The database cannot be opened")) ||
                                program.state() == QProcess::NotRunning;
                     },
                     kStepTimeoutMs),
                 why("no failure was logged").constData());
        QVERIFY2(output.contains(QStringLiteral("WARNING [STARTUP] The database cannot be opened: "
                                                "The keyring")),
                 why("the failure is not a warning naming the keyring").constData());
        QVERIFY2(!output.contains(QStringLiteral("Root view shown")),
                 why("the program went on without its database").constData());

        // The page: white, the title and reason in ink, the try-again button in the accent.
        const std::optional<QImage> seen = lookUntil(
            folder,
            [](const QImage& image) {
                return isWhite(image.pixel(4, 4)) && countMatching(image, isAccent) > 3000 &&
                       countMatching(image, [](QRgb p) { return near(p, kInk, 40); }) > 500;
            },
            [&] { return program.state() != QProcess::NotRunning; });
        if (seen)
            seen->save(screenshotDir() +
                       QStringLiteral("/first-run-failure-no-secret-service.png"));
        QVERIFY2(seen, why("the window did not show the failure page").constData());

        // Quit, from the keyboard: the focus is on "Try again", "Quit" is before it.
        const auto window = tool(QStringLiteral("xdotool"),
                                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                  QStringLiteral("--name"), QStringLiteral("^Mavunt$")});
        QVERIFY(window);
        const QString id = window->split(QLatin1Char('\n'), Qt::SkipEmptyParts).front();
        QVERIFY(tool(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), id}));
        QVERIFY(tool(QStringLiteral("xdotool"),
                     {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("100"),
                      QStringLiteral("shift+Tab"), QStringLiteral("space")}));
        QVERIFY2(program.waitForFinished(30000), why("Quit did not end the program").constData());
        output += QString::fromUtf8(program.readAll());
        QCOMPARE(program.exitCode(), 1);
        QVERIFY2(output.contains(QStringLiteral("The start cannot go on")),
                 why("no reason").constData());
    }
};

QTEST_GUILESS_MAIN(FirstRunTest)
#include "test_first_run.moc"
