// Real capture end to end: a PulseAudio server of this test's own, whose default source is a pipe
// the test writes a tone (or synthesised speech) into, recorded through Qt Multimedia by the
// recording service.
#include "recording_rig.h"
#include "stt_rig.h"
#include "support/pulse_server.h"
#include "support/real_work.h"
#include "support/wait_for.h"

#include "recording/qt_audio_source.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

constexpr double kToneAmplitude = 8000.0;

} // namespace

class TestPulseCapture : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir{QStringLiteral("/tmp/mvt-pa-XXXXXX")};
    PulseServer m_pulse;
    QByteArray m_tone;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        const QString reason = m_pulse.start();
        if (!reason.isEmpty())
            QSKIP(qPrintable(QStringLiteral("No sound server could start: ") + reason));
        // Before Qt Multimedia first talks to a server.
        qputenv("PULSE_SERVER", m_pulse.address().toLocal8Bit());
        m_tone = sineTone(m_dir.path(), 12.0, kToneAmplitude);
        QVERIFY(m_tone.size() > 1000000);
    }

    void recordsFiveSecondsOfTheToneFromTheDefaultSource() {
        // The pipe is the microphone: exactly five seconds of tone go in at real-time pace.
        PipeFeeder feeder(m_pulse.pipe(), m_tone.left(5 * recording::kBytesPerSecond));
        QVERIFY(feeder.isOpen());

        RecordingRig rig{m_dbServices, QByteArray()};
        recording::MeetingRecordingService::Dependencies deps;
        deps.timers = core::TimerSource::system();
        deps.documentsDir = rig.documents();
        qint64 captured = 0;
        deps.audioSources = [&captured] {
            auto source = std::make_unique<recording::QtAudioSource>();
            QObject::connect(source.get(), &recording::AudioSource::bufferReady,
                             [&captured](const QByteArray& pcm) { captured += pcm.size(); });
            return source;
        };
        deps.ffmpeg = rig.spy;
        recording::MeetingRecordingService service(m_dbServices, std::move(deps));
        QTest::qWait(300);
        const core::Status started = waitTask(service.startRecording(
            QStringLiteral("pulse-meeting"), QStringLiteral("pulse-message"), QString()));
        QVERIFY2(started.ok(), qPrintable(started.ok() ? QString() : started.error().toString()));
        // The signal starts with the recording, as a speaker would. The stop comes once the
        // device has handed over all of it: on a loaded machine the end of the tone is still on
        // its way through the pipe and the sound server when the feed is done.
        feeder.start();
        QTRY_VERIFY_WITH_TIMEOUT(feeder.atEnd(), kRealWorkWaitMs);
        if (!QTest::qWaitFor([&captured] { return captured >= 5 * recording::kBytesPerSecond; },
                             kRealWorkWaitMs))
            qWarning("The device handed over only %.3f s",
                     double(captured) / recording::kBytesPerSecond);
        QVERIFY(waitTask(service.stopRecording()).filePath);
        rig.settle();

        const auto row = rig.row(QStringLiteral("pulse-message"));
        QVERIFY(row.has_value());
        const QByteArray recorded = rig.convertedPcm();
        const double seconds = double(recorded.size()) / recording::kBytesPerSecond;
        QVERIFY2(std::abs(seconds - 5.0) <= 0.3, qPrintable(QString::number(seconds)));
        // The tone, not silence: its level after the first tenth of a second (the gain settles
        // at 1 for a tone this loud).
        const double rms = recording::calculateRms(recorded.mid(9600));
        const double expected = kToneAmplitude / std::sqrt(2.0);
        QVERIFY2(std::abs(rms - expected) < 0.15 * expected, qPrintable(QString::number(rms)));
    }

    // A device that hands over 0.65 s and then nothing, as a muted or unplugged one does: the
    // stall is told once, the stream is restarted no more than three times, and the stop finds
    // the recording too short by its audio while the timer ran on.
    void aDeviceThatGoesQuietGivesATooShortRecording() {
        PipeFeeder feeder(m_pulse.pipe(), m_tone.left(qint64(0.65 * recording::kBytesPerSecond)));
        QVERIFY(feeder.isOpen());
        RecordingRig rig{m_dbServices, QByteArray()};
        recording::MeetingRecordingService::Dependencies deps;
        deps.timers = core::TimerSource::system();
        deps.documentsDir = rig.documents();
        deps.audioSources = [] { return std::make_unique<recording::QtAudioSource>(); };
        deps.ffmpeg = rig.spy;
        recording::MeetingRecordingService service(m_dbServices, std::move(deps));
        QList<recording::MicrophoneFault> faults;
        QObject::connect(&service, &recording::MeetingRecordingService::microphoneUnavailable,
                         [&faults](recording::MicrophoneFault f) { faults.append(f); });
        QTest::qWait(300);
        QVERIFY(waitTask(service.startRecording(QStringLiteral("pulse-meeting"),
                                                QStringLiteral("quiet-message"), QString()))
                    .ok());
        feeder.start();
        QTRY_VERIFY_WITH_TIMEOUT(!faults.isEmpty(), kRealWorkWaitMs);
        QCOMPARE(faults.first(), recording::MicrophoneFault::stalled);
        QTRY_COMPARE_WITH_TIMEOUT(service.stats().micRestarts, recording::kMaxMicRestarts,
                                  kRealWorkWaitMs);
        // Past the next check: no fourth restart, nothing told again.
        QTest::qWait(recording::kMicWatchdogMs + 1500);
        QCOMPARE(service.stats().micRestarts, recording::kMaxMicRestarts);
        QCOMPARE(faults.size(), 1);
        QVERIFY(service.isRecording());
        QVERIFY(service.elapsedSeconds() >= 10);

        const recording::StopResult stopped = waitTask(service.stopRecording());
        QVERIFY(!stopped.filePath);
        QCOMPARE(stopped.status.error().code, core::errc::kRecordingTooShort);
        QVERIFY2(stopped.status.error().message.startsWith(QStringLiteral("0.")),
                 qPrintable(stopped.status.error().message));
        rig.settle();
        QVERIFY(!rig.row(QStringLiteral("quiet-message")).has_value());
        QVERIFY(rig.spy->inputs.isEmpty());
    }

    // A sound server that stops answering (hung, or starved of the processor) while the
    // microphone opens: the start hands the open over and returns at once, the event loop turns
    // all through the wait, the start fails at its bound, and one asked meanwhile fails at once.
    // Once the server answers again a start records.
    void aSoundServerThatDoesNotAnswerNeverHoldsTheEventLoop() {
        PipeFeeder feeder(m_pulse.pipe(), m_tone.left(8 * recording::kBytesPerSecond));
        QVERIFY(feeder.isOpen());
        feeder.start();
        recording::QtAudioSource source;
        qint64 captured = 0;
        QObject::connect(&source, &recording::AudioSource::bufferReady,
                         [&captured](const QByteArray& pcm) { captured += pcm.size(); });
        // A healthy open first: the program has talked to the server before it hangs.
        QVERIFY(waitTask(source.start()).ok());
        source.stop();

        const auto pid = pid_t(m_pulse.pid());
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, SIGSTOP), 0);
        auto resume = qScopeGuard([pid] { ::kill(pid, SIGCONT); });
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(50);
        QElapsedTimer clock;
        clock.start();
        QCoro::Task<core::Status> starting = source.start();
        const qint64 handedOverMs = clock.elapsed();
        QVERIFY(!starting.isReady());
        QVERIFY2(handedOverMs < 2000, qPrintable(QString::number(handedOverMs)));
        const core::Status hung = waitTask(std::move(starting));
        QVERIFY(!hung.ok());
        QVERIFY2(hung.error().message.contains(QStringLiteral("did not answer")),
                 qPrintable(hung.error().toString()));
        // Five seconds of 50-ms ticks: even a loaded machine turns the loop a few dozen times.
        QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
        const core::Status again = waitTask(source.start());
        QVERIFY(!again.ok());
        QVERIFY2(again.error().message.contains(QStringLiteral("earlier start")),
                 qPrintable(again.error().toString()));

        resume.dismiss();
        QCOMPARE(::kill(pid, SIGCONT), 0);
        // The given-up open answers, is closed, and the next start is the device's again.
        QTRY_VERIFY_WITH_TIMEOUT(waitTask(source.start()).ok(), kRealWorkWaitMs);
        const qint64 before = captured;
        QTRY_VERIFY_WITH_TIMEOUT(captured > before + recording::kBytesPerSecond / 2,
                                 kRealWorkWaitMs);
        source.stop();
    }

    // Speech into the microphone while a recording runs: the stream reaches the backend's
    // recogniser and its final chunks carry the sentences' words.
    void recognisesRealSpeechEndToEnd() {
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
            QSKIP("espeak-ng and sox are needed (scripts/install-deps)");
        SttBackend backend;
        const QString started = backend.start();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const QString meeting = QStringLiteral("speech-meeting");
        QVERIFY(backend.createMeeting(meeting));

        struct Sentence {
            QString text;
            QStringList contentWords;
        };
        const QList<Sentence> sentences{
            {QStringLiteral("I would like to order a large pizza with cheese."),
             {"like", "order", "large", "pizza", "cheese"}},
            {QStringLiteral("Please call me tomorrow morning about the new project."),
             {"please", "call", "tomorrow", "morning", "new", "project"}}};
        const QByteArray pause(recording::kBytesPerSecond * 3 / 2, '\0');
        QByteArray feed = pause;
        for (const Sentence& sentence : sentences) {
            const QByteArray spoken = synthesiseSpeech(m_dir.path(), sentence.text);
            QVERIFY(spoken.size() > recording::kBytesPerSecond);
            feed += spoken + pause;
        }
        feed += pause;
        PipeFeeder feeder(m_pulse.pipe(), feed);
        QVERIFY(feeder.isOpen());

        RecordingRig rig{m_dbServices, QByteArray()};
        recording::MeetingRecordingService::Dependencies deps;
        deps.timers = core::TimerSource::system();
        deps.documentsDir = rig.documents();
        deps.currentUserId = [] { return QString::fromLatin1(SttBackend::kUid); };
        deps.audioSources = [] { return std::make_unique<recording::QtAudioSource>(); };
        recording::MeetingRecordingService service(m_dbServices, std::move(deps));
        recording::STTService stt(backend.dependencies(core::TimerSource::system()));
        service.setSpeechToText(&stt);
        QStringList captions;
        connect(&service, &recording::MeetingRecordingService::liveChunkStored, this,
                [&captions](const QString&, const QString& text) { captions << text; });
        QTest::qWait(300);
        QVERIFY(
            waitTask(service.startRecording(meeting, QStringLiteral("speech-message"), QString()))
                .ok());
        QTRY_COMPARE_WITH_TIMEOUT(service.sttConnectionState(),
                                  recording::STTConnectionState::connected, kRealWorkWaitMs);
        const auto heardWords = [&captions] {
            return captions.join(QLatin1Char(' '))
                .toLower()
                .split(QRegularExpression(QStringLiteral("\\W+")), Qt::SkipEmptyParts);
        };
        const auto countMatched = [&sentences](const QStringList& heard) {
            int matched = 0;
            for (const Sentence& sentence : sentences) {
                for (const QString& word : sentence.contentWords)
                    matched += heard.contains(word) ? 1 : 0;
            }
            return matched;
        };
        feeder.start();
        QTRY_VERIFY_WITH_TIMEOUT(feeder.atEnd(), 60000);
        // The last utterance ends in the trailing silence; its final chunk follows. The
        // recogniser decodes about as fast as speech comes on a quiet machine and falls tens of
        // seconds behind on a loaded one.
        if (!QTest::qWaitFor(
                [&] {
                    const QStringList heard = heardWords();
                    const bool lastHeard = std::any_of(
                        sentences.last().contentWords.begin(), sentences.last().contentWords.end(),
                        [&heard](const QString& word) { return heard.contains(word); });
                    return lastHeard && countMatched(heard) >= 2;
                },
                kRecognitionWaitMs))
            qWarning("The last sentence's final chunk did not come");
        QVERIFY(waitTask(service.stopRecording()).filePath);
        rig.settle();

        const int matched = countMatched(heardWords());
        int total = 0;
        for (const Sentence& sentence : sentences)
            total += int(sentence.contentWords.size());
        qInfo("Recognised %d of %d content words: \"%s\"", matched, total,
              qPrintable(captions.join(QStringLiteral(" | "))));
        QVERIFY2(matched >= 2, qPrintable(captions.join(QStringLiteral(" | "))));
        QVERIFY(!service.transcriptText().isEmpty());
    }

private:
    // The database part of the composition root (the rigs open their databases into it).
    db::DbServices m_dbServices;
};

QTEST_GUILESS_MAIN(TestPulseCapture)
#include "test_pulse_capture.moc"
