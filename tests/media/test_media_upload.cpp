// Uploads into a meeting's storage folder: against the local backend over real gRPC (landing,
// content type, a backend that stops reading), and with a hand-driven task for the progress
// steps, the stall watchdog and the overall limit in virtual time.
#include "cloud/cloud_test_support.h"
#include "http_get.h"
#include "media_test_support.h"
#include "support/real_work.h"
#include "virtual_timers.h"

#include "cloud/doc_path.h"
#include "core/logger.h"
#include "media/audio_paths.h"
#include "media/meeting_utils.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace mavunt;
using namespace mavunt::testing;
using media::MeetingUtils;
using UploadResult = core::Result<std::optional<cloud::StorageReference>>;

namespace {

// The backend's control knows uploads by this path; both the journal counts and the scripted delay
// below depend on it.
const QString kUploadMethod = QStringLiteral("/mavunt.cloud.Storage/Upload");

// The fixed seed makes the generated words the same in each run. The generator fills whole 32-bit
// words, which is why the length is divided by four.
QByteArray randomBytes(qsizetype size) {
    QByteArray out(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32*>(out.data()), size / 4);
    return out;
}

// Gives an empty string for a success, so a comparison with an expected code fails with readable
// text and error() is not asked of a result that has none.
template <typename T> QString errorCode(const core::Result<T>& result) {
    return result.ok() ? QString() : core::errcToString(result.error().code);
}

// Records what reaches the progress map; can refuse or throw on chosen percents.
class RecordingSink : public media::UploadProgressSink {
public:
    // Holds only the accepted steps, in order of arrival; refused and throwing calls leave no
    // entry.
    QList<QPair<QString, int>> entries;
    QList<int> refuseOnce;
    QList<int> throwOnce;

    bool setUploadProgress(const QString& messageId, int percent) override {
        // removeOne both tests and disarms: the first call with a listed percent is refused and
        // the next one passes. Listing a percent twice would refuse it twice.
        if (refuseOnce.removeOne(percent))
            return false;
        if (throwOnce.removeOne(percent))
            throw std::runtime_error("map gone");
        entries.append({messageId, percent});
        return true;
    }

    QList<int> percents() const {
        QList<int> out;
        for (const auto& entry : entries)
            out.append(entry.second);
        return out;
    }
};

// An upload the test drives by hand.
class ManualTask : public cloud::UploadTask {
public:
    // The total is fixed here and all percents are worked out from it, so it has to be the size
    // the test wants to announce.
    ManualTask(cloud::StorageReference ref, qint64 total) {
        m_snapshot.ref = std::move(ref);
        m_snapshot.totalBytes = total;
    }

    cloud::TaskSnapshot snapshot() const override { return m_snapshot; }
    bool pause() override { return false; }
    bool resume() override { return false; }
    // Counts each call, even one that comes after the end, so tests can tell a single cancel from
    // a repeated one. The count goes up before finish(), whose signals run connected code at once.
    bool cancel() override {
        ++cancelCalls;
        finish(
            core::Error::make(cloud::errc::kCancelled, QStringLiteral("the upload was cancelled")),
            cloud::TaskState::Canceled);
        return true;
    }

    // Waits on the completion that finish() sets, so the awaiting side goes on only after the test
    // has ended the task.
    QCoro::Task<core::Result<cloud::TaskSnapshot>> result() override {
        auto awaiter = media::Completion<core::Result<cloud::TaskSnapshot>>::wait(m_result);
        co_return co_await awaiter;
    }

    // Integer division, exact for the default 1000 byte file: 23 percent is 230 bytes.
    void progressPercent(int percent) { progressBytes(m_snapshot.totalBytes * percent / 100); }
    // The snapshot is updated before the signal, so a listener that asks snapshot() sees the same
    // bytes as the event carries. Repeating a value emits an event without new bytes.
    void progressBytes(qint64 bytes) {
        m_snapshot.bytesTransferred = bytes;
        emit progress(m_snapshot);
    }

