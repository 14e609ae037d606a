// The recording service fed from memory in virtual time: files and segments, the clock, pause
// and resume, the host's statuses, the waiting start, and a disk that fails.
#include "recording_rig.h"
#include "support/real_work.h"
#include "support/wait_for.h"

#include "core/logger.h"

#include <QFileInfo>
#include <QTest>

#include <cerrno>
#include <unistd.h>

using namespace mavunt;
using namespace mavunt::testing;
using recording::FileAudioSource;
using recording::RecordingLimits;

namespace {

// The meeting id selects the audio folder through audioDir(). The message id is both the key of
// the row and the start of every file name the tests look for.
const QString kMeeting = QStringLiteral("meeting-1");
const QString kMessage = QStringLiteral("0b7c9a52-6f3e-4d1a-9a57-3f1d2c4b5e6f");

// Waits for the start task to finish and reduces its status to a bool, for tests where the reason
// of a refusal does not matter. Tests that check the error call startRecording() themselves.
bool start(RecordingRig& rig, const QString& messageId = kMessage) {
    const core::Status started =
        waitTask(rig.service->startRecording(kMeeting, messageId, QStringLiteral("unused")));
    return started.ok();
}

} // namespace

// Each test builds its own RecordingRig over the shared m_dbServices and moves virtual time with
// advance(). Row and file writes land later than the call that causes them, so a test calls
// settle() before it reads them. Finishing a recording takes real time, which virtual time cannot
// hurry; that is why finalizedCount is polled with a QTRY macro where the test did not await the
// stop itself.
class TestRecordingService : public QObject {
    Q_OBJECT

private slots:
    void recordsEveryProcessedSampleIntoSegmentsAndPart_data() {
        QTest::addColumn<QList<int>>("sizes");
        QTest::newRow("even buffers") << QList<int>{4800};
        // Odd sizes put buffer boundaries at odd positions, so a writer that relied on even
        // buffers would show up in the byte comparisons below.
        QTest::newRow("odd buffers") << QList<int>{1023, 7, 4097, 1, 2401};
    }
    void recordsEveryProcessedSampleIntoSegmentsAndPart() {
        QFETCH(QList<int>, sizes);
        // The signal is longer than the 95 s recorded below, so the source does not run dry before
        // the stop.
        const QByteArray pcm = varyingSignal(97.3);
        RecordingRig rig(m_dbServices, pcm, {.bufferSizes = sizes});
        QVERIFY(start(rig));
        const QString dir = rig.audioDir(kMeeting);
        const QString part = dir + QLatin1Char('/') + kMessage + QStringLiteral(".pcm.part");
        rig.settle();
        // Killed right now, recovery would still find the recording by its part.
        QCOMPARE(rig.row(kMessage)->pcmTempPath, part);
        QCOMPARE(rig.row(kMessage)->state, QStringLiteral("sent"));
        QCOMPARE(rig.row(kMessage)->type, QStringLiteral("MT_AUDIO"));

        // Checkpoints fall at 30, 60 and 90 s, so 95 s leave three segments and about 5 s of audio
        // in a fresh part.
        advance(rig, 95000);
        rig.settle();
        const QStringList segments{dir + QLatin1Char('/') + kMessage + QStringLiteral("_seg0.pcm"),
                                   dir + QLatin1Char('/') + kMessage + QStringLiteral("_seg1.pcm"),
                                   dir + QLatin1Char('/') + kMessage + QStringLiteral("_seg2.pcm")};
        QCOMPARE(jsonList(rig.row(kMessage)->pcmTempPath), segments);
        QVERIFY(QFile::exists(part));
        // A segment must hold whole two-byte samples even when the buffers were odd, or everything
        // joined after it would be shifted by one byte.
        QCOMPARE(readAll(segments[0]).size() % 2, 0);
        // On disk and in the queue together: exactly what the source gave, processed.
        const QByteArray fed = processedReference(pcm.left(rig.source->fedBytes()), sizes);
        const QByteArray onDisk = rig.recordedBytes(segments, part);
        // The sizes must add up exactly: audio still queued is not on disk yet, and processing
        // does not change the length. The next check compares just the part of the reference that
        // has reached the disk.
        QCOMPARE(onDisk.size() + rig.service->queuedBytes(), fed.size());
        QVERIFY(onDisk == fed.left(onDisk.size()));
        QCOMPARE(rig.service->elapsedSeconds(), 95);

        QVERIFY(waitTask(rig.service->stopRecording()).filePath);
        rig.settle();
        // An empty pcmTempPath is what tells a later recovery that nothing of this recording is
        // left to rebuild.
        QVERIFY(rig.row(kMessage)->pcmTempPath.isEmpty());
        QVERIFY(!QFile::exists(part));
        // The stop has to write out the queue and join the three segments and the part in order; a
        // lost, doubled or swapped piece breaks this comparison.
        QCOMPARE(rig.convertedPcm(), processedReference(pcm.left(rig.source->fedBytes()), sizes));
        QCOMPARE(rig.row(kMessage)->durationSeconds, 95);
        QCOMPARE(rig.finalizedCount, 1);
        QVERIFY(!rig.service->isRecording());
        QVERIFY(!rig.service->currentMessageId().has_value());
    }

