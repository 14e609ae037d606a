// Recovery proven the hard way: the recording harness records generated speech at 10 times real
// time against a backend of this test's own, is killed with SIGKILL at a chosen moment, and the
// harness's recover command must then send what was recorded, once, whatever the moment.
#include "recording_rig.h"
#include "stt_rig.h"

#include "local_backend.h"
#include "meeting.pb.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Both the killed recording and the recover runs after it get this one key through startHarness,
// so they work on the same data directory under the same key.
const QByteArray kKey = QByteArray(32, '\x2b');
constexpr double kSpeed = 10.0;

// The fields of a line "<word> key=value key=value ...".
QMap<QString, QString> fields(const QString& line) {
    QMap<QString, QString> out;
    // The first word is dropped and the rest is cut at single spaces: "sent message=a
    // seconds=14.5" gives message → a and seconds → 14.5. A value that held a space or a second
    // '=' would be cut short.
    for (const QString& field : line.section(QLatin1Char(' '), 1).split(QLatin1Char(' ')))
        out.insert(field.section(QLatin1Char('='), 0, 0), field.section(QLatin1Char('='), 1));
    return out;
}

// Reads a process's output line by line.
class Lines {
public:
    explicit Lines(QProcess* process) : m_process(process) {}
    // The complete lines that arrived since the last call.
    QStringList take() {
        m_pending += m_process->readAllStandardOutput();
        QStringList out;
        qsizetype newline;
        // Output arrives in arbitrary pieces, so a tail without its newline stays in m_pending:
        // "fed_seconds=1" followed later by "2.5\n" comes out as one line, "fed_seconds=12.5".
        while ((newline = m_pending.indexOf('\n')) >= 0) {
            out.append(QString::fromUtf8(m_pending.left(newline)));
            m_pending.remove(0, newline + 1);
        }
        return out;
    }

private:
    // Not owned: the process must outlive this reader.
    QProcess* m_process;
    QByteArray m_pending;
};

} // namespace

// One backend and one temporary directory serve all rows, so the rows are kept apart by a data
// directory named after the row and by the message id the harness prints.
class TestRecoveryKill : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalBackend> m_backend;
    QTemporaryDir m_dir;
    QByteArray m_speech;

    // Returns without waiting for the process to start. The caller owns it, and destroying a
    // QProcess that still runs kills it.
    std::unique_ptr<QProcess> startHarness(const QStringList& arguments,
                                           const QString& pauseAt = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("MAVUNT_DB_KEY"), QString::fromLatin1(kKey.toHex()));
        if (!pauseAt.isEmpty())
            env.insert(QStringLiteral("MAVUNT_HARNESS_PAUSE_AT"), pauseAt);
        process->setProcessEnvironment(env);
        // Standard error goes straight to the test's own, so Lines sees standard output alone and
        // log text cannot break up the key=value lines.
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(recordHarness(), arguments);
        return process;
    }

    // Speech with pauses, as long as asked.
    QByteArray input(double seconds) const {
        const QByteArray pause(recording::kBytesPerSecond, '\0');
        QByteArray out;
        while (out.size() < qint64(seconds * recording::kBytesPerSecond))
            out += m_speech + pause;
        return out.left(qint64(seconds * recording::kBytesPerSecond));
    }

    // The SendMeetingMessage calls the backend took for the message.
    int sendsOf(const QString& messageId) {
        const auto journal =
            m_backend->control().journal(QStringLiteral("/ApiService/SendMeetingMessage"));
        // -1 keeps a failed journal query apart from "no calls": it matches neither the 0 nor the
        // 1 the test expects.
        if (!journal)
            return -1;
        int count = 0;
        for (const auto& entry : journal.value()) {
            SendMeetingMessageRequest request;
            request.ParseFromString(entry.request());
            // The journal also holds calls from earlier rows, so the count goes by message id.
            if (QString::fromStdString(request.meetingmessage().id()) == messageId)
                ++count;
        }
        return count;
    }

    struct Recover {
        // Stays -1 when the run times out, and is -1 after a crash, so a comparison with 0 fails
        // in both cases.
        int exitCode = -1;
        QList<QMap<QString, QString>> sent;
    };
    Recover recover(const QString& data) {
        Recover result;
        auto process =
            startHarness({QStringLiteral("recover"), QStringLiteral("--data-dir"), data,
                          QStringLiteral("--backend-port"), QString::number(m_backend->port())});
        if (!process->waitForFinished(150000)) {
            process->kill();
            process->waitForFinished(5000);
            return result;
        }
        Lines lines(process.get());
        // The process has finished, so a single take() gets all its complete lines.
        for (const QString& line : lines.take()) {
            if (line.startsWith(QStringLiteral("sent ")))
                result.sent.append(fields(line));
        }
        result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        return result;
    }

