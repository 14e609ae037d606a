// Recovery of interrupted recordings with real files, the real database, real FFmpeg and the
// message layer's upload road against a backend of this test's own: what an interruption leaves
// on disk becomes one PCM file, is converted, uploaded and sent once; what cannot be rebuilt keeps
// its files and list for the next run.
#include "recording_rig.h"
#include "support/real_work.h"
#include "sync_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace mavunt;
using namespace mavunt::testing;
using recording::MeetingRecordingService;

namespace {

const QString kMessage = QStringLiteral("5e0c6f1a-2b3d-4c5e-8f90-a1b2c3d4e5f6");
const QString kOther = QStringLiteral("7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
// Pieces of the expected recording that are not segments.
constexpr int kPart = -1;
constexpr int kMerged = -2;

QString listJson(const QStringList& paths) {
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(paths)).toJson(QJsonDocument::Compact));
}

// Distinct audio per piece, so the order of the rebuilt file shows.
QByteArray segmentAudio(int n) {
    return tonePcm(1.0, 300.0 + 80.0 * n);
}
QByteArray partAudio(qint64 bytes) {
    return tonePcm(double(bytes) / 96000.0 + 1.0, 1500.0).left(bytes);
}
QByteArray mergedAudio() {
    return tonePcm(7.0, 900.0);
}

// Real FFmpeg that holds every run until the gate opens.
class GatedRunner : public media::FFmpegRunner {
public:
    std::shared_ptr<media::Completion<bool>> gate = std::make_shared<media::Completion<bool>>();
    int runs = 0;

    QCoro::Task<media::FFmpegSession> execute(QStringList arguments,
                                              std::chrono::milliseconds limit) override {
        ++runs;
        auto waiting = media::Completion<bool>::wait(gate);
        co_await waiting;
        auto running = m_real.execute(std::move(arguments), limit);
        co_return co_await running;
    }

private:
    media::ProcessFFmpegRunner m_real;
};

} // namespace

class TestRecordingRecovery : public QObject {
    Q_OBJECT

    SyncFixture m_fx;
    std::shared_ptr<SpyRunner> m_spy;
    std::unique_ptr<MeetingRecordingService> m_service;
    recording::FileAudioSource* m_source = nullptr;

    QString path(const QString& id, const QString& suffix) const {
        return m_fx.audioPath(id + suffix);
    }
    QString segment(const QString& id, int n) const {
        return path(id, QStringLiteral("_seg%1.pcm").arg(n));
    }

    void makeService(std::shared_ptr<media::FFmpegRunner> runner = {}) {
        m_spy = std::make_shared<SpyRunner>();
        MeetingRecordingService::Dependencies deps;
        deps.timers = m_fx.timers;
        deps.documentsDir = m_fx.media().documentsDir();
        deps.currentUserId = [] { return kAlice; };
        deps.ffmpeg = runner ? runner : m_spy;
        deps.audioSources = [this]() -> std::unique_ptr<recording::AudioSource> {
            auto source =
                std::make_unique<recording::FileAudioSource>(varyingSignal(120), m_fx.timers);
            m_source = source.get();
            return source;
        };
        deps.uploadRecovered = [this](QString meetingId, models::JMeetingMessage message,
                                      QString messageId, QString file) {
            sync::UploadOptions options;
            options.localFilePath = std::move(file);
            return m_fx.sync().uploadFileAndSendMessage(std::move(meetingId), std::move(message),
                                                        std::move(messageId), options);
        };
        m_service =
            std::make_unique<MeetingRecordingService>(m_fx.api().root().db(), std::move(deps));
    }

    void settle() {
        QTRY_VERIFY_WITH_TIMEOUT(m_service->backgroundIdle(), kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_service->rowWritesIdle(), kRealWorkWaitMs);
        m_fx.api().drainWriteQueue();
    }

    // What the run came to.
    core::Status recover() {
        core::Status status = waitTask(m_service->recoverIncompleteRecordings());
        settle();
        return status;
    }