    // Ends the task; a success also emits the success event unless quietly.
    void finish(core::Result<cloud::TaskSnapshot> result, cloud::TaskState state,
                bool successEvent = true) {
        // Only the first end counts. A cancel() after completion still raises cancelCalls but
        // changes neither the state nor the result.
        if (isComplete())
            return;
        m_snapshot.state = state;
        // A success replaces the result passed in with the task's own snapshot at full size, so
        // callers may hand over an empty TaskSnapshot.
        if (state == cloud::TaskState::Success) {
            m_snapshot.bytesTransferred = m_snapshot.totalBytes;
            result = m_snapshot;
        }
        // The event goes out before the completion is set, so an uploader listening to both hears
        // of the end from the stream first. With successEvent false, the completion and finished()
        // are the only signs of a success; failures emit their event regardless.
        if (state != cloud::TaskState::Success || successEvent)
            emit progress(m_snapshot);
        m_result->set(std::move(result));
        emit finished();
    }

    int cancelCalls = 0;

private:
    cloud::TaskSnapshot m_snapshot;
    std::shared_ptr<media::Completion<core::Result<cloud::TaskSnapshot>>> m_result =
        std::make_shared<media::Completion<core::Result<cloud::TaskSnapshot>>>();
};

class ManualStorage : public cloud::FileStorage {
public:
    // Each new upload replaces this task. Sharing it keeps the task readable here, for example its
    // cancelCalls, after the uploader has let go of it.
    std::shared_ptr<ManualTask> last;
    // The size the tasks announce; the file's own size when 0.
    qint64 total = 0;
    cloud::SettableMetadata lastMetadata;

    QString bucket() const override { return QStringLiteral("test-bucket"); }
    std::shared_ptr<cloud::UploadTask> putData(cloud::StorageReference ref, QByteArray data,
                                               cloud::SettableMetadata metadata) override {
        lastMetadata = std::move(metadata);
        last = std::make_shared<ManualTask>(std::move(ref), data.size());
        return last;
    }
    std::shared_ptr<cloud::UploadTask> putFile(cloud::StorageReference ref, QString localPath,
                                               cloud::SettableMetadata metadata) override {
        lastMetadata = std::move(metadata);
        // An announced total lets a test act out a 115 MB upload with a file of 1000 bytes on
        // disk.
        last = std::make_shared<ManualTask>(std::move(ref),
                                            total > 0 ? total : QFileInfo(localPath).size());
        return last;
    }
    // The uploads under test need only putFile; this and the calls below answer with an error, so
    // a test that came to depend on them would notice.
    QCoro::Task<core::Result<QString>> getDownloadUrl(cloud::StorageReference) override {
        co_return core::Error::make(cloud::errc::kUnimplemented);
    }
    QCoro::Task<core::Result<cloud::StorageMetadata>>
    getMetadata(cloud::StorageReference) override {
        co_return core::Error::make(cloud::errc::kUnimplemented);
    }
    QCoro::Task<core::Result<cloud::ListResult>> listAll(cloud::StorageReference) override {
        co_return core::Error::make(cloud::errc::kUnimplemented);
    }
    QCoro::Task<core::Status> remove(cloud::StorageReference) override {
        co_return core::Error::make(cloud::errc::kUnimplemented);
    }
};

// An upload running in the background; result is set once it has ended.
struct RunningUpload {
    // Two levels of empty: no value here means still running, while a successful result may itself
    // hold no reference when nothing was uploaded.
    std::optional<UploadResult> result;
    QCoro::Task<void> runner;

    // The coroutine keeps a pointer to result, so this object must stay in place and alive until
    // the upload has ended.
    void start(QCoro::Task<UploadResult> upload) {
        // The task and the pointer are passed as parameters and not captured: parameters live in
        // the coroutine's frame, while captures would die with this temporary lambda at the end of
        // the statement.
        runner = [](QCoro::Task<UploadResult> inner,
                    std::optional<UploadResult>* out) -> QCoro::Task<void> {
            out->emplace(co_await std::move(inner));
        }(std::move(upload), &result);
    }
};

} // namespace

