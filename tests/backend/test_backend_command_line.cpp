// The backend's command line as a person meets it: its help, and a gRPC port that is taken.
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString kBackend = QStringLiteral(MAVUNT_BACKEND_EXE);

// Starts a backend and waits for its listening line; gives its gRPC port, or 0.
quint16 startBackend(QProcess& process, const QStringList& arguments) {
    process.start(kBackend, arguments);
    if (!process.waitForStarted(5000))
        return 0;
    QByteArray out;
    while (!out.contains('\n') && process.waitForReadyRead(10000))
        out += process.readAllStandardOutput();
    const auto match =
        QRegularExpression(QStringLiteral("^listening port=(\\d+)")).match(QString::fromUtf8(out));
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
        for (const char* expected : {"--port", "default: 50051", "--http-port", "default: 50052",
                                     "--data-dir", "--memory", "--test", "--id-token-ttl"})
            QVERIFY2(text.contains(QLatin1String(expected)), expected);
    }

    // Without port reuse a second backend cannot quietly take half of the first one's calls.
    void aPortInUseIsRefused() {
        QProcess first;
        const quint16 port = startBackend(
            first, {QStringLiteral("--memory"), QStringLiteral("--port"), QStringLiteral("0")});
        QVERIFY(port != 0);

        QProcess second;
        second.start(kBackend,
                     {QStringLiteral("--memory"), QStringLiteral("--port"), QString::number(port),
                      QStringLiteral("--http-port"), QStringLiteral("0")});
        QVERIFY(second.waitForFinished(15000));
        QVERIFY(second.exitCode() != 0);
        const QString error = QString::fromUtf8(second.readAllStandardError());
        QVERIFY2(error.contains(QStringLiteral("%1 is already in use").arg(port)),
                 qPrintable(error));
        QVERIFY(!second.readAllStandardOutput().contains("listening"));

        first.terminate();
        QVERIFY(first.waitForFinished(10000));
    }
};

QTEST_GUILESS_MAIN(BackendCommandLineTest)
#include "test_backend_command_line.moc"