    // A recording row as the engine leaves it: "sent" (the default) and nothing uploaded.
    void storeRecording(const QString& id, const QString& pcmTempPath,
                        const QString& pcmPath = {}) {
        m_fx.storeRow(id, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            row.pcmTempPath = pcmTempPath;
            row.pcmPath = pcmPath;
        });
    }

    // The rebuilt recording was converted, uploaded and sent exactly once.
    void verifySent(const QString& id, const QByteArray& audio) {
        const auto row = m_fx.row(id);
        QVERIFY(row.has_value());
        QCOMPARE(row->state, QStringLiteral("sent"));
        QVERIFY(row->storagePath.endsWith(id + QStringLiteral(".ogg")));
        QVERIFY(row->pcmTempPath.isEmpty());
        QCOMPARE(row->filePath, path(id, QStringLiteral(".ogg")));
        QCOMPARE(row->durationSeconds, qRound64(double(audio.size()) / 96000.0));
        QVERIFY(!m_spy->inputs.isEmpty());
        QVERIFY2(m_spy->inputs.last() == audio, "the converted PCM is not the recording");
        QVERIFY(!QFileInfo::exists(path(id, QStringLiteral(".pcm.part"))));
        QVERIFY(QDir(m_fx.audioDir()).entryList({id + QStringLiteral("_seg*")}).isEmpty());
    }

