// The end of a recording in virtual time with real FFmpeg: finalisation of the segments, the
// too-short rule, conversion, the hand-off port, and the stop-and-wait of the screens.
#include "recording_rig.h"
#include "support/wait_for.h"

#include "core/logger.h"

#include <QElapsedTimer>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using recording::MeetingRecordingService;

namespace {

const QString kMeeting = QStringLiteral("meeting-1");
const QString kMessage = QStringLiteral("5e0c6f1a-2b3d-4c5e-8f90-a1b2c3d4e5f6");

void advance(RecordingRig& rig, qint64 ms, qint64 step = 1000) {
    for (qint64 done = 0; done < ms; done += step) {
        rig.timers->advance(std::min(step, ms - done));
        QCoreApplication::processEvents();
    }
}

bool start(RecordingRig& rig) {
    return waitTask(rig.service->startRecording(kMeeting, kMessage, QStringLiteral("unused")))
        .ok();
}

// Real FFmpeg, keeping a copy of every PCM file it is given: what the finalisation produced.
class SpyRunner : public media::FFmpegRunner {
public:
    QList<QByteArray> inputs;
    media::ProcessFFmpegRunner real;

    QCoro::Task<media::FFmpegSession> execute(QStringList arguments) override {
        const qsizetype at = arguments.indexOf(QStringLiteral("-i"));
        if (at >= 0 && at + 1 < arguments.size() && arguments[at + 1].endsWith(".pcm"))
            inputs.append(readAll(arguments[at + 1]));
        auto running = real.execute(arguments);
        co_return co_await running;
    }
};

// The upload road's port: what it was handed.
struct Handoff {
    struct Call {
        QString meetingId;
        QString messageId;
        QString path;
        int durationSeconds = 0;
        QString visibility;
    };
    QList<Call> calls;
    bool answer = true;

    recording::UploadAndSend port() {
        return [this](QString meetingId, models::JMeetingMessage message, QString messageId,
                      QString path) -> QCoro::Task<bool> {
            calls.append({meetingId, messageId, path, int(message.durationSeconds()),
                          message.visibilityType() == PMeetingMessage_EVisibilityType_EVT_SHARED
                              ? QStringLiteral("EVT_SHARED")
                              : QStringLiteral("other")});
            co_return answer;
        };
    }
};

struct Setup {
    std::shared_ptr<SpyRunner> spy = std::make_shared<SpyRunner>();
    Handoff handoff;
    RecordingRig::Configure configure() {
        return [this](MeetingRecordingService::Dependencies& deps) {
            deps.ffmpeg = spy;
            deps.uploadAndSend = handoff.port();
        };
    }
};

QString audioFile(RecordingRig& rig, const QString& extension) {
    return rig.audioDir(kMeeting) + QLatin1Char('/') + kMessage + extension;
}

} // namespace

class TestRecordingStop : public QObject {
    Q_OBJECT

private slots:
    void a75SecondRecordingIsMergedInOrderConvertedAndHandedOverOnce() {
        Setup setup;
        const QByteArray pcm = varyingSignal(75);
        RecordingRig rig(pcm, {}, {}, setup.configure());
        QList<std::optional<QString>> events;
        connect(rig.service.get(), &MeetingRecordingService::finalized,
                [&events](const std::optional<QString>& path) { events.append(path); });
        QVERIFY(start(rig));
        advance(rig, 75000);
        rig.settle();
        QCOMPARE(jsonList(rig.row(kMessage)->pcmTempPath).size(), 2);

        const auto path = waitTask(rig.service->stopRecording());
        rig.settle();
        QCOMPARE(path, std::optional<QString>(audioFile(rig, ".ogg")));
        QCOMPARE(events, QList<std::optional<QString>>{path});
        // Segments 0 and 1 from the checkpoints, 2 from the stop's, 3 the empty rest: joined in
        // number order, they are exactly the audio fed in.
        QCOMPARE(setup.spy->inputs.size(), 1);
        QVERIFY(setup.spy->inputs.first() ==
                processedReference(pcm.left(rig.source->fedBytes()), {4800}));
        for (int n = 0; n <= 3; ++n)
            QVERIFY(!QFile::exists(audioFile(rig, QStringLiteral("_seg%1.pcm").arg(n))));
        QVERIFY(!QFile::exists(audioFile(rig, ".pcm.part")));
        QVERIFY(!QFile::exists(audioFile(rig, ".pcm")));
        const auto row = rig.row(kMessage);
        QVERIFY(row->pcmTempPath.isEmpty());
        QVERIFY(row->pcmPath.isEmpty());
        QCOMPARE(row->filePath, *path);
        QCOMPARE(row->fileSize, QFileInfo(*path).size());
        QCOMPARE(row->durationSeconds, 75);
        QCOMPARE(setup.handoff.calls.size(), 1);
        QCOMPARE(setup.handoff.calls[0].path, *path);
        QCOMPARE(setup.handoff.calls[0].meetingId, kMeeting);
        QCOMPARE(setup.handoff.calls[0].durationSeconds, 75);
        QCOMPARE(setup.handoff.calls[0].visibility, QStringLiteral("EVT_SHARED"));
        QVERIFY(rig.service->isUploaded(kMessage));
        QVERIFY(!rig.service->isRecording());
        QVERIFY(!rig.service->currentMessageId().has_value());
        QVERIFY(rig.source && !rig.source->isRecording());
    }