    void pauseHoldsTheClockWhileCheckpointsGoOn() {
        const QByteArray pcm = varyingSignal(60);
        RecordingRig rig(m_dbServices, pcm);
        QVERIFY(start(rig));
        advance(rig, 40000);
        QCOMPARE(rig.service->elapsedSeconds(), 40);
        rig.service->pauseRecording();
        QVERIFY(rig.service->isPaused());
        QVERIFY(!rig.service->isRecording());
        const qint64 fedAtPause = rig.source->fedBytes();
        // Nothing waits in memory during a pause.
        QCOMPARE(rig.service->queuedBytes(), 0);

        advance(rig, 300000);
        QCOMPARE(rig.service->elapsedSeconds(), 40);
        QCOMPARE(rig.source->fedBytes(), fedAtPause);
        // Cut at 30 s, then every 30 s of the pause (empty ones included).
        QCOMPARE(rig.service->segmentPaths().size(), 11);
        // A plain stop does not end a paused recording.
        QVERIFY(!waitTask(rig.service->stopRecording()).filePath);

        rig.service->resumeRecording();
        QVERIFY(rig.service->isRecording());
        advance(rig, 1000);
        // The clock goes on from the 40 s it held at the pause; the 300 s of the pause are not
        // added.
        QCOMPARE(rig.service->elapsedSeconds(), 41);
        // The file takes audio from the resume on, without waiting for live transcription.
        QVERIFY(rig.source->fedBytes() > fedAtPause);
        QVERIFY(waitTask(rig.service->stopRecording()).filePath);
        rig.settle();
        // Processing depends on how the audio is cut into buffers, so the reference must use the
        // size the source delivers when the rig is given none.
        QCOMPARE(rig.convertedPcm(), processedReference(pcm.left(rig.source->fedBytes()), {4800}));
    }