private slots:
    void initTestCase() {
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
        QVERIFY(QFile::exists(recordHarness()));
        if (!QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() &&
            !QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
            m_speech = synthesiseSpeech(m_dir.path(),
                                        QStringLiteral("The quarterly numbers look better than we "
                                                       "expected, so let us plan the launch."));
        // Without a speech synthesiser a varying tone stands in for the voice.
        if (m_speech.isEmpty())
            m_speech = varyingSignal(4.0);
    }

    // "killAt": the fed seconds at which the recording is killed; "pauseAt": instead, the moment
    // at which the harness stops and waits for the kill; "length": the input's length in seconds.
    void killedRecordingIsRecoveredAndSentOnce_data() {
        // A row uses either killAt or pauseAt: where pauseAt is set, killAt is 0 and is not looked
        // at.
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("killAt");
        QTest::addColumn<QString>("pauseAt");
        QTest::newRow("before the first checkpoint") << 40.0 << 15.0 << "";
        QTest::newRow("just after a checkpoint's rename") << 60.0 << 0.0 << "cut";
        QTest::newRow("mid-segment at 95 s") << 110.0 << 95.0 << "";
        QTest::newRow("after the merge before conversion") << 40.0 << 0.0 << "convert";
        QTest::newRow("during the upload") << 40.0 << 0.0 << "upload";
    }

    void killedRecordingIsRecoveredAndSentOnce() {
        QFETCH(double, length);
        QFETCH(double, killAt);
        QFETCH(QString, pauseAt);
        const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
        const QString data = m_dir.filePath(name);
        const QString file = m_dir.filePath(name + QStringLiteral(".wav"));
        {
            // The inner scope closes the file, which flushes it, before the harness is started on
            // it.
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly) && out.write(wavFile(input(length))) > 0);
        }
        auto process = startHarness(
            {QStringLiteral("record"), QStringLiteral("--data-dir"), data,
             QStringLiteral("--backend-port"), QString::number(m_backend->port()),
             QStringLiteral("--meeting"), QStringLiteral("kill-meeting"), QStringLiteral("--input"),
             file, QStringLiteral("--speed"), QString::number(kSpeed)},
            pauseAt);
        Lines lines(process.get());
        QString messageId;
        double fed = 0;
        bool paused = false;
        // Each fed_seconds line replaces the one before, so fed ends as the last progress the
        // harness reported.
        const auto read = [&] {
            for (const QString& line : lines.take()) {
                if (line.startsWith(QStringLiteral("message=")))
                    messageId = line.mid(8);
                else if (line.startsWith(QStringLiteral("fed_seconds=")))
                    fed = line.mid(12).toDouble();
                else if (line == QStringLiteral("paused: ") + pauseAt)
                    paused = true;
            }
        };
        QElapsedTimer waited;
        waited.start();
        // Ends when the chosen moment is reported, the harness exits or 120 s pass; the checks
        // below tell these apart.
        while (process->state() != QProcess::NotRunning && waited.elapsed() < 120000 &&
               (pauseAt.isEmpty() ? fed < killAt : !paused)) {
            // Waits at most 50 ms, so the conditions are looked at again even when the harness
            // prints nothing.
            process->waitForReadyRead(50);
            read();
        }
        QVERIFY2(process->state() == QProcess::Running, "the harness ended before its kill");
        process->kill(); // SIGKILL: no stop, no clean-up
        QVERIFY(process->waitForFinished(5000));
        // Lines already written before the kill still count.
        read();
        QVERIFY(!messageId.isEmpty());
        // Fails the row if the loop ran out of time before the harness reached its pause.
        if (!pauseAt.isEmpty())
            QVERIFY2(paused, qPrintable(pauseAt));
        // Nothing may have been sent before the kill, in the upload row too; otherwise the count
        // of 1 below would not prove that recovery sent it.
        QCOMPARE(sendsOf(messageId), 0);

        const Recover first = recover(data);
        QCOMPARE(first.exitCode, 0);
        QCOMPARE(first.sent.size(), 1);
        const QMap<QString, QString> sent = first.sent.first();
        QCOMPARE(sent.value(QStringLiteral("message")), messageId);
        QCOMPARE(sent.value(QStringLiteral("state")), QStringLiteral("sent"));
        QVERIFY(sent.value(QStringLiteral("storage")).endsWith(messageId + QStringLiteral(".ogg")));
        const double seconds = sent.value(QStringLiteral("seconds")).toDouble();
        qInfo("%.2f s sent for %.2f s fed", seconds, fed);
        // Up to a second may differ either way: with 15.2 s fed, 14.6 s sent passes and 13.9 s
        // fails.
        QVERIFY2(qAbs(seconds - fed) <= 1.0,
                 qPrintable(QStringLiteral("%1 s sent, %2 s fed").arg(seconds).arg(fed)));
        // Counted at the backend, independently of what the harness printed.
        QCOMPARE(sendsOf(messageId), 1);

        // A second run over the same data directory must succeed, report nothing sent and leave
        // the backend's count at 1: the first run has to leave a lasting mark that the message is
        // done.
        const Recover second = recover(data);
        QCOMPARE(second.exitCode, 0);
        QVERIFY(second.sent.isEmpty());
        QCOMPARE(sendsOf(messageId), 1);
    }
};

QTEST_GUILESS_MAIN(TestRecoveryKill)
#include "test_recovery_kill.moc"