// The backend and the signed-in app are shared by all the tests, as starting them is real work.
// The folder, timers, utils and sink are made anew for each test, so no virtual time or recorded
// step carries over.
class MediaUploadTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;
    std::shared_ptr<cloud::CloudApp> m_app;
    std::unique_ptr<QTemporaryDir> m_docs;
    std::unique_ptr<MeetingUtils> m_utils;
    // Virtual clock: the watchdog and the overall limit move only when a test calls advance(),
    // however long the real waiting takes.
    std::shared_ptr<VirtualTimers> m_timers;
    RecordingSink m_sink;
    // When false, the lookup gives null, as if there were no progress map. It can be switched
    // while an upload is running.
    bool m_sinkRegistered = true;

    // Needs m_utils with its documents folder set, since the path comes from there. An existing
    // file of the same name gets the new content.
    QString fileIn(const QString& meetingId, const QString& name, const QByteArray& content) {
        const QString path = m_utils->getAudioDir(meetingId).value() + QLatin1Char('/') + name;
        writeFile(path, content);
        return path;
    }

    // Starts an upload of "M/X.ogg" through a storage the test drives by hand; gives its task.
    ManualTask& startManual(ManualStorage& storage, RunningUpload& upload,
                            const QByteArray& content = QByteArray(1000, 'x')) {
        // Takes the place of the app's storage for the rest of the test; init() sets the real one
        // again on a new MeetingUtils.
        m_utils->setFileStorage(&storage);
        const QString path = fileIn(QStringLiteral("M"), QStringLiteral("X.ogg"), content);
        upload.start(
            m_utils->uploadAudioFileToStorage(path, QStringLiteral("M"), QStringLiteral("X")));
        // The task is there already because a QCoro task runs at once up to its first suspension,
        // and the upload has to reach putFile by then. The reference holds until the next upload
        // on this storage replaces last.
        return *storage.last;
    }

    // Lets posted completions run.
    static void settle() {
        // Several rounds, because a continuation run by one round may post the event that the next
        // step waits for.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }

private slots:
    void initTestCase() {
        const QString error =
            startAsParticipant(m_backend, m_app, QStringLiteral("alice"), QStringLiteral("M"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // The utils were given the app's storage, so they go before the app.
    void cleanupTestCase() {
        m_utils.reset();
        m_app.reset();
    }

    void init() {
        m_docs = std::make_unique<QTemporaryDir>();
        // Shared with the utils but also held here, so activeCount() can still be asked after the
        // utils are gone.
        m_timers = std::make_shared<VirtualTimers>();
        m_utils = std::make_unique<MeetingUtils>(nullptr);
        m_utils->setDocumentsDir(m_docs->path());
        m_utils->setTimerSource(m_timers);
        m_utils->setFileStorage(m_app->storage());
        m_sink = RecordingSink();
        m_sinkRegistered = true;
        // The lambda reads the flag on each lookup, which is what lets a test take the map away
        // and give it back between two events.
        m_utils->setUploadProgressSinkLookup([this]() -> media::UploadProgressSink* {
            return m_sinkRegistered ? &m_sink : nullptr;
        });
    }

    // Dropping the utils first cancels an upload that is still running. Clearing the scripts keeps
    // a delay set by one test from holding up uploads in the next.
    void cleanup() {
        m_utils.reset();
        (void)m_backend->control().clearScripts();
    }

    void recordingLandsInTheMeetingFolder() {
        // 3,145,851 bytes is an odd number, so cutting the file into equal pieces of any even
        // length leaves a shorter last piece, which must land too.
        const QByteArray content = randomBytes(3 * 1024 * 1024 + 123);
        const QString path = fileIn(QStringLiteral("M"), QStringLiteral("X.ogg"), content);
        core::LogCapture log;
        const UploadResult uploaded = waitTask(
            m_utils->uploadAudioFileToStorage(path, QStringLiteral("M"), QStringLiteral("X")));
        QVERIFY2(uploaded.ok(),
                 qPrintable(uploaded.ok() ? QString() : uploaded.error().toString()));
        QVERIFY(uploaded->has_value());
        // The first star opens the result, the second the optional inside it; both were checked
        // above.
        const cloud::StorageReference ref = **uploaded;
        QCOMPARE(ref.fullPath(), QStringLiteral("prod/meeting/M/X.ogg"));

        const auto metadata = waitTask(ref.getMetadata());
        QVERIFY(metadata.ok());
        QCOMPARE(metadata->contentType, QStringLiteral("audio/ogg"));
        QCOMPARE(metadata->size, content.size());
        const auto url = waitTask(ref.getDownloadUrl());
        QVERIFY(url.ok());
        QVERIFY(httpGet(*url) == content);

        // Steps of ten for the message, each once, up to the end.
        QVERIFY(!m_sink.entries.isEmpty());
        QCOMPARE(m_sink.entries.last(), qMakePair(QStringLiteral("X"), 100));
        const QList<int> percents = m_sink.percents();
        // How the real stream groups its events is not fixed, so steps may be missing. The check
        // asks only for multiples of ten in rising order, which also rules out duplicates.
        for (int i = 0; i < percents.size(); ++i) {
            QCOMPARE(percents[i] % 10, 0);
            QVERIFY(i == 0 || percents[i] > percents[i - 1]);
        }
        QVERIFY(log.contains(
            QStringLiteral("[STORAGE] Uploading file: X.ogg with Content-Type: audio/ogg")));
        QVERIFY(log.contains(QStringLiteral("[HYBRID-AWAIT] 🎯 Completed via STREAM")));
    }

    void contentTypeByExtension_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("ogg") << "a.ogg"
                             << "audio/ogg";
        QTest::newRow("m4a") << "a.m4a"
                             << "audio/mp4";
        QTest::newRow("mp3") << "a.mp3"
                             << "audio/mpeg";
        QTest::newRow("wav") << "a.wav"
                             << "audio/wav";
        QTest::newRow("jpg") << "a.jpg"
                             << "image/jpeg";
        // The extension is compared without regard to case.
        QTest::newRow("jpeg upper") << "a.JPEG"
                                    << "image/jpeg";
        QTest::newRow("png") << "a.png"
                             << "image/png";
        QTest::newRow("gif") << "a.gif"
                             << "image/gif";
        QTest::newRow("webp") << "a.webp"
                              << "image/webp";
        QTest::newRow("mp4") << "a.mp4"
                             << "video/mp4";
        QTest::newRow("last dot counts") << "a.ogg.mov"
                                         << "video/quicktime";
        QTest::newRow("other") << "a.txt"
                               << "application/octet-stream";
        // An empty extension is treated like an unknown one and gets the general binary type.
        QTest::newRow("trailing dot") << "a."
                                      << "application/octet-stream";
    }

    void contentTypeByExtension() {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QCOMPARE(media::contentTypeFor(name), type);
    }

    void upperCaseMovIsQuickTime() {
        // The content is just four letters: the type comes from the name alone. Case is ignored
        // for the type but kept in the stored path.
        const QString path = fileIn(QStringLiteral("M"), QStringLiteral("clip.MOV"), "moov");
        const UploadResult uploaded = waitTask(
            m_utils->uploadAudioFileToStorage(path, QStringLiteral("M"), QStringLiteral("X")));
        QVERIFY(uploaded.ok() && uploaded->has_value());
        const auto metadata = waitTask((*uploaded)->getMetadata());
        QCOMPARE(metadata->contentType, QStringLiteral("video/quicktime"));
        QCOMPARE(metadata->fullPath, QStringLiteral("prod/meeting/M/clip.MOV"));
    }

    void nameWithoutDotUploadsNothing() {
        const QString path = fileIn(QStringLiteral("M"), QStringLiteral("X"), "pcm");
        // The backend also holds the uploads of earlier tests, so the journal is compared with its
        // size before the call and not with zero.
        const auto before = m_backend->control().journal(kUploadMethod);
        QVERIFY(before.ok());
        const UploadResult uploaded = waitTask(
            m_utils->uploadAudioFileToStorage(path, QStringLiteral("M"), QStringLiteral("X")));
        QVERIFY(uploaded.ok());
        QVERIFY(!uploaded->has_value());
        const auto afterNone = m_backend->control().journal(kUploadMethod);
        QVERIFY(afterNone.ok());
        QCOMPARE(afterNone->size(), before->size());

        // A missing file is an error, not an empty upload.
        const UploadResult missing =
            waitTask(m_utils->uploadAudioFileToStorage(m_docs->filePath(QStringLiteral("none.ogg")),
                                                       QStringLiteral("M"), QStringLiteral("X")));
        QCOMPARE(errorCode(missing), core::errcToString(cloud::errc::kNotFound));
        const auto afterMissing = m_backend->control().journal(kUploadMethod);
        QVERIFY(afterMissing.ok());
        QCOMPARE(afterMissing->size(), before->size());
    }

    void backendThatStopsReadingIsCancelledByTheWatchdog() {
        // The backend takes the upload's first message and then reads nothing more.
        QVERIFY(m_backend->control().scriptDelay(kUploadMethod, 3600 * 1000));
        // 64 MiB, meant to be more than the transport's buffers can take, so the client is left
        // with unsent data once the backend stops reading.
        const QString path = fileIn(QStringLiteral("M"), QStringLiteral("stalled.ogg"),
                                    randomBytes(64 * 1024 * 1024));
        core::LogCapture log;
        RunningUpload upload;
        upload.start(
            m_utils->uploadAudioFileToStorage(path, QStringLiteral("M"), QStringLiteral("S")));
        // Real time, until the transport has taken what it can.
        const QString event = QStringLiteral("[HYBRID-AWAIT] Stream event");
        // Starts at -1 so the first round is always entered. The loop ends when 300 ms pass
        // without a new event, or after 50 rounds, about 15 seconds. Virtual time stands still
        // here, so the watchdog cannot fire early.
        int events = -1;
        for (int i = 0; i < 50 && events != log.count(event); ++i) {
            events = log.count(event);
            QTest::qWait(300);
        }
        QVERIFY(!upload.result);
        const qint64 stalledAt = m_timers->nowMs();
        while (!upload.result && m_timers->nowMs() - stalledAt < 200000) {
            m_timers->advance(10000);
            // Lets a cancelled upload deliver its result before the clock moves again; otherwise
            // the measured idle time would grow by further steps.
            settle();
            if (upload.result)
                break;
        }
        QTRY_VERIFY_WITH_TIMEOUT(upload.result.has_value(), kRealWorkWaitMs);
        const qint64 idle = m_timers->nowMs() - stalledAt;
        // Time moves in steps of 10000 ms, so idle is a multiple of that: 120000 is not yet over
        // the limit, and 130000 is the one value that passes.
        QVERIFY2(idle > 120000 && idle <= 130000, qPrintable(QString::number(idle)));
        // The watchdog ends the task by cancelling it, but the caller is told of a deadline, which
        // keeps a stall apart from a cancel by the owner.
        QCOMPARE(errorCode(*upload.result), core::errcToString(cloud::errc::kDeadlineExceeded));
        QVERIFY(log.contains(QStringLiteral("[UPLOAD TIMEOUT] No progress for ")));
        QVERIFY(log.contains(QStringLiteral("[STORAGE ERROR] Upload failed: ")));
        QVERIFY(m_sink.percents().isEmpty() || m_sink.percents().last() < 100);
        // Both the watchdog and the overall limit must be stopped when the upload ends, or a late
        // timer would act on a finished upload.
        QCOMPARE(m_timers->activeCount(), 0);
        // Nothing half-uploaded is left as an object.
        const auto metadata = waitTask(
            m_app->storage()->ref(QStringLiteral("prod/meeting/M/stalled.ogg")).getMetadata());
        QCOMPARE(errorCode(metadata), core::errcToString(cloud::errc::kNotFound));
    }

    void progressReachesTheMapInStepsOfTen() {
        m_sink.refuseOnce = {40};
        m_sink.throwOnce = {60};
        ManualStorage storage;
        RunningUpload upload;
        startManual(storage, upload);
        QCOMPARE(storage.lastMetadata.contentType, QStringLiteral("audio/ogg"));
        QCOMPARE(storage.last->snapshot().ref.fullPath(), QStringLiteral("prod/meeting/M/X.ogg"));
        // 5 and 23 are no multiples of ten and the second 10 is a repeat, which leaves 10 and 30.
        // A skipped 20 is not made up for later.
        for (int percent : {5, 10, 10, 23, 30})
            storage.last->progressPercent(percent);
        QCOMPARE(m_sink.percents(), QList<int>({10, 30}));
        // A refused or failed step is offered again by the next event of the same percent.
        for (int percent : {40, 40, 60, 60})
            storage.last->progressPercent(percent);
        QCOMPARE(m_sink.percents(), QList<int>({10, 30, 40, 60}));
        // Without the map the steps are passed over.
        m_sinkRegistered = false;
        // With no map the step counts as done, unlike a refused one: the second 70 comes when the
        // map is back and is still not recorded.
        storage.last->progressPercent(70);
        m_sinkRegistered = true;
        storage.last->progressPercent(70);
        QCOMPARE(m_sink.percents(), QList<int>({10, 30, 40, 60}));
        // The empty snapshot is replaced by the full 1000 bytes in finish(), and that event brings
        // the last step, 100.
        storage.last->finish(cloud::TaskSnapshot(), cloud::TaskState::Success);
        QTRY_VERIFY_WITH_TIMEOUT(upload.result.has_value(), kRealWorkWaitMs);
        QVERIFY(upload.result->ok());
        QCOMPARE(m_sink.percents(), QList<int>({10, 30, 40, 60, 100}));
        QCOMPARE(m_timers->activeCount(), 0);
    }

    void stallAtFortyPercentIsCancelledAtTheNextTickAfterTwoMinutes() {
        core::LogCapture log;
        ManualStorage storage;
        RunningUpload upload;
        startManual(storage, upload);
        for (int percent : {10, 20, 30, 40}) {
            // Four steps of 6.5 seconds put the last progress at 26 s, off the round ten-second
            // marks. Checks on those marks would see 114000 ms idle at 140 s, still allowed, and
            // 124000 ms at 150 s, which is too long.
            m_timers->advance(6500);
            storage.last->progressPercent(percent);
        }
        const qint64 lastProgress = m_timers->nowMs();
        // An event without new bytes is no progress.
        m_timers->advance(60000);
        // Again 400 bytes. If this restarted the idle time, the cancel would come after more than
        // 180000 ms and miss the range checked below.
        storage.last->progressPercent(40);
        qint64 cancelledAfter = -1;
        // One-second steps find the moment of the cancel closely; the bound of 200 ends the loop
        // if no cancel ever comes. cancelCalls can be read right after advance(), as the timers
        // fire inside it.
        for (int step = 0; step < 200 && storage.last->cancelCalls == 0; ++step) {
            m_timers->advance(1000);
            cancelledAfter = m_timers->nowMs() - lastProgress;
        }
        QVERIFY2(cancelledAfter > 120000 && cancelledAfter <= 130000,
                 qPrintable(QString::number(cancelledAfter)));
        QTRY_VERIFY_WITH_TIMEOUT(upload.result.has_value(), kRealWorkWaitMs);
        QCOMPARE(errorCode(*upload.result), core::errcToString(cloud::errc::kDeadlineExceeded));
        // The logged time must equal the measured one to the millisecond, which works because the
        // one-second steps land on the very moment the watchdog fires.
        QVERIFY(
            log.contains(QStringLiteral("[UPLOAD TIMEOUT] No progress for %1ms, cancelling upload")
                             .arg(cancelledAfter)));
    }

    void overallLimitGrowsWithTheFile_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("limitMs");
        QTest::addColumn<QString>("text");
        QTest::newRow("small: three minutes")
            << qint64(1000) << qint64(180000) << QStringLiteral("Upload timed out after 3 minutes");
        // 115 MB at 256 kbit/s.
        QTest::newRow("two-hour recording") << qint64(115'000'000) << qint64(3'593'750)
                                            << QStringLiteral("Upload timed out after 60 minutes");
    }

    void overallLimitGrowsWithTheFile() {
        QFETCH(qint64, bytes);
        QFETCH(qint64, limitMs);
        QFETCH(QString, text);
        // 115,000,000 bytes are 920,000,000 bits, which take 3593.75 s at 256,000 bits a second;
        // the message rounds that to 60 minutes. 1000 bytes would need about 31 ms, so there the
        // minimum of three minutes applies.
        QCOMPARE(media::StorageUpload::limitMsFor(bytes), limitMs);
        ManualStorage storage;
        // The file on disk stays at 1000 bytes, so the longer limit can come only from the size
        // the task announces.
        storage.total = bytes;
        core::LogCapture log;
        const qint64 started = m_timers->nowMs();
        RunningUpload upload;
        ManualTask& task = startManual(storage, upload);
        // Slow but steady progress: the watchdog stays calm, only the limit can strike.
        qint64 sent = 0;
        // Stops before a step that would reach the limit: at 175000 ms of 180000 for the small
        // file, and at 3590000 of 3593750 for the large one.
        while (m_timers->nowMs() - started + 5000 < limitMs) {
            m_timers->advance(5000);
            // One more byte every five seconds is enough to count as progress, far inside the two
            // minutes the watchdog allows.
            task.progressBytes(++sent);
        }
        settle();
        QVERIFY(!upload.result);
        // Moves exactly onto the limit, by 5000 or 3750 ms. Together with the check before it,
        // this shows that the upload ends at the limit and not a step earlier.
        m_timers->advance(limitMs - (m_timers->nowMs() - started));
        QTRY_VERIFY_WITH_TIMEOUT(upload.result.has_value(), kRealWorkWaitMs);
        QCOMPARE(errorCode(*upload.result), core::errcToString(cloud::errc::kDeadlineExceeded));
        QCOMPARE(upload.result->error().message, text);
        // Given up means stopped: nothing lands after the caller was told it failed.
        QCOMPARE(task.cancelCalls, 1);
        // Both endings give the same error code, so the missing log line is what proves that the
        // watchdog did not end the upload.
        QVERIFY(!log.contains(QStringLiteral("[UPLOAD TIMEOUT]")));
        QCOMPARE(m_timers->activeCount(), 0);
    }

    void failureOfTheTaskIsReturned() {
        core::LogCapture log;
        ManualStorage storage;
        RunningUpload upload;
        // A failed task's own code and message reach the caller unchanged, unlike the watchdog's
        // cancel, which is turned into a deadline error.
        startManual(storage, upload)
            .finish(core::Error::make(cloud::errc::kPermissionDenied, QStringLiteral("not yours")),
                    cloud::TaskState::Error);
        QTRY_VERIFY_WITH_TIMEOUT(upload.result.has_value(), kRealWorkWaitMs);
        QCOMPARE(errorCode(*upload.result), core::errcToString(cloud::errc::kPermissionDenied));
        QVERIFY(log.contains(
            QStringLiteral("[STORAGE ERROR] Upload failed: permission-denied: not yours")));
        QCOMPARE(m_timers->activeCount(), 0);

        // A success known only from the task's completion.
        RunningUpload quiet;
        // Without the success event the uploader must learn of the end from result(); if it
        // listened to the stream alone, it would wait until a timer gave up.
        startManual(storage, quiet).finish(cloud::TaskSnapshot(), cloud::TaskState::Success, false);
        QTRY_VERIFY_WITH_TIMEOUT(quiet.result.has_value(), kRealWorkWaitMs);
        QVERIFY(quiet.result->ok());
        QVERIFY(log.contains(QStringLiteral("[HYBRID-AWAIT] 🎯 Completed via AWAIT")));
    }

    void ownerGoingAwayCancelsTheUpload() {
        ManualStorage storage;
        RunningUpload upload;
        startManual(storage, upload);
        // Destroying the owner has to cancel the task and still let the waiting caller get a
        // result. The later reset in cleanup() then finds nothing to do.
        m_utils.reset();
        QTRY_VERIFY_WITH_TIMEOUT(upload.result.has_value(), kRealWorkWaitMs);
        // Here the cancel keeps its own code: no time limit was involved, and the clock was never
        // moved.
        QCOMPARE(errorCode(*upload.result), core::errcToString(cloud::errc::kCancelled));
        QCOMPARE(storage.last->cancelCalls, 1);
        QCOMPARE(m_timers->activeCount(), 0);
    }
};

// Runs with a QCoreApplication, which gives the event loop that the posted completions need
// without requiring a display.
QTEST_GUILESS_MAIN(MediaUploadTest)
#include "test_media_upload.moc"
