// The end of a recording in virtual time with real FFmpeg: finalisation of the segments, the
// too-short rule, conversion, the hand-off port, and the stop-and-wait of the screens.
#include "recording_rig.h"
#include "support/wait_for.h"

#include "core/error_code.h"
#include "core/logger.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <array>

#include <sys/stat.h>

using namespace mavunt;
using namespace mavunt::testing;
using recording::MeetingRecordingService;
using recording::MicrophoneFault;
using recording::StopResult;

namespace {

// The meeting's id also names the folder of its audio files, so the tests find what the service
// wrote through audioDir(kMeeting).
const QString kMeeting = QStringLiteral("meeting-1");
// On the heap, as the program's ids are, so that a reference the stop loses shows under the
// address sanitizer (a literal's static text is never freed).
const QString kMessage = QString::fromLatin1("5e0c6f1a-2b3d-4c5e-8f90-a1b2c3d4e5f6");

// Waits until the start has finished and reduces its status to yes or no. A test that needs the
// error code of a refused start has to call startRecording itself.
bool start(RecordingRig& rig) {
    return waitTask(rig.service->startRecording(kMeeting, kMessage, QStringLiteral("unused"))).ok();
}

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
    // With false, the port still notes the call and then fails with kUploadFailed. That gives a
    // recording which has a file but was not sent.
    bool answer = true;
    // Runs at each call, before it answers.
    std::function<void()> onCall;

    // The lambda holds a pointer to this Handoff, so the Handoff must outlive the service that
    // keeps the port. The body never awaits anything, so once it runs it goes through to its
    // answer without a break.
    recording::UploadAndSend port() {
        return [this](QString meetingId, models::JMeetingMessage message, QString messageId,
                      QString path) -> QCoro::Task<core::Status> {
            if (onCall)
                onCall();
            // The call is noted before the answer is chosen, so a refused hand-over counts in
            // calls as well. The length and the visibility are taken from the message itself,
            // which lets a test compare what would be sent with what the row says.
            calls.append({meetingId, messageId, path, int(message.durationSeconds()),
                          message.visibilityType() == PMeetingMessage_EVisibilityType_EVT_SHARED
                              ? QStringLiteral("EVT_SHARED")
                              : QStringLiteral("other")});
            if (!answer)
                co_return core::Status::failure(core::errc::kUploadFailed);
            co_return core::Status();
        };
    }
};

// Ties a Handoff to the dependencies of a rig. configure() captures this, so a Setup is declared
// before its rig in each test: locals are destroyed in reverse order, and the service is then gone
// before the port it calls.
struct Setup {
    Handoff handoff;
    RecordingRig::Configure configure() {
        return [this](MeetingRecordingService::Dependencies& deps) {
            deps.uploadAndSend = handoff.port();
        };
    }
};

// Each file of the recording is the message id plus a suffix in the meeting's folder: ".ogg" for
// the converted file, ".pcm.part" for the one being written, "_seg0.pcm" for the first segment.
QString audioFile(RecordingRig& rig, const QString& extension) {
    return rig.audioDir(kMeeting) + QLatin1Char('/') + kMessage + extension;
}

// The mask drops the file type and keeps the permission bits: a regular file with st_mode 0100600
// gives 0600. A path that cannot be read gives -1, which equals no mode, so a missing file fails
// the comparison instead of passing it.
int fileMode(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0
               ? static_cast<int>(info.st_mode & 07777)
               : -1;
}

