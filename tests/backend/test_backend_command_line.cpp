// The backend's command line as a person meets it: its help, and a gRPC port that is taken.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString kBackend = QStringLiteral(MAVUNT_BACKEND_EXE);

// Starts a backend and waits for its listening line; gives its gRPC port, or 0, and its HTTP
// port in httpPort.
quint16 startBackend(QProcess& process, const QStringList& arguments, quint16* httpPort = nullptr) {
    process.start(kBackend, arguments);
    if (!process.waitForStarted(5000))
        return 0;
    QByteArray out;
    while (!out.contains('\n') && process.waitForReadyRead(10000))
        out += process.readAllStandardOutput();
    const auto match = QRegularExpression(QStringLiteral("^listening port=(\\d+) http_port=(\\d+)"))
                           .match(QString::fromUtf8(out));
    if (httpPort)
        *httpPort = match.hasMatch() ? quint16(match.captured(2).toUInt()) : 0;
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

} // namespace

class BackendCommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void helpShowsTheOptionsAndTheirDefaults() {
        QProcess help;
        help.start(kBackend, {QStringLiteral("--help")});
        QVERIFY(help.waitForFinished(10000));
        QCOMPARE(help.exitCode(), 0);
        const QString text = QString::fromUtf8(help.readAllStandardOutput());
        for (const char* expected :
             {"--port", "default: 50051", "--http-port", "default: 50052", "--data-dir", "--memory",
              "--test", "--id-token-ttl", "--stt-second-pass", "default: always",
              "--stt-quiet-release", "--stt-turn"})
            QVERIFY2(text.contains(QLatin1String(expected)), expected);
    }

    // A setting the backend does not know stops it with the values it takes, rather than leaving
    // it to decode in a way nobody chose.
    void anUnknownSecondPassIsRefused() {
        QProcess backend;
        backend.start(kBackend,
                      {QStringLiteral("--memory"), QStringLiteral("--port"), QStringLiteral("0"),
                       QStringLiteral("--stt-second-pass"), QStringLiteral("sometimes")});
        QVERIFY(backend.waitForFinished(15000));
        QCOMPARE(backend.exitCode(), 2);
        QVERIFY(QString::fromUtf8(backend.readAllStandardError())
                    .contains(QStringLiteral("--stt-second-pass takes always, start or never")));
        QVERIFY(!backend.readAllStandardOutput().contains("listening"));
    }

    void aPortInUseIsRefused_data() {
        QTest::addColumn<bool>("sameHttpPort");
        QTest::newRow("own HTTP port") << false;
        // Both ports taken: the message names the gRPC port that was asked for.
        QTest::newRow("HTTP port taken too") << true;
    }

    // Without port reuse a second backend cannot quietly take half of the first one's calls.
    void aPortInUseIsRefused() {
        QFETCH(bool, sameHttpPort);
        QProcess first;
        quint16 httpPort = 0;
        const quint16 port = startBackend(
            first, {QStringLiteral("--memory"), QStringLiteral("--port"), QStringLiteral("0")},
            &httpPort);
        QVERIFY(port != 0);
        QVERIFY(httpPort != 0);

        QProcess second;
        second.start(kBackend,
                     {QStringLiteral("--memory"), QStringLiteral("--port"), QString::number(port),
                      QStringLiteral("--http-port"), QString::number(sameHttpPort ? httpPort : 0)});
        QVERIFY(second.waitForFinished(15000));
        QVERIFY(second.exitCode() != 0);
        const QString error = QString::fromUtf8(second.readAllStandardError());
        QVERIFY2(error.contains(QStringLiteral("gRPC port %1 is already in use").arg(port)),
                 qPrintable(error));
        QVERIFY(!second.readAllStandardOutput().contains("listening"));

        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(BackendCommandLineTest)
#include "test_backend_command_line.moc"
