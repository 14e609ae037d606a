// The program's player against a PulseAudio server of this test's own with a null sink: a real
// Ogg/Opus file opens, plays in real time, seeks and ends; bad sources fail with a reason; and with
// no output device at all (a child run of this program) playing reports the playback error
// instead of crashing.
#include "media_test_support.h"
#include "support/no_sound_run.h"
#include "support/pulse_server.h"
#include "support/real_work.h"
#include "support/wait_for.h"

#include "core/awaiting.h"
#include "core/error_code.h"
#include "media/qt_media_playback.h"

#include <QCoroTask>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

using Answer = core::Result<std::optional<qint64>>;
using State = media::MediaPlayback::ProcessingState;

} // namespace

// Qt Test runs all slots on one object, so the folder, the sound server and the tone file are made
// once in initTestCase and shared, while each test builds its own player. The class runs in two
// processes: the normal run plays on the null sink, and the child run, told apart by
// m_noDeviceRun, does the missing-device check while the other tests skip themselves.
class TestQtMediaPlayback : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Stays null in the child run. As a member it outlives the players, which are local to the
    // tests.
    std::unique_ptr<PulseServer> m_pulse;
    // Path of the generated recording, about 6000 ms long; the seek targets and bounds below rest
    // on that length.
    QString m_tones;
    bool m_noDeviceRun = isNoSoundRun();

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        if (m_noDeviceRun) {
            useNoSoundServer();
        } else {
            m_pulse = std::make_unique<PulseServer>();
            const QString reason = m_pulse->start();
            // An empty reason means the server runs. A skip in initTestCase skips the whole class,
            // so a machine without a sound server does not count as a failure.
            if (!reason.isEmpty())
                QSKIP(qPrintable(QStringLiteral("No sound server could start: ") + reason));
            // PulseAudio clients in this process read the server address from this variable, so it
            // has to be set before the first player connects.
            qputenv("PULSE_SERVER", m_pulse->address().toLocal8Bit());
        }
        // Comes after the sound environment is set and before the first player is built, in both
        // kinds of run.
        media::QtMediaPlayback::selectBackend();
        m_tones = threeTonesOgg(m_dir.path());
        QVERIFY2(!m_tones.isEmpty(), "FFmpeg made no tones");
    }

    // The connected lambdas copy each signal into local variables, and the QTRY macros run the
    // event loop until those variables fit.
    void playsSeeksAndEndsOnTheNullSink() {
        if (m_noDeviceRun)
            QSKIP("the child run checks only the missing device");
        media::QtMediaPlayback player;
        QSignalSpy durations(&player, &media::MediaPlayback::durationChanged);
        QSignalSpy errors(&player, &media::MediaPlayback::playbackError);
        // -1 stands for "nothing reported yet", which keeps it apart from a real position 0.
        qint64 position = -1;
        qint64 highest = -1;
        connect(&player, &media::MediaPlayback::positionChanged, this, [&](qint64 ms) {
            position = ms;
            // Kept apart from position so that the check after the end sees how far playback got,
            // whatever position is reported last.
            highest = qMax(highest, ms);
        });
        bool playing = false;
        State state = State::Idle;
        connect(&player, &media::MediaPlayback::stateChanged, this, [&](bool p, State s) {
            playing = p;
            state = s;
        });

        const Answer loaded = waitTask(player.loadFile(m_tones));
        // The ternary keeps error() from being read on a successful result, even if the message is
        // built when the check holds.
        QVERIFY2(loaded.ok(), qPrintable(loaded.ok() ? QString() : loaded.error().toString()));
        QVERIFY(loaded.value().has_value());
        // The answer is the length in milliseconds; 5900 to 6100 passes, since an encoded file
        // need not last exactly 6000.
        QVERIFY2(qAbs(*loaded.value() - 6000) <= 100, qPrintable(QString::number(*loaded.value())));
        QVERIFY(!durations.isEmpty());
        QCOMPARE(durations.last().at(0).toLongLong(), *loaded.value());
        QCOMPARE(state, State::Ready);

        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(playing, kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(position >= 500, kRealWorkWaitMs);
        // Shows playback in real time, not a rush through the file, and that the position is still
        // below the seek target of 4500, so the next wait is not already fulfilled.
        QVERIFY2(position < 4000, qPrintable(QString::number(position)));

        // Forward into the third tone: the position jumps there and goes on from it.
        player.seek(4500);
        QTRY_VERIFY_WITH_TIMEOUT(position >= 4500, kRealWorkWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(state, State::Completed, kRealWorkWaitMs);
        QVERIFY(!playing);
        // 5500 lies 1000 ms past the seek target, so sound went on after the jump instead of
        // ending there.
        QVERIFY2(highest >= 5500, qPrintable(QString::number(highest)));

        // Back to the start and on again after the end.
        player.seek(0);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(playing, kRealWorkWaitMs);
        player.pause();
        QTRY_VERIFY_WITH_TIMEOUT(!playing, kRealWorkWaitMs);
        // A restart that went on from the old end would stand near 6000; below 3000 it began at
        // the start.
        QVERIFY2(position < 3000, qPrintable(QString::number(position)));
        QVERIFY(errors.isEmpty());
    }

    void refusesSourcesItCannotOpen_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("isUrl");
        QTest::addColumn<int>("code");
        QTest::newRow("missing file")
            << QStringLiteral("missing.ogg") << false << int(core::errc::kNotFound);
        // The name fits but the content is no audio, so this row needs a different code from the
        // file that does not exist.
        QTest::newRow("text named .ogg")
            << QStringLiteral("text.ogg") << false << int(core::errc::kInvalidArgument);
        QTest::newRow("not an address")
            << QStringLiteral("::") << true << int(core::errc::kInvalidArgument);
        // A loopback address keeps the attempt on this machine, and nothing is expected to listen
        // on that port.
        QTest::newRow("nobody answers") << QStringLiteral("http://127.0.0.1:9/recording.ogg")
                                        << true << int(core::errc::kInvalidArgument);
    }
    void refusesSourcesItCannotOpen() {
        if (m_noDeviceRun)
            QSKIP("the child run checks only the missing device");
        QFETCH(QString, source);
        QFETCH(bool, isUrl);
        QFETCH(int, code);
        // Written again for each row, because the test function runs once per row; opening with
        // WriteOnly empties the old content.
        QFile text(m_dir.filePath(QStringLiteral("text.ogg")));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.write("these are the minutes, not a recording\n");
        text.close();

        media::QtMediaPlayback player;
        const Answer loaded =
            waitTask(isUrl ? player.loadUrl(source) : player.loadFile(m_dir.filePath(source)));
        QVERIFY(!loaded.ok());
        QCOMPARE(int(loaded.error().code), code);
        QVERIFY(!loaded.error().message.isEmpty());
        // The player still takes a good source afterwards.
        const Answer good = waitTask(player.loadFile(m_tones));
        QVERIFY(good.ok());
    }

    // A newer load, and the player's end, answer a load still waiting as cancelled.
    void aWaitingLoadEndsCancelled() {
        if (m_noDeviceRun)
            QSKIP("the child run checks only the missing device");
        std::optional<Answer> first;
        std::optional<Answer> second;
        // Declared after the two results, so it is destroyed before them: the coroutines it runs
        // write into those results by reference.
        core::TaskScope scope;
        {
            media::QtMediaPlayback player;
            // Everything goes in as parameters and nothing is captured: parameters are kept in the
            // coroutine's frame, while captures would live in the lambda object, which is gone
            // after this statement.
            scope.start([](media::QtMediaPlayback& p, QString file,
                           std::optional<Answer>& out) -> QCoro::Task<void> {
                auto loading = p.loadFile(file);
                out = co_await loading;
            }(player, m_tones, first));
            scope.start([](media::QtMediaPlayback& p, QString file,
                           std::optional<Answer>& out) -> QCoro::Task<void> {
                auto loading = p.loadFile(file);
                out = co_await loading;
            }(player, m_tones, second));
            QTRY_VERIFY_WITH_TIMEOUT(first.has_value(), kRealWorkWaitMs);
            QCOMPARE(first->error().code, core::errc::kCancelled);
            // The second load may already have finished during the wait for the first. Only one
            // that still waits can be cancelled by dispose().
            if (!second) {
                player.dispose();
                QTRY_VERIFY_WITH_TIMEOUT(second.has_value(), kRealWorkWaitMs);
                QCOMPARE(second->error().code, core::errc::kCancelled);
            }
        }
        QVERIFY(first && second);
    }

    // Without any output device the FFmpeg backend would crash on play: the player reports the
    // playback error instead, and the program lives on. Checked in a child run with no server.
    void withoutAnOutputDevicePlayReportsTheError() {
        // The parent run starts this same test in a child process and expects an empty failure
        // text. Class and function go in as strings, so a rename must be repeated here.
        if (!m_noDeviceRun) {
            const QByteArray failure = failureWithoutSound(
                QStringLiteral("TestQtMediaPlayback"),
                QStringLiteral("withoutAnOutputDevicePlayReportsTheError"), 2 * kRealWorkWaitMs);
            QVERIFY2(failure.isEmpty(), failure.constData());
            return;
        }
        media::QtMediaPlayback player;
        QSignalSpy errors(&player, &media::MediaPlayback::playbackError);
        bool playing = false;
        // Once true, the flag stays true, so even a short start of playback is caught.
        connect(&player, &media::MediaPlayback::stateChanged, this,
                [&](bool p, State) { playing = playing || p; });
        const Answer loaded = waitTask(player.loadFile(m_tones));
        QVERIFY2(loaded.ok(), qPrintable(loaded.ok() ? QString() : loaded.error().toString()));
        player.play();
        // Checked with no event loop turn in between: play() has to report the error before it
        // returns.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().at(0).toString(), QString(media::QtMediaPlayback::kNoOutputDevice));
        // Gives a late start of playback time to show before the flag is checked.
        QTest::qWait(500);
        QVERIFY(!playing);
        player.seek(3000);
        player.play();
        // Each play() reports once more, and the seek between them adds no error of its own.
        QCOMPARE(errors.size(), 2);
    }
};

QTEST_MAIN(TestQtMediaPlayback)
#include "test_qt_media_playback.moc"