// The file is closed before it is made executable and run. Closing writes out the buffered text,
// and Linux refuses to execute a file that is still open for writing.
bool writeScript(const QString& path, const QByteArray& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// Each test builds its own objects and moves the virtual clock by hand; only the database services
// and the two ids are shared between tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once for each row. Most tests call settle() after the stop,
// before they look at the row, the files and the hand-over.
class TestRecordingStop : public QObject {
    Q_OBJECT

private slots:
    void a75SecondRecordingIsMergedInOrderConvertedAndHandedOverOnce() {
        Setup setup;
        // The signal varies over its whole length, so segments joined in the wrong order, twice or
        // not at all would give other bytes than the reference.
        const QByteArray pcm = varyingSignal(75);
        RecordingRig rig(m_dbServices, pcm, {}, {}, setup.configure());
        QList<std::optional<QString>> events;
        connect(rig.service.get(), &MeetingRecordingService::finalized,
                [&events](const std::optional<QString>& path) { events.append(path); });
        QVERIFY(start(rig));
        advance(rig, 75000);
        rig.settle();
        // While the recording runs, the row lists its finished segments as JSON. Two entries at 75
        // s show that two checkpoints have been made, so the stop really has something to merge.
        QCOMPARE(jsonList(rig.row(kMessage)->pcmTempPath).size(), 2);

        const auto path = waitTask(rig.service->stopRecording()).filePath;
        rig.settle();
        QCOMPARE(path, std::optional<QString>(audioFile(rig, ".ogg")));
        // One event, carrying the same path as the return value: listeners of the signal and the
        // caller of the stop must not learn different things.
        QCOMPARE(events, QList<std::optional<QString>>{path});
        // Segments 0 and 1 from the checkpoints, 2 from the stop's, 3 the empty rest: joined in
        // number order, they are exactly the audio fed in.
        QCOMPARE(rig.spy->inputs.size(), 1);
        // The reference is cut to the bytes the source really fed, since the stop can come before
        // the whole signal has been handed over.
        QVERIFY(rig.spy->inputs.first() ==
                processedReference(pcm.left(rig.source->fedBytes()), {4800}));
        for (int n = 0; n <= 3; ++n)
            QVERIFY(!QFile::exists(audioFile(rig, QStringLiteral("_seg%1.pcm").arg(n))));
        QVERIFY(!QFile::exists(audioFile(rig, ".pcm.part")));
        QVERIFY(!QFile::exists(audioFile(rig, ".pcm")));
        const auto row = rig.row(kMessage);
        // The row must let go of the temporary files in the same stop that deletes them. A path
        // left in pcmTempPath or pcmPath would point at a file that no longer exists.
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

    // Also: what was said is the owner's alone, whatever umask the program was started with.
    void a20SecondRecordingRenamesItsPart() {
        // With umask 022 a file created with the usual 0666 would come out as 0644 and a folder
        // with 0777 as 0755. The modes 0600 and 0700 below can therefore only come from the
        // program itself.
        const mode_t umaskBefore = ::umask(022);
        // The umask belongs to the whole process, and a failing QVERIFY returns from the test at
        // once. The guard puts the old value back on that way out too, so later tests are not
        // affected.
        const auto restoreUmask = qScopeGuard([umaskBefore] { ::umask(umaskBefore); });
        Setup setup;
        const QByteArray pcm = varyingSignal(20);
        RecordingRig rig(m_dbServices, pcm, {}, {}, setup.configure());
        core::LogCapture log;
        QVERIFY(start(rig));
        advance(rig, 20000);
        // Checked while the recording is still running: the audio must be private from the time it
        // is written, not only once the final file exists.
        QCOMPARE(fileMode(rig.audioDir(kMeeting)), 0700);
        QCOMPARE(fileMode(audioFile(rig, ".pcm.part")), 0600);
        const auto path = waitTask(rig.service->stopRecording()).filePath;
        rig.settle();
        QVERIFY(path);
        QCOMPARE(fileMode(*path), 0600);
        // The result alone would not show which way the stop took. The log does: the part file was
        // renamed, and the merge of segments did not run.
        QVERIFY(log.contains(QStringLiteral("[PCM Finalize] Renamed")));
        QVERIFY(!log.contains(QStringLiteral("[MERGE-SORT]")));
        QVERIFY(!log.contains(QStringLiteral("[Critical]")));
        // value(0) gives an empty array if nothing was converted, so the test fails on the
        // comparison instead of reading past the end of the list.
        QVERIFY(rig.spy->inputs.value(0) ==
                processedReference(pcm.left(rig.source->fedBytes()), {4800}));
        QCOMPARE(setup.handoff.calls.size(), 1);
        QCOMPARE(rig.row(kMessage)->durationSeconds, 20);
    }

    // A device that hands over more (or less) than the wall clock's worth of audio: the message
    // says as long as its file plays, as the player shows it, not as long as the timer ran.
    void theAudioDecidesTheLength_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("andWait");
        QTest::newRow("a backlog, stopped") << 1.25 << false;
        QTest::newRow("a backlog, stopped by the room") << 1.25 << true;
        QTest::newRow("dropped buffers, stopped by the room") << 0.8 << true;
    }
    // Runs the timer for 20 s while the source delivers audio faster or slower than that. At 1.25
    // the file holds 25 s, at 0.8 it holds 16 s; the 40 s signal is long enough for both. The stop
    // goes through either entry point, and both must report the audio's length.
    void theAudioDecidesTheLength() {
        QFETCH(double, speed);
        QFETCH(bool, andWait);
        Setup setup;
        recording::FileAudioSource::Options options;
        options.speed = speed;
        RecordingRig rig(m_dbServices, varyingSignal(40), options, {}, setup.configure());
        QVERIFY(start(rig));
        advance(rig, 20000);
        // The timer still says 20, so a stop that used it would be caught by the comparisons
        // below.
        QCOMPARE(rig.service->elapsedSeconds(), 20);
        if (andWait)
            QVERIFY(
                waitTask(rig.service->stopRecordingAndWait(std::chrono::seconds(120), true)).ok());
        else
            QVERIFY(waitTask(rig.service->stopRecording()).filePath);
        rig.settle();
        // The length comes from the bytes that went into the conversion, with the incomplete last
        // second dropped by the integer division.
        const int audioSeconds = int(rig.convertedPcm().size() / recording::kBytesPerSecond);
        QCOMPARE(audioSeconds, int(20 * speed));
        QCOMPARE(rig.row(kMessage)->durationSeconds, audioSeconds);
        // If nothing was handed over, value(0) is a default Call with 0 seconds, which fails the
        // comparison.
        QCOMPARE(setup.handoff.calls.value(0).durationSeconds, audioSeconds);
    }

    void theEffectiveLengthDecides_data() {
        QTest::addColumn<double>("audioSeconds");
        QTest::addColumn<int>("timerMs");
        // -1 stands for no length given by the caller; the stop then has to find the length on its
        // own.
        QTest::addColumn<int>("authoritative");
        QTest::addColumn<bool>("converts");
        // The rows sit on both sides of the limit: 4 s is discarded, exactly 5 s is kept. Here
        // timer and audio both say 3 s, which alone would be too short, but the 7 s given by the
        // caller wins.
        QTest::newRow("authoritative 7, timer 3") << 3.0 << 3000 << 7 << true;
        QTest::newRow("timer 4, 3 s of audio") << 3.0 << 4000 << -1 << false;
        QTest::newRow("exactly 5") << 5.0 << 5000 << -1 << true;
        // The timer runs on over a microphone that went quiet: the audio decides.
        QTest::newRow("timer 40, 0.65 s of audio") << 0.65 << 40000 << -1 << false;
    }
    void theEffectiveLengthDecides() {
        QFETCH(double, audioSeconds);
        QFETCH(int, timerMs);
        QFETCH(int, authoritative);
        QFETCH(bool, converts);
        Setup setup;
        RecordingRig rig(m_dbServices, varyingSignal(audioSeconds), {}, {}, setup.configure());
        QList<std::optional<QString>> events;
        connect(rig.service.get(), &MeetingRecordingService::finalized,
                [&events](const std::optional<QString>& path) { events.append(path); });
        QVERIFY(start(rig));
        advance(rig, timerMs);
        recording::StopOptions options;
        // The given length is passed together with initiatedByNative, as a stop that comes from a
        // native recorder. Without it the options keep their defaults.
        if (authoritative >= 0) {
            options.initiatedByNative = true;
            options.authoritativeElapsed = authoritative;
        }
        const auto path = waitTask(rig.service->stopRecording(options)).filePath;
        rig.settle();
        // A discarded recording is announced too, with an event that carries no path. Listeners
        // thus hear of the end in either case, exactly once.
        QCOMPARE(events.size(), 1);
        QCOMPARE(events.first(), path);
        QCOMPARE(path.has_value(), converts);
        QCOMPARE(rig.row(kMessage).has_value(), converts);
        QCOMPARE(setup.handoff.calls.size(), converts ? 1 : 0);
        QVERIFY(!QFile::exists(audioFile(rig, ".pcm")));
        QVERIFY(!QFile::exists(audioFile(rig, ".pcm.part")));
        // A kept recording's row says 7 for the given length and 5 for the row of 5000 ms. The row
        // with a 40 s timer never gets here, because its audio is too short to be converted.
        if (converts)
            QCOMPARE(rig.row(kMessage)->durationSeconds,
                     authoritative >= 0 ? authoritative : timerMs / 1000);
        else
            QVERIFY(!QFile::exists(audioFile(rig, ".ogg")));
    }

    // Without a microphone that gives audio nothing may look as if it records: no input device
    // refuses the start; one that sends nothing is stopped 3 s after the start; one the program
    // may not use records nothing by the stop. None leaves a row or a file to be tried again.
    void noUsableMicrophoneKeepsNothing_data() {
        QTest::addColumn<QString>("microphone");
        QTest::addColumn<bool>("starts");
        // -1 means that no microphoneUnavailable signal is expected; the other values are the
        // fault that must be reported once.
        QTest::addColumn<int>("fault");
        QTest::newRow("no input device") << "missing" << false << int(MicrophoneFault::missing);
        QTest::newRow("a device that sends nothing")
            << "silent" << true << int(MicrophoneFault::silent);
        QTest::newRow("no permission: nothing by the stop") << "denied" << true << -1;
    }

    void noUsableMicrophoneKeepsNothing() {
        QFETCH(QString, microphone);
        QFETCH(bool, starts);
        QFETCH(int, fault);
        Setup setup;
        recording::FileAudioSource::Options options;
        // A missing device and a denied permission are set before the start. The silent device is
        // a working one at the start and is muted only afterwards, so its start succeeds.
        options.device = microphone != "missing";
        options.permission = microphone != "denied";
        RecordingRig rig(m_dbServices, varyingSignal(40), options, {}, setup.configure());
        QList<int> faults;
        QObject::connect(rig.service.get(), &MeetingRecordingService::microphoneUnavailable,
                         [&faults](MicrophoneFault f) { faults.append(int(f)); });
        core::LogCapture log;
        const core::Status started =
            waitTask(rig.service->startRecording(kMeeting, kMessage, QStringLiteral("unused")));
        QCOMPARE(started.ok(), starts);
        if (!starts) {
            QCOMPARE(started.error().code, core::errc::kNoDevice);
        } else {
            if (microphone == "silent")
                rig.source->setSilent(true);
            // The silent device gets exactly the 3 s after which the service must give up by
            // itself. The denied one runs for 35 s, so the timer is far above the minimum length
            // and only the lack of audio can be the reason for discarding it.
            advance(rig, microphone == "silent" ? 3000 : 35000, 100);
            if (microphone == "denied") {
                const StopResult stopped = waitTask(rig.service->stopRecording());
                QCOMPARE(stopped.status.error().code, core::errc::kRecordingTooShort);
                QCOMPARE(stopped.status.error().message, QStringLiteral("no audio was recorded"));
            }
            // For the silent device nobody here calls stop; the service does it. That work takes
            // real time, so the test waits until it is neither recording nor stopping before it
            // checks what is left.
            QTRY_VERIFY_WITH_TIMEOUT(!rig.service->isRecording() && !rig.service->isStopping(),
                                     kRealWorkWaitMs);
        }
        rig.settle();
        QCOMPARE(faults, fault < 0 ? QList<int>() : QList<int>{fault});
        QVERIFY(!rig.service->isRecording());
        QVERIFY(!rig.service->currentMessageId().has_value());
        QVERIFY(!rig.row(kMessage).has_value());
        // Any file at all would count as a leftover, whatever its suffix. The list is also empty
        // if the folder was never made, which fits a start that was refused.
        QCOMPARE(QDir(rig.audioDir(kMeeting)).entryList(QDir::Files), QStringList());
        QVERIFY(rig.spy->inputs.isEmpty());
        QVERIFY(setup.handoff.calls.isEmpty());
        QVERIFY(!log.contains(QStringLiteral("Cannot convert")));
        if (microphone == "silent") {
            // The next recording, with a microphone that speaks, starts from a clean state.
            rig.source->setSilent(false);
            QVERIFY(start(rig));
            advance(rig, 4000, 100);
            QVERIFY(rig.service->isRecording());
            QVERIFY(rig.service->stats().writtenBytes > 0);
        }
    }

    // The command "false" takes FFmpeg's place: it starts, does nothing and exits with an error.
    // The stop then returns no file and hands nothing over, but the joined PCM stays on disk with
    // its path in the row, so that a retry has both the audio and the way to find it.
    void aFailedConversionKeepsThePcmForTheRetry() {
        Setup setup;
        RecordingRig rig(m_dbServices, varyingSignal(10), {}, {},
                         [&setup](MeetingRecordingService::Dependencies& deps) {
                             deps.ffmpeg = std::make_shared<media::ProcessFFmpegRunner>(
                                 QStringLiteral("false"));
                             deps.uploadAndSend = setup.handoff.port();
                         });
        core::LogCapture log;
        QVERIFY(start(rig));
        advance(rig, 10000);
        QVERIFY(!waitTask(rig.service->stopRecording()).filePath);
        rig.settle();
        QVERIFY(log.contains(QStringLiteral("Keeping PCM file for retry")));
        QVERIFY(QFileInfo(audioFile(rig, ".pcm")).size() > 0);
        QCOMPARE(rig.row(kMessage)->pcmPath, audioFile(rig, ".pcm"));
        QVERIFY(setup.handoff.calls.isEmpty());
    }

    // The desktop has no native recorder to wait for: the stop-and-wait finalises at once and
    // returns only after all of it, in this order: collection stopped, the file converted and
    // recorded in the row, handed over, the finalize event. No virtual time passes, so none of
    // it can come from the watchdog or the time-out. (How long it takes is measured by the stop
    // benchmark.)
    void stopAndWaitFinalisesAtOnceOnTheDesktop() {
        Setup setup;
        RecordingRig rig(m_dbServices, varyingSignal(70), {}, {}, setup.configure());
        QVERIFY(start(rig));
        advance(rig, 60000);
        // Each step adds its name here as it happens, so the one comparison at the end checks the
        // order and that no step came twice.
        QStringList events;
        std::optional<QString> finalizedPath;
        QObject context;
        // Only the change to false is listed; a call with true would add nothing to the order.
        rig.service->isRecording.subscribe(&context, [&events](bool recording) {
            if (!recording)
                events << QStringLiteral("stopped");
        });
        // Runs inside the hand-over, so it sees the file and the row as they are at that moment.
        // Looking only after the stop would miss a hand-over that came before the conversion was
        // recorded.
        setup.handoff.onCall = [&] {
            const auto row = rig.row(kMessage);
            const bool converted = QFileInfo(audioFile(rig, ".ogg")).size() > 0 && row &&
                                   row->filePath == audioFile(rig, ".ogg");
            events << (converted ? QStringLiteral("handed over converted")
                                 : QStringLiteral("handed over unconverted"));
        };
        connect(rig.service.get(), &MeetingRecordingService::finalized, &context,
                [&](const std::optional<QString>& path) {
                    events << QStringLiteral("finalized");
                    finalizedPath = path;
                });
        // Taken just before the stop and compared after it: the virtual clock must stand still in
        // between.
        const qint64 virtualNow = rig.timers->nowMs();

        const auto stopped = waitTask(rig.service->stopRecordingAndWait(std::chrono::seconds(120)));
        events << QStringLiteral("returned");
        QVERIFY(stopped);
        const std::optional<QString> path = *stopped;

        QCOMPARE(path, std::optional<QString>(audioFile(rig, ".ogg")));
        QCOMPARE(events,
                 QStringList({"stopped", "handed over converted", "finalized", "returned"}));
        QCOMPARE(finalizedPath, path);
        QCOMPARE(rig.timers->nowMs(), virtualNow);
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
        QTest::newRow("cancel after a checkpoint") << 40 << false;
    }
    // Three seconds is too short even though an upload is wanted. The 20 s and 40 s rows are long
    // enough to keep, so only the cancel can discard them; at 40 s there is a finished segment to
    // delete as well.
    void stopAndWaitDiscardsAShortRecordingAndSendsNothingOnCancel() {
        QFETCH(int, seconds);
        QFETCH(bool, shouldUpload);
        Setup setup;
        RecordingRig rig(m_dbServices, varyingSignal(seconds + 5), {}, {}, setup.configure());
        QVERIFY(start(rig));
        advance(rig, seconds * 1000);
        const auto path =
            waitTask(rig.service->stopRecordingAndWait(std::chrono::seconds(12), shouldUpload));
        rig.settle();
        QVERIFY(setup.handoff.calls.isEmpty());
        QVERIFY(!rig.row(kMessage).has_value());
        QVERIFY(!rig.service->isRecording());
        QVERIFY(!rig.source->isRecording());
        // Neither is converted: nothing is left on this device that nothing would send.
        QVERIFY(!path);
        QCOMPARE(path.error().code,
                 shouldUpload ? core::errc::kRecordingTooShort : core::errc::kCancelled);
        QVERIFY(rig.spy->inputs.isEmpty());
        for (const char* extension : {".ogg", ".ogg.part", ".pcm", ".pcm.part"})
            QVERIFY2(!QFile::exists(audioFile(rig, extension)), extension);
        // The list above names no segment files. An empty folder covers those too.
        QVERIFY(QDir(rig.audioDir(kMeeting)).isEmpty());
    }

    // The stop says which way it ended: a caller can tell a refusal from a discarded recording,
    // a failed conversion and a file that was made but not sent.
    void theStopSaysWhyItHasNoFileOrWasNotSent_data() {
        // The expected code, as an index into the codes of the test (-1: none).
        QTest::addColumn<QString>("situation");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("hasFile");
        // A refused stop ends nothing and so gives no event. Each stop that does end the recording
        // gives one, whether or not a file came of it.
        QTest::addColumn<int>("events");
        QTest::newRow("sent") << "record 10 s" << -1 << true << 1;
        QTest::newRow("no recording") << "never started" << 0 << false << 0;
        QTest::newRow("paused") << "pause" << 0 << false << 0;
        QTest::newRow("too short") << "record 3 s" << 1 << false << 1;
        QTest::newRow("no upload wanted") << "cancel" << 2 << false << 1;
        QTest::newRow("FFmpeg fails") << "broken FFmpeg" << 3 << false << 1;
        // The only row with both an error and a file: the conversion succeeded, and only the
        // sending failed.
        QTest::newRow("the road does not send") << "road refuses" << 4 << true << 1;
    }
    void theStopSaysWhyItHasNoFileOrWasNotSent() {
        // The order matters, because the rows name these codes by index: 0 refused, 1 too short, 2
        // cancelled, 3 conversion failed, 4 not sent. A new code belongs at the end, or the rows
        // must change with it.
        const std::array codes = {core::errc::kStopRefused, core::errc::kRecordingTooShort,
                                  core::errc::kCancelled, core::errc::kConversionFailed,
                                  core::errc::kUploadFailed};
        QFETCH(QString, situation);
        QFETCH(int, code);
        QFETCH(bool, hasFile);
        QFETCH(int, events);
        Setup setup;
        setup.handoff.answer = situation != QStringLiteral("road refuses");
        RecordingRig rig(m_dbServices, varyingSignal(15), {}, {},
                         [&](MeetingRecordingService::Dependencies& deps) {
                             deps.uploadAndSend = setup.handoff.port();
                             if (situation == QStringLiteral("broken FFmpeg"))
                                 deps.ffmpeg = std::make_shared<media::ProcessFFmpegRunner>(
                                     QStringLiteral("false"));
                         });
        if (situation != QStringLiteral("never started")) {
            QVERIFY(start(rig));
            // All situations but "record 3 s" run for 10 s, above the minimum length, so that the
            // too-short rule cannot hide the reason under test.
            advance(rig, situation == QStringLiteral("record 3 s") ? 3000 : 10000);
        }
        if (situation == QStringLiteral("pause"))
            rig.service->pauseRecording();
        recording::StopOptions options;
        options.shouldUpload = situation != QStringLiteral("cancel");
        const recording::StopResult result = waitTask(rig.service->stopRecording(options));
        rig.settle();
        QCOMPARE(result.ok(), code < 0);
        // Guards the index as well: the row without an error has -1, which must not reach codes[].
        if (code >= 0)
            QVERIFY2(result.status.error().code == codes[code],
                     qPrintable(result.status.error().toString()));
        QCOMPARE(result.filePath.has_value(), hasFile);
        if (hasFile)
            QCOMPARE(*result.filePath, audioFile(rig, ".ogg"));
        QCOMPARE(rig.finalizedCount, events);
    }

    // The first stop is started and kept, not yet waited for, so the second call meets a stop that
    // is already under way. It must not finalise again: both callers get the same path, with one
    // event and one hand-over between them.
    void aWaitDuringARunningStopTakesThatStopsResult() {
        Setup setup;
        RecordingRig rig(m_dbServices, varyingSignal(15), {}, {}, setup.configure());
        QVERIFY(start(rig));
        advance(rig, 12000);
        auto first = rig.service->stopRecording();
        const auto waited = waitTask(rig.service->stopRecordingAndWait(std::chrono::seconds(60)));
        const auto stopped = waitTask(std::move(first)).filePath;
        rig.settle();
        QVERIFY(stopped);
        QVERIFY(waited);
        QCOMPARE(std::optional<QString>(*waited), stopped);
        QCOMPARE(rig.finalizedCount, 1);
        QCOMPARE(setup.handoff.calls.size(), 1);
    }

    void aConversionPastItsLimitIsKilled() {
        // FFmpeg that never finishes: the job must end at 30 s and take the process with it.
        QTemporaryDir dir;
        const QString hang = dir.filePath(QStringLiteral("hang.sh"));
        // With exec, sleep takes over the shell's process. Killing the process that was started
        // then ends the sleep itself; without exec it could live on as a child of the killed
        // shell.
        QVERIFY(writeScript(hang, "#!/bin/sh\nexec sleep 300\n"));
        auto timers = std::make_shared<VirtualTimers>();
        std::shared_ptr<media::ProcessFFmpegRunner> runner;
        recording::PartialTranscripts::Dependencies deps;
        // The runner is also kept in a local of the test, which is how the test can count its
        // running processes. The local is declared before partials, so the reference stays good
        // for as long as partials can call this.
        deps.ffmpeg = [&runner, hang] {
            runner = std::make_shared<media::ProcessFFmpegRunner>(hang);
            return runner;
        };
        const QString docs = dir.filePath(QStringLiteral("docs"));
        recording::PartialTranscripts partials(deps, timers, docs);
        // The folder and the file name follow the service's own layout,
        // audio/meeting/message_seg0.pcm under the documents folder.
        const QString audio = docs + QStringLiteral("/audio/") + kMeeting;
        QVERIFY(QDir().mkpath(audio));
        const QString segment = audio + QLatin1Char('/') + kMessage + QStringLiteral("_seg0.pcm");
        QFile file(segment);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(varyingSignal(2)) > 0);
        file.close();
        QList<int> finished;
        connect(&partials, &recording::PartialTranscripts::jobFinished,
                [&finished](int n) { finished.append(n); });
        core::LogCapture log;
        partials.queue({kMeeting, kMessage, 0, segment, 0});
        // The process starts in real time while the limit runs in virtual time. Waiting for it
        // here makes sure there is a live process when the clock is moved.
        QTRY_VERIFY(runner && runner->runningCount() == 1);
        timers->advance(29999);
        // Lets pending events run first, so a kill that came too early would show in the count. At
        // 29999 ms the process must still be there; the next millisecond makes it 30000 and ends
        // it.
        QCoreApplication::processEvents();
        QCOMPARE(runner->runningCount(), 1);
        timers->advance(1);
        QTRY_COMPARE(finished, QList<int>{0});
        QCOMPARE(runner->runningCount(), 0);
        QVERIFY(log.contains(QStringLiteral("FFmpeg conversion timeout")));
        QVERIFY(!partials.isProcessing());
        // The copy stays for the clean-up of leftovers; the segment itself is untouched.
        QVERIFY(QFile::exists(audio + QLatin1Char('/') + kMessage + "_seg0_temp.pcm"));
        QVERIFY(QFile::exists(segment));
    }

    // These calls must succeed, and a stop with no recording must be refused with an error and
    // without a finalized event, so a screen may call it without asking first whether anything is
    // running.
    void theHostCallsAreHarmless() {
        RecordingRig rig(m_dbServices, varyingSignal(1));
        waitTask(rig.service->configureAudioSession());
        waitTask(rig.service->deactivateAudioSession());
        QVERIFY(waitTask(rig.service->requestMicrophonePermission()));
        QCOMPARE(rig.service->micPermission(), MeetingRecordingService::MicPermission::Granted);
        // Nothing to stop: no event, no result.
        const auto nothing = waitTask(rig.service->stopRecordingAndWait(std::chrono::seconds(1)));
        QVERIFY(!nothing);
        QCOMPARE(nothing.error().code, core::errc::kStopRefused);
        QCOMPARE(rig.finalizedCount, 0);
    }

private:
    // One set of services for all tests. As a member it outlives each rig, which is a local of its
    // test and refers to it.
    db::DbServices m_dbServices;
};

// Gives the tests a QCoreApplication without a display; the waiting macros and the FFmpeg
// processes need its event loop. The moc file is included below because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestRecordingStop)
#include "test_recording_stop.moc"