    void theTwoHourLimit_data() {
        QTest::addColumn<bool>("withHandler");
        QTest::newRow("the room's handler") << true;
        QTest::newRow("no handler: the engine stops") << false;
    }
    void theTwoHourLimit() {
        QFETCH(bool, withHandler);
        RecordingLimits limits;
        // A checkpoint interval of 24 hours keeps segment cuts out of a run of two virtual hours,
        // so the limit is tested alone.
        limits.checkpointIntervalMs = 24 * 3600 * 1000;
        RecordingRig rig(m_dbServices, varyingSignal(6), {}, limits);
        int timeouts = 0;
        QObject room;
        if (withHandler) {
            // A handler that returns true takes over the end of the recording: the engine then
            // leaves it open, as the checks after the limit show.
            rig.service->setRecordingTimeoutHandler(&room, [&timeouts] {
                ++timeouts;
                return true;
            });
        }
        QVERIFY(start(rig));
        QCOMPARE(rig.service->maxRecordingSeconds(), 7200);
        // 7139 s leave 61 s, one more than the last minute. The next second brings 7140 and a
        // remainder of 60, which already counts as the last minute; 59 more reach 7199, still one
        // short of the limit.
        advance(rig, 7139000, 60000);
        QVERIFY(!rig.service->isLastMinute());
        advance(rig, 1000);
        QVERIFY(rig.service->isLastMinute());
        QCOMPARE(rig.service->remainingTime(), std::chrono::seconds(60));
        advance(rig, 59000);
        QVERIFY(rig.service->isLastMinute());
        QCOMPARE(timeouts, 0);
        advance(rig, 1000);
        // Lets whatever the limit has queued on the event loop run before the count is read.
        QCoreApplication::processEvents();
        if (withHandler) {
            QCOMPARE(timeouts, 1);
            QVERIFY(!rig.service->isLastMinute());
            QCOMPARE(rig.service->remainingTime(), std::chrono::seconds(0));
            // Five more seconds must neither call the handler again nor move the clock past the
            // limit. A stopped recording would show 0 here, so 7200 also proves that it is still
            // open.
            advance(rig, 5000);
            QCOMPARE(timeouts, 1);
            QCOMPARE(rig.service->elapsedSeconds(), 7200);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(rig.finalizedCount, 1, kRealWorkWaitMs);
            rig.settle();
            // The message is as long as its audio: the source held only 6 s of it.
            QCOMPARE(rig.row(kMessage)->durationSeconds, 6);
        }
    }

    // A shorter limit (a run that must reach it) ends the recording there; asked above two hours,
    // it stays at two hours.
    void aShorterLimitEndsTheRecordingThere() {
        RecordingLimits limits;
        limits.checkpointIntervalMs = 24 * 3600 * 1000;
        RecordingRig rig(m_dbServices, varyingSignal(6), {}, limits);
        int timeouts = 0;
        QObject room;
        rig.service->setRecordingTimeoutHandler(&room, [&timeouts] {
            ++timeouts;
            return true;
        });
        rig.service->setMaximumRecordingSeconds(99999);
        // The later call replaces the earlier one, so the recording below runs with 30 s and not
        // with the capped value.
        rig.service->setMaximumRecordingSeconds(30);
        QVERIFY(start(rig));
        QCOMPARE(rig.service->maxRecordingSeconds(), 30);
        advance(rig, 29000);
        QCoreApplication::processEvents();
        QCOMPARE(timeouts, 0);
        advance(rig, 1000);
        QCoreApplication::processEvents();
        QCOMPARE(timeouts, 1);
        // The handler returned true, so the recording is still open at its limit and the test has
        // to stop it.
        QVERIFY(waitTask(rig.service->stopRecording()).filePath);
        rig.settle();
        // The 30 s would still be in force otherwise; asking for 99999 raises the limit again, but
        // no higher than 7200.
        rig.service->setMaximumRecordingSeconds(99999);
        QVERIFY(start(rig, QStringLiteral("a-second-recording")));
        QCOMPARE(rig.service->maxRecordingSeconds(), 7200);
    }