private slots:
    void initTestCase() { QCOMPARE(m_fx.start(), QString()); }
    void init() {
        QVERIFY(m_fx.init());
        makeService();
    }
    void cleanup() {
        m_service.reset();
        m_fx.api().drainWriteQueue();
    }
    void cleanupTestCase() { m_fx.stop(); }

    // What an interruption leaves: "form" is how the row names it ("list": the segment list,
    // "single": the part's path as a start writes it, "merged": the merged file's path,
    // "afterMerge": a list whose merge finished (pcmPath written) before the interruption,
    // "empty": "[]"); "listed" and "present" are segment numbers, "part" the part file's size.
    void rebuildsWhatTheInterruptionLeft_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QList<int>>("listed");
        QTest::addColumn<QList<int>>("present");
        QTest::addColumn<int>("part");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QList<int>>("rebuilt");
        QTest::addColumn<QString>("log");
        using L = QList<int>;
        QTest::newRow("single path with merged PCM")
            << "merged" << L{} << L{} << 0 << "sent" << L{kMerged} << "";
        QTest::newRow("part of 2 MB without segments")
            << "single" << L{} << L{} << 2000000 << "sent" << L{kPart}
            << "✅ Recovered .pcm.part to: ";
        QTest::newRow("segments 0-3 and a 1.5 MB part make 0-4")
            << "list" << L{0, 1, 2, 3} << L{0, 1, 2, 3} << 1500000 << "sent" << L{0, 1, 2, 3, kPart}
            << "Added .pcm.part as extra segment, total segments: 5";
        QTest::newRow("segment 2 missing") << "list" << L{0, 1, 2, 3} << L{0, 1, 3} << 1500000
                                           << "sent" << L{0, 1, 3, kPart} << "Segment not found: ";
        // A lost segment leaves a gap, not a failed recording: the rest goes out in order.
        QTest::newRow("segment 0 missing")
            << "list" << L{0, 1, 2} << L{1, 2} << 1500000 << "sent" << L{1, 2, kPart}
            << "Recovering " + kMessage + " with a gap: 1 of 3 listed segments are missing (" +
                   kMessage + "_seg0.pcm)";
        QTest::newRow("the only segment missing, its part is sent")
            << "list" << L{0} << L{} << 1900000 << "sent" << L{kPart} << "Segment not found: ";
        QTest::newRow("an empty list and a part")
            << "empty" << L{} << L{} << 600000 << "sent" << L{kPart} << "";
        QTest::newRow("a part of 300 KB after segments is their last")
            << "list" << L{0, 1} << L{0, 1} << 300000 << "sent" << L{0, 1, kPart} << "";
        QTest::newRow("segments 3 and up in number order")
            << "list" << L{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}
            << L{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11} << 0 << "sent"
            << L{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11} << "";
        // A crash between a checkpoint's rename and its row write: the row lags one segment.
        QTest::newRow("a cut segment not yet listed")
            << "list" << L{0, 1} << L{0, 1, 2} << 200000 << "sent" << L{0, 1, 2, kPart}
            << "Segment on disk but not listed, included: ";
        QTest::newRow("the first cut not yet listed")
            << "single" << L{} << L{0} << 200000 << "sent" << L{0, kPart} << "";
        QTest::newRow("a part-only recording of 6 s")
            << "single" << L{} << L{} << 576000 << "sent" << L{kPart} << "";
        QTest::newRow("a part-only recording of 4 s is discarded")
            << "single" << L{} << L{} << 384000 << "discarded" << L{}
            << ".pcm.part too short to keep (384000 bytes)";
        QTest::newRow("a stop cut off after its merge")
            << "afterMerge" << L{0, 1, 2} << L{} << 0 << "sent" << L{kMerged}
            << "The recording was already rebuilt: ";
        QTest::newRow("a stop cut off while deleting the merged segments")
            << "afterMerge" << L{0, 1, 2} << L{2} << 0 << "sent" << L{kMerged} << "";
        QTest::newRow("all segments missing")
            << "list" << L{0, 1, 2} << L{} << 0 << "failed" << L{}
            << "Failed to recover " + kMessage + ": All segments missing";
        QTest::newRow("an empty list")
            << "empty" << L{} << L{} << 0 << "failed" << L{}
            << "Failed to recover " + kMessage + ": No segments to recover";
    }

    void rebuildsWhatTheInterruptionLeft() {
        QFETCH(QString, form);
        QFETCH(QList<int>, listed);
        QFETCH(QList<int>, present);
        QFETCH(int, part);
        QFETCH(QString, outcome);
        QFETCH(QList<int>, rebuilt);
        QFETCH(QString, log);

        for (const int n : present)
            QVERIFY(writeFile(segment(kMessage, n), segmentAudio(n)));
        if (part > 0)
            QVERIFY(writeFile(path(kMessage, ".pcm.part"), partAudio(part)));
        const QString merged = path(kMessage, ".pcm");
        if (form == "merged" || form == "afterMerge")
            QVERIFY(writeFile(merged, mergedAudio()));
        QStringList listedPaths;
        for (const int n : listed)
            listedPaths.append(segment(kMessage, n));
        QString pcmTempPath = listJson(listedPaths);
        if (form == "single")
            pcmTempPath = path(kMessage, ".pcm.part");
        else if (form == "merged")
            pcmTempPath = merged;
        storeRecording(kMessage, pcmTempPath, form == "afterMerge" ? merged : QString());

        QByteArray expected;
        for (const int piece : rebuilt)
            expected += piece == kPart     ? partAudio(part)
                        : piece == kMerged ? mergedAudio()
                                           : segmentAudio(piece);

        core::LogCapture capture;
        const core::Status status = recover();
        if (!log.isEmpty())
            QVERIFY2(capture.contains(log), qPrintable(log));
        // A recording that could not be rebuilt is the run's failure, and names it.
        QCOMPARE(status.ok(), outcome != "failed");
        if (!status)
            QVERIFY(status.error().message.contains(kMessage));
        if (outcome == "sent") {
            verifySent(kMessage, expected);
            QCOMPARE(m_fx.calls(kUploadMethod), 1);
            QCOMPARE(m_fx.calls(kSendMethod), 1);
            return;
        }
        QCOMPARE(m_fx.calls(kUploadMethod), 0);
        QVERIFY(m_spy->inputs.isEmpty());
        const auto row = m_fx.row(kMessage);
        if (outcome == "discarded") {
            QVERIFY(!row.has_value());
            QVERIFY(!QFileInfo::exists(path(kMessage, ".pcm.part")));
            return;
        }
        QCOMPARE(row->state, QStringLiteral("failed"));
        QCOMPARE(row->pcmTempPath, pcmTempPath);
        QVERIFY(capture.contains("Keeping segments for next recovery attempt"));
    }

    // A merge that fails keeps the segments, the part (now the last segment) and the list; the
    // next run rebuilds the whole recording.
    void aFailedMergeIsTriedAgainAtTheNextRun() {
        QStringList listed;
        for (int n = 0; n < 3; ++n) {
            QVERIFY(writeFile(segment(kMessage, n), segmentAudio(n)));
            listed.append(segment(kMessage, n));
        }
        QVERIFY(writeFile(path(kMessage, ".pcm.part"), partAudio(300000)));
        storeRecording(kMessage, listJson(listed));
        // The merged file cannot be written while a folder has its name.
        QVERIFY(QDir().mkpath(path(kMessage, ".pcm")));
        core::LogCapture capture;
        QVERIFY(!recover());
        QVERIFY(capture.contains("Failed to merge segments"));
        auto row = m_fx.row(kMessage);
        QCOMPARE(row->state, QStringLiteral("failed"));
        QCOMPARE(row->pcmTempPath, listJson(listed));
        for (int n = 0; n < 4; ++n)
            QVERIFY(QFileInfo::exists(segment(kMessage, n)));
        QCOMPARE(m_fx.calls(kUploadMethod), 0);

        QVERIFY(QDir().rmdir(path(kMessage, ".pcm")));
        QVERIFY(recover().ok());
        verifySent(kMessage,
                   segmentAudio(0) + segmentAudio(1) + segmentAudio(2) + partAudio(300000));
        QCOMPARE(m_fx.calls(kSendMethod), 1);

        // Nothing is left for a later run to send again.
        QVERIFY(recover().ok());
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        QCOMPARE(m_fx.calls(kSendMethod), 1);
    }

    // A stop cut off after its file was finished (a quit past its limit, a crash during the
    // conversion or the upload) leaves no segment list: the next start converts what needs it and
    // sends it, once. A failed row waits for the user's retry; another sender's is not ours.
    void aHandOffCutOffAfterItsFileIsResumedOnce_data() {
        QTest::addColumn<QString>("left"); // "pcm": the merged file, "ogg": the converted one
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<bool>("sent");
        QTest::newRow("merged, cut off before the conversion") << "pcm"
                                                               << "sent" << kAlice << true;
        QTest::newRow("converted, cut off during the upload") << "ogg"
                                                              << "uploading" << kAlice << true;
        QTest::newRow("failed: left to the retry") << "ogg"
                                                   << "failed" << kAlice << false;
        QTest::newRow("another sender's") << "pcm"
                                          << "sent"
                                          << "bob" << false;
    }

    void aHandOffCutOffAfterItsFileIsResumedOnce() {
        QFETCH(QString, left);
        QFETCH(QString, state);
        QFETCH(QString, sender);
        QFETCH(bool, sent);
        const QString merged = path(kMessage, ".pcm");
        const QString ogg = path(kMessage, ".ogg");
        QVERIFY(writeFile(merged, mergedAudio()));
        if (left == "ogg") {
            QVERIFY(waitTask(m_fx.media().compressPcmToOgg(path(kMessage, "")))->isSuccess());
            QVERIFY(QFile::remove(merged));
        }
        m_fx.storeRow(kMessage, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            row.state = state;
            row.senderId = sender;
            row.durationSeconds = 7;
            if (left == "pcm") {
                row.pcmPath = merged;
            } else {
                row.filePath = ogg;
                row.fileSize = QFileInfo(ogg).size();
            }
        });

        QVERIFY(recover().ok());
        if (!sent) {
            QCOMPARE(m_fx.calls(kUploadMethod), 0);
            QCOMPARE(m_fx.row(kMessage)->state, state);
            return;
        }
        const auto row = m_fx.row(kMessage);
        QCOMPARE(row->state, QStringLiteral("sent"));
        QVERIFY(row->storagePath.endsWith(kMessage + QStringLiteral(".ogg")));
        if (left == "pcm")
            QVERIFY(m_spy->inputs.last() == mergedAudio());
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        QCOMPARE(m_fx.calls(kSendMethod), 1);
        // A later start finds nothing more to send.
        QVERIFY(recover().ok());
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        QCOMPARE(m_fx.calls(kSendMethod), 1);
    }

    void twoInterruptedRecordingsAreFinishedInOneRun() {
        QVERIFY(writeFile(segment(kMessage, 0), segmentAudio(0)));
        QVERIFY(writeFile(path(kMessage, ".pcm.part"), partAudio(500000)));
        storeRecording(kMessage, listJson({segment(kMessage, 0)}));
        QVERIFY(writeFile(path(kOther, ".pcm.part"), partAudio(600000)));
        storeRecording(kOther, path(kOther, ".pcm.part"));
        QVERIFY(recover().ok());
        QCOMPARE(m_fx.row(kMessage)->state, QStringLiteral("sent"));
        QCOMPARE(m_fx.row(kOther)->state, QStringLiteral("sent"));
        QCOMPARE(m_fx.calls(kUploadMethod), 2);
        QCOMPARE(m_fx.calls(kSendMethod), 2);
    }

    // Recovery from the storage screen while recording: the live recording's files and row are
    // left as they are, and its recording goes on into the same part.
    void theRunningRecordingIsLeftAlone() {
        QVERIFY(waitTask(m_service->startRecording(m_fx.meetingId, kMessage, QString())).ok());
        for (int i = 0; i < 40; ++i) {
            m_fx.timers->advance(1000);
            QCoreApplication::processEvents();
        }
        settle();
        const auto before = m_fx.row(kMessage);
        QVERIFY(before && before->pcmTempPath.startsWith(QLatin1Char('[')));
        const qint64 partBytes = QFileInfo(path(kMessage, ".pcm.part")).size();
        QVERIFY(partBytes > 0);
        // Old enough for the sweep to look at it.
        QFile seg0(segment(kMessage, 0));
        QVERIFY(seg0.open(QIODevice::ReadWrite));
        QVERIFY(seg0.setFileTime(QDateTime::currentDateTime().addDays(-3),
                                 QFileDevice::FileModificationTime));
        seg0.close();

        core::LogCapture capture;
        QVERIFY(recover().ok());
        QVERIFY(capture.contains("Skipping " + kMessage + ": it is being recorded or stopped"));
        QCOMPARE(m_fx.row(kMessage)->pcmTempPath, before->pcmTempPath);
        QVERIFY(QFileInfo::exists(segment(kMessage, 0)));
        QVERIFY(QFileInfo(path(kMessage, ".pcm.part")).size() >= partBytes);
        QVERIFY(m_spy->inputs.isEmpty());
        QVERIFY(m_service->isRecording());
        QCOMPARE(m_fx.calls(kUploadMethod), 0);
    }

    // A stop still converting owns its files even once the screens see the service idle: a
    // recovery meanwhile (from the storage screen) must not convert them a second time.
    void aRunningStopIsLeftAlone() {
        auto runner = std::make_shared<GatedRunner>();
        makeService(runner);
        QVERIFY(waitTask(m_service->startRecording(m_fx.meetingId, kMessage, QString())).ok());
        for (int i = 0; i < 35; ++i) {
            m_fx.timers->advance(1000);
            QCoreApplication::processEvents();
        }
        std::optional<std::optional<QString>> stopped;
        auto stop = [](MeetingRecordingService* service,
                       std::optional<std::optional<QString>>* out) -> QCoro::Task<void> {
            auto stopping = service->stopRecording();
            out->emplace((co_await stopping).filePath);
        };
        auto stopping = stop(m_service.get(), &stopped);
        QTRY_COMPARE_WITH_TIMEOUT(runner->runs, 1, kRealWorkWaitMs);
        QVERIFY(!m_service->currentMessageId().has_value());
        // As if the stop's last row write had not landed: the row still lists its segments.
        const QString listed = listJson({segment(kMessage, 0), segment(kMessage, 1)});
        const db::RealmUtils::Body relist = [listed](db::WriteTxn& txn) {
            txn.modify<db::RMeetingMessage>(
                db::PrimaryKey(kMessage), [&](db::RMeetingMessage& r) { r.pcmTempPath = listed; });
        };
        QVERIFY(waitTask(m_fx.api().root().db().realmUtils.write(relist)).ok());

        core::LogCapture capture;
        QVERIFY(waitTask(m_service->recoverIncompleteRecordings()).ok());
        QVERIFY(capture.contains("Skipping " + kMessage + ": it is being recorded or stopped"));
        QCOMPARE(runner->runs, 1);
        runner->gate->set(true);
        QTRY_VERIFY_WITH_TIMEOUT(stopped.has_value(), 30000);
        QCOMPARE(*stopped, std::optional<QString>(path(kMessage, ".ogg")));
        QCOMPARE(runner->runs, 1);
    }

    // The first run waits 5 s after the service's start.
    void theStartRunsRecoveryFiveSecondsLater() {
        QVERIFY(writeFile(path(kMessage, ".pcm.part"), partAudio(600000)));
        storeRecording(kMessage, path(kMessage, ".pcm.part"));
        QCOMPARE(waitTask(m_service->init()), m_service.get());
        m_fx.timers->advance(4900);
        QCoreApplication::processEvents();
        QVERIFY(!m_service->isRecovering());
        QVERIFY(QFileInfo::exists(path(kMessage, ".pcm.part")));
        m_fx.timers->advance(100);
        QTRY_VERIFY_WITH_TIMEOUT(m_fx.row(kMessage)->state == QStringLiteral("sent"), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(!m_service->isRecovering(), kRealWorkWaitMs);
    }

    // A second call while a run is under way waits for it and sends nothing twice.
    void aSecondCallWaitsForTheRunningOne() {
        QVERIFY(writeFile(path(kMessage, ".pcm.part"), partAudio(600000)));
        storeRecording(kMessage, path(kMessage, ".pcm.part"));
        bool firstDone = false;
        bool secondDone = false;
        auto run = [](QCoro::Task<core::Status> task, bool* done) -> QCoro::Task<void> {
            const core::Status status = co_await std::move(task);
            *done = status.ok();
        };
        auto first = run(m_service->recoverIncompleteRecordings(), &firstDone);
        auto second = run(m_service->recoverIncompleteRecordings(), &secondDone);
        QTRY_VERIFY_WITH_TIMEOUT(firstDone && secondDone, 60000);
        settle();
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        QCOMPARE(m_fx.calls(kSendMethod), 1);
    }
};

QTEST_GUILESS_MAIN(TestRecordingRecovery)
#include "test_recording_recovery.moc"