    void a20SecondRecordingRenamesItsPart() {
        Setup setup;
        const QByteArray pcm = varyingSignal(20);
        RecordingRig rig(pcm, {}, {}, setup.configure());
        core::LogCapture log;
        QVERIFY(start(rig));
        advance(rig, 20000);
        const auto path = waitTask(rig.service->stopRecording());
        rig.settle();
        QVERIFY(path);
        QVERIFY(log.contains(QStringLiteral("[PCM Finalize] Renamed")));
        QVERIFY(!log.contains(QStringLiteral("[MERGE-SORT]")));
        QVERIFY(!log.contains(QStringLiteral("[Critical]")));
        QVERIFY(setup.spy->inputs.value(0) ==
                processedReference(pcm.left(rig.source->fedBytes()), {4800}));
        QCOMPARE(setup.handoff.calls.size(), 1);
        QCOMPARE(rig.row(kMessage)->durationSeconds, 20);
    }

    void theEffectiveLengthDecides_data() {
        QTest::addColumn<double>("audioSeconds");
        QTest::addColumn<int>("timerMs");
        QTest::addColumn<int>("authoritative");
        QTest::addColumn<bool>("converts");
        QTest::newRow("authoritative 7, timer 3") << 3.0 << 3000 << 7 << true;
        QTest::newRow("timer 4, 3 s of audio") << 3.0 << 4000 << -1 << false;
        QTest::newRow("exactly 5") << 5.0 << 5000 << -1 << true;
    }
    void theEffectiveLengthDecides() {
        QFETCH(double, audioSeconds);
        QFETCH(int, timerMs);
        QFETCH(int, authoritative);
        QFETCH(bool, converts);
        Setup setup;
        RecordingRig rig(varyingSignal(audioSeconds), {}, {}, setup.configure());
        QList<std::optional<QString>> events;
        connect(rig.service.get(), &MeetingRecordingService::finalized,
                [&events](const std::optional<QString>& path) { events.append(path); });
        QVERIFY(start(rig));
        advance(rig, timerMs);
        recording::StopOptions options;
        if (authoritative >= 0) {
            options.initiatedByNative = true;
            options.authoritativeElapsed = authoritative;
        }
        const auto path = waitTask(rig.service->stopRecording(options));
        rig.settle();
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first(), path);
        QCOMPARE(path.has_value(), converts);
        QCOMPARE(rig.row(kMessage).has_value(), converts);
        QCOMPARE(setup.handoff.calls.size(), converts ? 1 : 0);
        QVERIFY(!QFile::exists(audioFile(rig, ".pcm")));
        QVERIFY(!QFile::exists(audioFile(rig, ".pcm.part")));
        if (converts)
            QCOMPARE(rig.row(kMessage)->durationSeconds, std::max(authoritative, timerMs / 1000));
        else
            QVERIFY(!QFile::exists(audioFile(rig, ".ogg")));
    }

    void nothingRecordedMeansNothingToConvert() {
        // The microphone gave nothing at all: segment and merged file are empty.
        Setup setup;
        RecordingRig rig(varyingSignal(40), {}, {}, setup.configure());
        QVERIFY(start(rig));
        rig.source->setSilent(true);
        advance(rig, 35000, 100);
        core::LogCapture log;
        const auto path = waitTask(rig.service->stopRecording());
        rig.settle();
        QVERIFY(!path);
        QVERIFY(setup.spy->inputs.isEmpty());
        QVERIFY(setup.handoff.calls.isEmpty());
        QVERIFY(!QFile::exists(audioFile(rig, ".pcm")));
        QVERIFY(log.contains(QStringLiteral("Cannot convert: hasPcmFile=false")));
        QVERIFY(rig.service->segmentPaths().isEmpty());
        // The next recording starts from a clean state.
        QVERIFY(start(rig));
        QVERIFY(rig.service->isRecording());
    }

    void aFailedConversionKeepsThePcmForTheRetry() {
        Setup setup;
        RecordingRig rig(varyingSignal(10), {}, {},
                         [&setup](MeetingRecordingService::Dependencies& deps) {
                             deps.ffmpeg = std::make_shared<media::ProcessFFmpegRunner>(
                                 QStringLiteral("false"));
                             deps.uploadAndSend = setup.handoff.port();
                         });
        core::LogCapture log;
        QVERIFY(start(rig));
        advance(rig, 10000);
        QVERIFY(!waitTask(rig.service->stopRecording()));
        rig.settle();
        QVERIFY(log.contains(QStringLiteral("Keeping PCM file for retry")));
        QVERIFY(QFileInfo(audioFile(rig, ".pcm")).size() > 0);
        QCOMPARE(rig.row(kMessage)->pcmPath, audioFile(rig, ".pcm"));
        QVERIFY(setup.handoff.calls.isEmpty());
    }

    void stopAndWaitFinalisesAtOnceOnTheDesktop() {
        Setup setup;
        RecordingRig rig(varyingSignal(70), {}, {}, setup.configure());
        QVERIFY(start(rig));
        advance(rig, 60000);
        QElapsedTimer wall;
        wall.start();
        // No virtual time passes: the result cannot come from a watchdog or a time-out.
        const auto path =
            waitTask(rig.service->stopRecordingAndWait(std::chrono::seconds(120)));
        const qint64 tookMs = wall.elapsed();
        QCOMPARE(path, std::optional<QString>(audioFile(rig, ".ogg")));
        QVERIFY2(tookMs < 3000, qPrintable(QString::number(tookMs)));
        rig.settle();
        QVERIFY(qAbs(rig.row(kMessage)->durationSeconds - 60) <= 1);
        QCOMPARE(setup.handoff.calls.size(), 1);
        QCOMPARE(rig.finalizedCount, 1);
    }

    void stopAndWaitDiscardsAShortRecordingAndSendsNothingOnCancel_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("shouldUpload");
        QTest::newRow("3 s") << 3 << true;
        QTest::newRow("cancel") << 20 << false;
    }
    void stopAndWaitDiscardsAShortRecordingAndSendsNothingOnCancel() {
        QFETCH(int, seconds);
        QFETCH(bool, shouldUpload);
        Setup setup;
        RecordingRig rig(varyingSignal(seconds + 5), {}, {}, setup.configure());
        QVERIFY(start(rig));
        advance(rig, seconds * 1000);
        const auto path = waitTask(
            rig.service->stopRecordingAndWait(std::chrono::seconds(12), shouldUpload));
        rig.settle();
        QVERIFY(setup.handoff.calls.isEmpty());
        QVERIFY(!rig.row(kMessage).has_value());
        QVERIFY(!rig.service->isRecording());
        QVERIFY(!rig.source->isRecording());
        // A cancelled recording keeps its file on this device; a too-short one keeps nothing.
        QCOMPARE(path.has_value(), !shouldUpload);
        QCOMPARE(QFile::exists(audioFile(rig, ".ogg")), !shouldUpload);
        QVERIFY(!QFile::exists(audioFile(rig, ".pcm")));
    }

    void aWaitDuringARunningStopTakesThatStopsResult() {
        Setup setup;
        RecordingRig rig(varyingSignal(15), {}, {}, setup.configure());
        QVERIFY(start(rig));
        advance(rig, 12000);
        auto first = rig.service->stopRecording();
        const auto waited =
            waitTask(rig.service->stopRecordingAndWait(std::chrono::seconds(60)));
        const auto stopped = waitTask(std::move(first));
        rig.settle();
        QVERIFY(stopped);
        QCOMPARE(waited, stopped);
        QCOMPARE(rig.finalizedCount, 1);
        QCOMPARE(setup.handoff.calls.size(), 1);
    }

    void theHostCallsAreHarmless() {
        RecordingRig rig(varyingSignal(1));
        waitTask(rig.service->configureAudioSession());
        waitTask(rig.service->deactivateAudioSession());
        QVERIFY(waitTask(rig.service->requestMicrophonePermission()));
        QCOMPARE(rig.service->micPermission(), MeetingRecordingService::MicPermission::Granted);
        // Nothing to stop: no event, no result.
        QVERIFY(!waitTask(rig.service->stopRecordingAndWait(std::chrono::seconds(1))));
        QCOMPARE(rig.finalizedCount, 0);
    }

private:
    db::DbServices m_dbServices;
};

QTEST_GUILESS_MAIN(TestRecordingStop)
#include "test_recording_stop.moc"