    void aFailingDiskLosesNoAudio_data() {
        QTest::addColumn<bool>("shortWrites");
        QTest::addColumn<int>("downMs");
        QTest::addColumn<bool>("recovers");
        QTest::newRow("refused for 3 s") << false << 3000 << true;
        QTest::newRow("half-written for 3 s") << true << 3000 << true;
        QTest::newRow("never comes back") << false << 0 << false;
    }
    void aFailingDiskLosesNoAudio() {
        QFETCH(bool, shortWrites);
        QFETCH(int, downMs);
        QFETCH(bool, recovers);
        const QByteArray pcm = varyingSignal(20);
        RecordingLimits limits;
        // With 1000 allowed failures a 3 s outage stays below the limit and the service keeps
        // trying; with 5 it gives up and ends the recording itself.
        limits.maxAppendFailures = recovers ? 1000 : 5;
        RecordingRig rig(m_dbServices, pcm, {}, limits);
        QVERIFY(start(rig));
        // Long enough to be kept when the disk never comes back.
        advance(rig, 6000);
        bool down = true;
        bool half = false;
        // Stands in for the write to disk and is installed after 6 s of normal writing. It
        // captures down by reference, so the test brings the disk back by changing that variable.
        rig.service->setWriteFn([&](int fd, const char* data, qint64 length) -> qint64 {
            if (!down)
                return qint64(::write(fd, data, size_t(length)));
            // The flag flips on each call, so short writes and errors alternate: of 4800 bytes the
            // first call takes 2400, the next fails, the one after takes half again. The service
            // must then go on from the first unwritten byte; starting over would repeat audio.
            // Without shortWrites the flag is not touched and every call fails.
            if (shortWrites && (half = !half))
                return qint64(::write(fd, data, size_t(length / 2)));
            // Reports the failure as write() does, with -1 and the cause in errno.
            errno = EIO;
            return -1;
        });
        if (!recovers) {
            advance(rig, 3000, 100);
            // Nobody calls stop here: the service ends the recording after too many failed
            // appends, and its conversion needs real time.
            QTRY_COMPARE_WITH_TIMEOUT(rig.finalizedCount, 1, kRealWorkWaitMs);
            rig.settle();
            QVERIFY(!rig.service->isRecording());
            // What reached the disk before it failed is kept, in order, in the recording.
            const QByteArray onDisk = rig.convertedPcm();
            // 6 s are 576000 bytes. The 20000 taken off, about 0.2 s, allow for audio that was
            // still queued when the disk failed.
            QVERIFY(onDisk.size() >= 6 * 96000 - 20000);
            QVERIFY(onDisk == processedReference(pcm, {4800}).left(onDisk.size()));
            return;
        }
        advance(rig, downMs, 100);
        QVERIFY(rig.service->stats().failedAppends > 0);
        // The memory guard found the queue over a second of audio and dropped none of it.
        QVERIFY(rig.service->stats().queueHighWaterBytes > recording::kMemoryGuardBytes);
        down = false;
        // Gives the queue time to drain. With the outage this makes 14 s of the 20 s signal, so
        // the source is still delivering at the stop.
        advance(rig, 5000, 100);
        QVERIFY(rig.service->queuedBytes() < recording::kMemoryGuardBytes);
        QVERIFY(waitTask(rig.service->stopRecording()).filePath);
        rig.settle();
        // An exact comparison catches both bytes dropped during the outage and bytes written twice
        // after a short write.
        QCOMPARE(rig.convertedPcm(), processedReference(pcm.left(rig.source->fedBytes()), {4800}));
    }

    void aFullPartStopsTheRecording() {
        const QByteArray pcm = varyingSignal(10);
        RecordingLimits limits;
        // Room for 6 s. The part reaches that before the first checkpoint at 30 s could cut it and
        // start a new one.
        limits.maxPartBytes = 6 * recording::kBytesPerSecond;
        RecordingRig rig(m_dbServices, pcm, {}, limits);
        QVERIFY(start(rig));
        core::LogCapture log;
        advance(rig, 8000, 100);
        QTRY_COMPARE_WITH_TIMEOUT(rig.finalizedCount, 1, kRealWorkWaitMs);
        rig.settle();
        QVERIFY(log.contains(QStringLiteral("[PCM] ⚠️ Maximum file size reached")));
        const QByteArray onDisk = rig.convertedPcm();
        // The part may run over its limit by less than a second, since audio already taken from
        // the source is still written.
        QVERIFY(onDisk.size() < limits.maxPartBytes + recording::kBytesPerSecond);
        // The reference is not shortened here: all that the source gave before the stop must be in
        // the recording, including what lies past the limit.
        QCOMPARE(onDisk, processedReference(pcm.left(rig.source->fedBytes()), {4800}));
    }

    void hostStatuses_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("elapsed");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<int>("stops");
        QTest::addColumn<int>("duration");
        // Steps: "<status>:<meeting>:<elapsed>", "resume", "wait:<ms>"; the recording has run
        // 10 s of meeting-1 when they begin.
        QTest::newRow("Recording with a smaller elapsed keeps the larger")
            << QStringList{"Recording:meeting-1:3"} << 10 << false << true << 0 << 0;
        // A pause takes 4 although the service has counted 10, whereas the Recording status above
        // keeps the larger of the two values.
        QTest::newRow("Paused with a smaller elapsed takes the host's")
            << QStringList{"Paused:meeting-1:4"} << 4 << true << false << 0 << 0;
        QTest::newRow("no meeting counts as this one")
            << QStringList{"Paused::4"} << 4 << true << false << 0 << 0;
        QTest::newRow("another meeting is ignored")
            << QStringList{"Paused:meeting-2:4"} << 10 << false << true << 0 << 0;
        // The pause sets 4, and the 299 ms after the resume do not complete another second. The
        // second Paused falls inside the window, so its 6 is dropped and the recording goes on.
        QTest::newRow("a repeat within 300 ms is ignored")
            << QStringList{"Paused:meeting-1:4", "resume", "wait:299", "Paused:meeting-1:6"} << 4
            << false << true << 0 << 0;
        QTest::newRow("a repeat after 300 ms is applied")
            << QStringList{"Paused:meeting-1:4", "resume", "wait:300", "Paused:meeting-1:6"} << 6
            << true << false << 0 << 0;
        // Recording follows Paused at once and is still applied, so the 300 ms window concerns a
        // repeat of the same status. The larger of 4 and 12 is taken, and one more second makes
        // 13.
        QTest::newRow("Recording after Paused resumes from the larger value")
            << QStringList{"Paused:meeting-1:4", "Recording:meeting-1:12", "wait:1000"} << 13
            << false << true << 0 << 0;
        // The Idle that follows a RequestStop must not stop a second time or replace the 8 with
        // its own 0. The elapsed column is 0 because the clock is reset after a stop.
        QTest::newRow("RequestStop then Idle: one stop with the RequestStop value")
            << QStringList{"RequestStop:meeting-1:8", "Idle:meeting-1:0"} << 0 << false << false
            << 1 << 8;
        // The host's 99 is not used for an Idle; the duration is the 10 s that the service
        // counted.
        QTest::newRow("Idle alone stops with the service's value")
            << QStringList{"Idle:meeting-1:99"} << 0 << false << false << 1 << 10;
        QTest::newRow("Error stops with the host's value")
            << QStringList{"Error:meeting-1:7"} << 0 << false << false << 1 << 7;
        QTest::newRow("a stop from a paused recording")
            << QStringList{"Paused:meeting-1:4", "RequestStop:meeting-1:5"} << 0 << false << false
            << 1 << 5;
        QTest::newRow("an unknown status is ignored")
            << QStringList{"Sleeping:meeting-1:3"} << 10 << false << true << 0 << 0;
    }
    void hostStatuses() {
        QFETCH(QStringList, steps);
        QFETCH(int, elapsed);
        QFETCH(bool, paused);
        QFETCH(bool, recording);
        QFETCH(int, stops);
        QFETCH(int, duration);
        RecordingRig rig(m_dbServices, varyingSignal(30));
        QVERIFY(start(rig));
        advance(rig, 10000);
        for (const QString& step : steps) {
            // split() keeps empty parts, so "Paused::4" still gives three, with an empty meeting
            // id in the middle. The "resume" and "wait" steps have fewer, which is why they are
            // handled before parts[2] is read.
            const QStringList parts = step.split(QLatin1Char(':'));
            if (parts[0] == QStringLiteral("resume")) {
                rig.service->resumeRecording();
            } else if (parts[0] == QStringLiteral("wait")) {
                advance(rig, parts[1].toInt(), 100);
            } else {
                rig.service->handleNativeMethodCall(
                    QStringLiteral("updateStatus"),
                    {{QStringLiteral("status"), parts[0]},
                     {QStringLiteral("meetingId"), parts[1]},
                     {QStringLiteral("elapsedSeconds"), parts[2].toInt()}});
                QCoreApplication::processEvents();
            }
        }
        if (stops > 0)
            QTRY_COMPARE_WITH_TIMEOUT(rig.finalizedCount, stops, kRealWorkWaitMs);
        rig.settle();
        // A wrong second stop would come late, and the polling above ends at the first match. This
        // real wait gives it time to appear before the exact count is checked.
        QTest::qWait(50);
        QCOMPARE(rig.finalizedCount, stops);
        QCOMPARE(rig.service->elapsedSeconds(), elapsed);
        QCOMPARE(rig.service->isPaused(), paused);
        QCOMPARE(rig.service->isRecording(), recording);
        if (stops > 0)
            QCOMPARE(rig.row(kMessage)->durationSeconds, duration);
        // Other methods of the channel are ignored.
        rig.service->handleNativeMethodCall(QStringLiteral("other"), {});
    }

    void aStartWhileRecordingRunsOnce200msAfterTheStop() {
        RecordingRig rig(m_dbServices, varyingSignal(30));
        const QString second = QStringLiteral("message-2");
        const QString third = QStringLiteral("message-3");
        QVERIFY(start(rig));
        advance(rig, 5000);
        // Both tasks are kept and not awaited: a waiting start finishes only after virtual time
        // has moved on, which the test itself must do further down.
        auto startSecond = rig.service->startRecording(kMeeting, second, QStringLiteral("p2"));
        auto startThird = rig.service->startRecording(kMeeting, third, QStringLiteral("p3"));
        // The new start stops the running recording itself; the 200 ms are counted from when that
        // one is finished.
        QTRY_COMPARE_WITH_TIMEOUT(rig.finalizedCount, 1, kRealWorkWaitMs);
        QVERIFY(!rig.service->currentMessageId().has_value());
        advance(rig, 199, 199);
        QVERIFY(!rig.service->currentMessageId().has_value());
        advance(rig, 1, 1);
        // The last of the waiting starts wins; the one it replaced never runs. Each caller
        // learns what became of its start.
        QCOMPARE(rig.service->currentMessageId(), std::optional<QString>(third));
        QVERIFY(rig.service->isRecording());
        const core::Status replaced = waitTask(std::move(startSecond));
        QVERIFY(!replaced.ok());
        QCOMPARE(replaced.error().code, core::errc::kCancelled);
        QVERIFY(waitTask(std::move(startThird)).ok());
        rig.settle();
        QVERIFY(!rig.row(second).has_value());
        QVERIFY(rig.row(third).has_value());
        // The first recording was finished into its Ogg file.
        QVERIFY(rig.row(kMessage)->pcmTempPath.isEmpty());
        QVERIFY(rig.row(kMessage)->filePath.endsWith(QStringLiteral(".ogg")));

        advance(rig, 6000);
        QVERIFY(waitTask(rig.service->stopRecording()).filePath);
        // Well over 200 ms, so a waiting start that had wrongly been kept would run now and be
        // seen by the checks below.
        advance(rig, 1000);
        QCOMPARE(rig.finalizedCount, 2);
        QVERIFY(!rig.service->isRecording());
    }

    // The database refuses the recording's row: the start fails and says so, and nothing of it
    // is kept or shown (no part file, no row, the microphone released), also for a start that
    // waited for a running recording, whose caller learns it when the start runs. Once the
    // database takes the row, the same start records.
    void aStartWhoseRowIsRefusedKeepsNothing_data() {
        QTest::addColumn<bool>("waiting");
        QTest::newRow("at once") << false;
        QTest::newRow("after a running recording") << true;
    }
    void aStartWhoseRowIsRefusedKeepsNothing() {
        QFETCH(bool, waiting);
        RecordingRig rig(m_dbServices, varyingSignal(30));
        const QString refused = QStringLiteral("message-refused");
        auto writer = m_dbServices.realm->openReader();
        QVERIFY(writer);
        // The trigger aborts the insert of this one id, so the recording that runs first in the
        // waiting case still gets its row. The connection stays open because the trigger is
        // dropped through it later.
        QVERIFY((*writer)
                    ->exec(QStringLiteral(R"(CREATE TRIGGER "refuse_row" BEFORE INSERT ON )"
                                          R"("RMeetingMessage" WHEN NEW."id" = '%1' )"
                                          R"(BEGIN SELECT RAISE(ABORT, 'refused'); END)")
                               .arg(refused))
                    .ok());
        if (waiting) {
            QVERIFY(start(rig));
            advance(rig, 6000);
        }
        core::LogCapture log;
        // Not awaited yet, since in the waiting case the start cannot finish before the 200 ms
        // have been advanced.
        auto starting = rig.service->startRecording(kMeeting, refused, QStringLiteral("p"));
        if (waiting) {
            QTRY_COMPARE_WITH_TIMEOUT(rig.finalizedCount, 1, kRealWorkWaitMs);
            advance(rig, 200, 200);
        }
        const core::Status started = waitTask(std::move(starting));
        QVERIFY(!started.ok());
        QVERIFY2(started.error().message.contains(QStringLiteral("cannot be stored")),
                 qPrintable(started.error().toString()));
        QVERIFY(!rig.service->isRecording());
        QVERIFY(!rig.service->currentMessageId().has_value());
        QVERIFY(!rig.source->isRecording());
        QVERIFY(!QFileInfo::exists(rig.audioDir(kMeeting) + QLatin1Char('/') + refused +
                                   QStringLiteral(".pcm.part")));
        QVERIFY(!rig.row(refused).has_value());
        if (waiting)
            QVERIFY(log.contains(QStringLiteral("The waiting start of ") + refused));

        QVERIFY((*writer)->exec(QStringLiteral(R"(DROP TRIGGER "refuse_row")")).ok());
        // The same id is used again on purpose: a leftover from the refused start would get in the
        // way here.
        QVERIFY(start(rig, refused));
        QVERIFY(rig.service->isRecording());
        QVERIFY(rig.row(refused).has_value());
        waitTask(rig.service->onClose());
    }

    void queriesAndUploadedIds() {
        RecordingRig rig(m_dbServices, varyingSignal(10));
        auto row = [](const QString& id, const QString& state, const QString& storagePath) {
            db::RMeetingMessage message(id, core::Instant::now());
            message.type = QStringLiteral("MT_AUDIO");
            message.state = state;
            message.storagePath = storagePath;
            return message;
        };
        // The rows are written once the rig has opened its database and before init(), so the
        // service finds them when it starts.
        QVERIFY(waitTask(m_dbServices.realmUtils.write([&](db::WriteTxn& txn) {
                    txn.addOrUpdate(row(QStringLiteral("up"), QStringLiteral("sent"),
                                        QStringLiteral("prod/meeting/m/up.ogg")));
                    txn.addOrUpdate(row(QStringLiteral("fresh"), QStringLiteral("sent"), {}));
                    txn.addOrUpdate(row(QStringLiteral("failed"), QStringLiteral("failed"),
                                        QStringLiteral("prod/meeting/m/f.ogg")));
                })).ok());
        QCOMPARE(waitTask(rig.service->init()), rig.service.get());
        QVERIFY(rig.service->isUploaded(QStringLiteral("up")));
        // A row that was never uploaded starts as "sent" too; it must still be uploaded.
        QVERIFY(!rig.service->isUploaded(QStringLiteral("fresh")));
        // A storage path alone is not enough: an id counts as uploaded when its row has a path and
        // its state is "sent" as well.
        QVERIFY(!rig.service->isUploaded(QStringLiteral("failed")));

        QVERIFY(rig.service->canStartRecordingInMeeting(QStringLiteral("any")));
        QVERIFY(!rig.service->isUploadingInMeeting(kMeeting));
        // Ids become file names: one that could leave the folder is refused, nothing changes.
        const core::Status refused =
            waitTask(rig.service->startRecording(QStringLiteral("../x"), kMessage, QString()));
        QVERIFY(!refused.ok());
        QVERIFY(!waitTask(rig.service->startRecording(kMeeting, QStringLiteral("a/b"), QString()))
                     .ok());
        QVERIFY(!rig.service->isRecording());
        QVERIFY(!rig.service->currentMeetingId().has_value());

        QVERIFY(start(rig));
        QVERIFY(rig.service->hasActiveRecording());
        // While recording, the same meeting may start again but another may not. A pause lifts
        // that restriction.
        QVERIFY(rig.service->canStartRecordingInMeeting(kMeeting));
        QVERIFY(!rig.service->canStartRecordingInMeeting(QStringLiteral("other")));
        rig.service->pauseRecording();
        QVERIFY(rig.service->canStartRecordingInMeeting(QStringLiteral("other")));
        // Unlike stopRecording(), closing the service also ends a paused recording, and it is
        // finalized once.
        waitTask(rig.service->onClose());
        QVERIFY(!rig.service->isPaused());
        QCOMPARE(rig.finalizedCount, 1);
    }

    // A microphone that stalls after it has been heard is restarted (a device that never
    // speaks ends the recording instead: see the stop's tests).
    void aSilentMicrophoneIsRestartedOnce() {
        RecordingRig rig(m_dbServices, varyingSignal(20));
        QVERIFY(start(rig));
        advance(rig, 2000, 100);
        rig.service->pauseRecording();
        // The source goes silent during the pause, after 2 s of audio, so the service has already
        // heard it and the silence counts as a stall once recording resumes.
        rig.source->setSilent(true);
        rig.service->resumeRecording();
        advance(rig, 3000, 100);
        QCOMPARE(rig.service->stats().micRestarts, 1);
        rig.source->setSilent(false);
        advance(rig, 6000, 100);
        QCOMPARE(rig.service->stats().micRestarts, 1);
        QVERIFY(rig.service->stats().writtenBytes > 0);
    }

    // A microphone that goes quiet in the middle of a recording is told once per stall (the
    // recording goes on), restarted at most three times, and looked after again once it speaks.
    void aMicrophoneThatGoesQuietIsToldAndRestartedAFewTimes() {
        RecordingRig rig(m_dbServices, varyingSignal(60));
        QList<recording::MicrophoneFault> faults;
        QObject::connect(rig.service.get(),
                         &recording::MeetingRecordingService::microphoneUnavailable,
                         [&faults](recording::MicrophoneFault f) { faults.append(f); });
        QVERIFY(start(rig));
        advance(rig, 5000, 100);
        QVERIFY(faults.isEmpty());
        rig.source->setSilent(true);
        // Told within the fifth silent second.
        advance(rig, 4500, 100);
        QCOMPARE(faults, QList<recording::MicrophoneFault>{recording::MicrophoneFault::stalled});
        // The silence now lasts 34.5 s: still a single report, and the restarts end at their
        // maximum.
        advance(rig, 30000, 100);
        QCOMPARE(faults.size(), 1);
        QCOMPARE(rig.service->stats().micRestarts, recording::kMaxMicRestarts);
        QVERIFY(rig.service->isRecording());

        rig.source->setSilent(false);
        // Two seconds of sound end the stall and renew both the report and the allowance of
        // restarts.
        advance(rig, 2000, 100);
        const qint64 written = rig.service->stats().writtenBytes;
        rig.source->setSilent(true);
        advance(rig, 5000, 100);
        QCOMPARE(faults.size(), 2);
        // The counter runs over the whole recording and is not reset, so the first restart of the
        // second stall comes on top of the earlier maximum.
        QCOMPARE(rig.service->stats().micRestarts, recording::kMaxMicRestarts + 1);
        // About 7 s were audible, 5 before the first stall and 2 after it. More than 5 s written
        // proves that audio from after the stall reached the file.
        QVERIFY(written > 5 * recording::kBytesPerSecond);
    }

    void withoutPermissionTheRecordingKeepsItsState() {
        RecordingRig rig(m_dbServices, varyingSignal(5), {.permission = false});
        // Opened before the start, so that a message logged by the start itself is caught too.
        core::LogCapture log;
        QVERIFY(start(rig));
        advance(rig, 4000);
        QVERIFY(rig.service->isRecording());
        // A missing permission does not fail the start: the clock runs as usual and there is
        // simply no audio to write.
        QCOMPARE(rig.service->elapsedSeconds(), 4);
        QCOMPARE(rig.service->stats().writtenBytes, 0);
        QVERIFY(log.contains(QStringLiteral("No microphone permission")));
    }

private:
    // The database part of the composition root (the rigs open their databases into it).
    db::DbServices m_dbServices;
};

// Supplies the QCoreApplication that processEvents() and the polling waits rely on, without
// needing a display.
QTEST_GUILESS_MAIN(TestRecordingService)
#include "test_recording_service.moc"
