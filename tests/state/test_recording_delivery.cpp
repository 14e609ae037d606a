// The one road that stops and delivers a recording, asked from the room and from the live panel,
// over the real engine fed from memory in virtual time, the real message layer and a backend of
// the test's own.
#include "sync_test_support.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "db/crypto_utils.h"
#include "media/ffmpeg_runner.h"
#include "recording/file_audio_source.h"
#include "recording/meeting_recording_service.h"
#include "state/recording_delivery.h"
#include "support/real_work.h"
#include "support/wait_for.h"
#include "sync/message_state.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using state::RecordingDelivery;
using state::StopPlace;
using Outcome = RecordingDelivery::Outcome;
using Delivery = RecordingDelivery::Delivery;

namespace {

const QString kMarked = QStringLiteral("Updated existing message status to processing: ");

// FFmpeg that waits at a gate before it runs: holds a conversion while the test acts.
class GatedFFmpeg : public media::FFmpegRunner {
public:
    std::shared_ptr<core::Completion<bool>> gate = std::make_shared<core::Completion<bool>>();
    int arrived = 0;

    QCoro::Task<media::FFmpegSession> execute(QStringList arguments,
                                              std::chrono::milliseconds timeLimit) override {
        ++arrived;
        auto opening = core::Completion<bool>::wait(gate);
        co_await opening;
        auto running = m_real.execute(std::move(arguments), timeLimit);
        co_return co_await running;
    }

private:
    media::ProcessFFmpegRunner m_real;
};

} // namespace

class TestRecordingDelivery : public QObject {
    Q_OBJECT

    SyncFixture m_fx;
    std::unique_ptr<recording::MeetingRecordingService> m_recorder;
    std::unique_ptr<RecordingDelivery> m_delivery;
    core::TaskScope m_tasks;

    // A recorder whose microphone hands over `audioSeconds` of audio and then nothing. With a
    // gate, its upload-and-send road waits there before it starts.
    void makeParts(double audioSeconds, std::shared_ptr<media::FFmpegRunner> ffmpeg = {},
                   std::shared_ptr<core::Completion<bool>> roadGate = {}) {
        m_delivery.reset();
        m_recorder.reset();
        recording::MeetingRecordingService::Dependencies deps;
        deps.timers = m_fx.timers;
        deps.documentsDir = m_fx.media().documentsDir();
        deps.currentUserId = [] { return kAlice; };
        deps.limits.checkpointIntervalMs = 24 * 3600 * 1000;
        auto timers = m_fx.timers;
        deps.audioSources = [timers, audioSeconds]() -> std::unique_ptr<recording::AudioSource> {
            return std::make_unique<recording::FileAudioSource>(quietPcm(audioSeconds), timers);
        };
        deps.uploadAndSend = sync::audioFileRoad(&m_fx.sync(), true);
        m_roadsArrived = 0;
        if (roadGate)
            deps.uploadAndSend = [road = deps.uploadAndSend, roadGate, arrived = &m_roadsArrived](
                                     QString meetingId, models::JMeetingMessage message,
                                     QString messageId, QString path) -> QCoro::Task<core::Status> {
                ++*arrived;
                auto opening = core::Completion<bool>::wait(roadGate);
                co_await opening;
                auto going = road(std::move(meetingId), std::move(message), std::move(messageId),
                                  std::move(path));
                co_return co_await going;
            };
        deps.uploadRecovered = sync::audioFileRoad(&m_fx.sync(), false);
        deps.ffmpeg = std::move(ffmpeg);
        m_recorder =
            std::make_unique<recording::MeetingRecordingService>(m_fx.api().db(), std::move(deps));
        m_delivery = std::make_unique<RecordingDelivery>(*m_recorder, &m_fx.sync(),
                                                         m_fx.api().db().realmUtils);
    }

    void advance(qint64 ms, qint64 step = 100) {
        for (qint64 done = 0; done < ms; done += step) {
            m_fx.timers->advance(std::min(step, ms - done));
            QCoreApplication::processEvents();
        }
    }

    // Starts a recording and lets it run for `seconds` of virtual time; its message id.
    QString record(int seconds) {
        const QString messageId = db::CryptoUtils::genUuidV4();
        if (!waitTask(m_recorder->startRecording(m_fx.meetingId, messageId, QString())).ok())
            return {};
        advance(qint64(seconds) * 1000);
        return m_recorder->isRecording() ? messageId : QString();
    }

    // Starts a stop from `place`; its delivery lands in `out`.
    void stopFrom(StopPlace place, std::optional<Delivery>* out,
                  state::RecordingVisibility visibility = state::RecordingVisibility::keep) {
        auto run = [](RecordingDelivery* delivery, RecordingDelivery::Request request,
                      std::optional<Delivery>* result) -> QCoro::Task<void> {
            *result = co_await delivery->stop(std::move(request));
        };
        RecordingDelivery::Request request;
        request.place = place;
        request.visibility = visibility;
        request.captureEnded = [this](const QString& meetingId) { m_ended.append(meetingId); };
        m_tasks.start(run(m_delivery.get(), std::move(request), out));
    }

    void settle() {
        QTRY_VERIFY_WITH_TIMEOUT(!m_delivery->isDelivering(), kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->backgroundIdle(), kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_fx.sync().hasRunningRoads(), kRealWorkWaitMs);
        m_fx.api().drainWriteQueue();
    }

    int sends() { return m_fx.calls(kSendMethod); }

    QStringList m_ended;
    int m_roadsArrived = 0;

private slots:
    void initTestCase() {
        const QString error = m_fx.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void init() {
        QVERIFY(m_fx.init());
        m_ended.clear();
        makeParts(30);
        (void)m_fx.control().clearJournal();
    }

    void cleanup() {
        if (m_recorder && (m_recorder->isRecording() || m_recorder->isPaused()))
            (void)waitTask(m_recorder->stopRecordingAndWait(std::chrono::seconds(30), false));
        settle();
        m_delivery.reset();
        m_recorder.reset();
        QCoreApplication::processEvents();
    }

    void cleanupTestCase() { m_fx.stop(); }

    // Either place stops, marks, waits and has the engine send, once; a short recording is
    // neither marked nor sent; the tab the room shows decides where the recording lands.
    void aStopFromEachPlace_data() {
        QTest::addColumn<StopPlace>("place");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("visibility");
        QTest::newRow("the room, Private tab")
            << StopPlace::room << 6 << int(Outcome::sent) << QStringLiteral("EVT_PRIVATE");
        QTest::newRow("the live panel")
            << StopPlace::livePanel << 6 << int(Outcome::sent) << QStringLiteral("EVT_SHARED");
        QTest::newRow("the room, 4 s")
            << StopPlace::room << 4 << int(Outcome::tooShort) << QString();
        QTest::newRow("the live panel, 4 s")
            << StopPlace::livePanel << 4 << int(Outcome::tooShort) << QString();
    }
    void aStopFromEachPlace() {
        QFETCH(StopPlace, place);
        QFETCH(int, seconds);
        QFETCH(int, outcome);
        QFETCH(QString, visibility);
        QSignalSpy ended(m_delivery.get(), &RecordingDelivery::captureEnded);
        core::LogCapture log;
        const QString messageId = record(seconds);
        QVERIFY(!messageId.isEmpty());
        std::optional<Delivery> delivered;
        stopFrom(place, &delivered,
                 place == StopPlace::room ? state::RecordingVisibility::hostOnly
                                          : state::RecordingVisibility::keep);
        QVERIFY(m_delivery->isStopping(place));
        QTRY_VERIFY_WITH_TIMEOUT(delivered.has_value(), kRealWorkWaitMs * 2);
        settle();
        QCOMPARE(int(delivered->outcome), outcome);
        QCOMPARE(delivered->messageId, messageId);
        QVERIFY(!delivered->joined);
        QVERIFY(!m_delivery->isStopping(place));
        QCOMPARE(m_ended, QStringList{m_fx.meetingId});
        QCOMPARE(ended.size(), 1);
        QCOMPARE(log.count(kMarked + messageId), visibility.isEmpty() ? 0 : 1);
        QCOMPARE(sends(), visibility.isEmpty() ? 0 : 1);
        const auto row = m_fx.row(messageId);
        if (visibility.isEmpty()) {
            QVERIFY(!row);
        } else {
            QCOMPARE(row->state, QStringLiteral("sent"));
            QCOMPARE(row->visibilityType, visibility);
        }
    }

    // The room and the panel stop in the same turn: one stop, one send, one outcome for both.
    // A second stop from a place whose own still runs is turned away.
    void bothPlacesAtOnce() {
        core::LogCapture log;
        const QString messageId = record(6);
        QVERIFY(!messageId.isEmpty());
        std::optional<Delivery> fromRoom;
        std::optional<Delivery> fromPanel;
        std::optional<Delivery> panelAgain;
        stopFrom(StopPlace::room, &fromRoom);
        stopFrom(StopPlace::livePanel, &fromPanel);
        stopFrom(StopPlace::livePanel, &panelAgain);
        QTRY_VERIFY_WITH_TIMEOUT(fromRoom && fromPanel && panelAgain, kRealWorkWaitMs * 2);
        settle();
        QCOMPARE(int(panelAgain->outcome), int(Outcome::alreadyStopping));
        QCOMPARE(int(fromRoom->outcome), int(Outcome::sent));
        QCOMPARE(int(fromPanel->outcome), int(Outcome::sent));
        QVERIFY(!fromRoom->joined);
        QVERIFY(fromPanel->joined);
        QCOMPARE(fromPanel->messageId, messageId);
        QCOMPARE(sends(), 1);
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        QCOMPARE(log.count(kMarked + messageId), 1);
        QCOMPARE(m_ended, QStringList{m_fx.meetingId});
        QCOMPARE(m_fx.row(messageId)->state, QStringLiteral("sent"));
    }

    // The room's stop is still converting (the engine already shows idle) when the panel stops:
    // the panel's stop shares that delivery instead of finding nothing, failing the message or
    // sending it again. A stop after it has ended finds nothing to stop.
    void aStopWhileTheOtherIsStillDelivering() {
        auto ffmpeg = std::make_shared<GatedFFmpeg>();
        makeParts(30, ffmpeg);
        const QString messageId = record(6);
        QVERIFY(!messageId.isEmpty());
        std::optional<Delivery> fromRoom;
        std::optional<Delivery> fromPanel;
        stopFrom(StopPlace::room, &fromRoom);
        QTRY_VERIFY_WITH_TIMEOUT(ffmpeg->arrived == 1, kRealWorkWaitMs);
        QVERIFY(!m_recorder->isRecording());
        QVERIFY(!m_recorder->currentMessageId().has_value());
        QVERIFY(m_delivery->isDelivering());
        stopFrom(StopPlace::livePanel, &fromPanel);
        QCoreApplication::processEvents();
        QVERIFY(!fromRoom && !fromPanel);
        ffmpeg->gate->set(true);
        QTRY_VERIFY_WITH_TIMEOUT(fromRoom && fromPanel, kRealWorkWaitMs * 2);
        settle();
        QCOMPARE(int(fromRoom->outcome), int(Outcome::sent));
        QCOMPARE(int(fromPanel->outcome), int(Outcome::sent));
        QVERIFY(fromPanel->joined);
        QCOMPARE(sends(), 1);
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        QCOMPARE(m_fx.row(messageId)->state, QStringLiteral("sent"));

        std::optional<Delivery> late;
        stopFrom(StopPlace::livePanel, &late);
        QTRY_VERIFY_WITH_TIMEOUT(late.has_value(), kRealWorkWaitMs);
        QCOMPARE(int(late->outcome), int(Outcome::nothingToStop));
    }

    // A microphone that gave 0.65 s and then nothing while the clock ran on for 40 s: the
    // recording is too short by its audio, not complete by its timer; nothing is sent.
    void aMicrophoneThatWentQuietGivesATooShortRecording() {
        makeParts(0.65);
        const QString messageId = record(40);
        QVERIFY(!messageId.isEmpty());
        QCOMPARE(m_recorder->elapsedSeconds(), 40);
        std::optional<Delivery> delivered;
        stopFrom(StopPlace::room, &delivered);
        QTRY_VERIFY_WITH_TIMEOUT(delivered.has_value(), kRealWorkWaitMs * 2);
        settle();
        QCOMPARE(int(delivered->outcome), int(Outcome::tooShort));
        // The real length, not the timer's.
        QVERIFY2(delivered->detail.startsWith(QStringLiteral("0.")), qPrintable(delivered->detail));
        QCOMPARE(sends(), 0);
        QCOMPARE(m_fx.calls(kUploadMethod), 0);
        QVERIFY(!m_fx.row(messageId));
    }

    // A refused send is told as such, and the road's own final state stays.
    void aRefusedSendIsNotComplete() {
        QVERIFY(m_fx.control().scriptStatus(kSendMethod, 7, QStringLiteral("no"), 10).ok());
        const QString messageId = record(6);
        QVERIFY(!messageId.isEmpty());
        std::optional<Delivery> delivered;
        stopFrom(StopPlace::livePanel, &delivered);
        QTRY_VERIFY_WITH_TIMEOUT(delivered.has_value(), kRealWorkWaitMs * 2);
        settle();
        QCOMPARE(int(delivered->outcome), int(Outcome::notSent));
        QCOMPARE(m_fx.row(messageId)->state, QStringLiteral("unauthorized"));
    }

    // The engine's wait ends once its poll finds the converted file; the upload and the send
    // may still be under way then. The outcome waits for them: read at the hand-over, the
    // recording was told as not sent and its message marked failed while it went.
    void anUploadStillUnderWayIsWaitedFor() {
        auto gate = std::make_shared<core::Completion<bool>>();
        makeParts(30, {}, gate);
        const QString messageId = record(6);
        QVERIFY(!messageId.isEmpty());
        std::optional<Delivery> delivered;
        stopFrom(StopPlace::room, &delivered);
        QTRY_VERIFY_WITH_TIMEOUT(m_roadsArrived == 1, kRealWorkWaitMs * 2);
        // The file is converted and the road held: the engine's poll finds the file and its
        // wait ends.
        advance(3000);
        QTest::qWait(500);
        QVERIFY(!delivered.has_value());
        QCOMPARE(m_fx.row(messageId)->state, QStringLiteral("processing"));
        gate->set(true);
        QTRY_VERIFY_WITH_TIMEOUT(delivered.has_value(), kRealWorkWaitMs * 2);
        settle();
        QCOMPARE(int(delivered->outcome), int(Outcome::sent));
        QCOMPARE(sends(), 1);
        QCOMPARE(m_fx.row(messageId)->state, QStringLiteral("sent"));
    }

    // The tab the host stopped on cannot be stored (the database refuses it): the capture ends,
    // but the recording is not sent, neither shared nor anywhere else, not by a retry either; its
    // file and row stay and the stop reads as not sent. Once the database takes the tab again,
    // the recording goes there.
    void aTabThatCannotBeStoredIsNotSentElsewhere() {
        m_fx.sync().setBusyMessageCheck(
            [this](const QString& id) { return m_recorder && m_recorder->isBusyMessage(id); });
        auto writer = m_fx.api().db().realm->openReader();
        QVERIFY(writer);
        for (const char* when : {"INSERT", "UPDATE"})
            QVERIFY((*writer)
                        ->exec(QStringLiteral(
                                   R"(CREATE TRIGGER "refuse_private_%1" BEFORE %1 ON )"
                                   R"("RMeetingMessage" WHEN NEW."visibilityType" = 'EVT_PRIVATE' )"
                                   R"(BEGIN SELECT RAISE(ABORT, 'refused'); END)")
                                   .arg(QLatin1String(when)))
                        .ok());
        const QString messageId = record(6);
        QVERIFY(!messageId.isEmpty());
        std::optional<Delivery> delivered;
        stopFrom(StopPlace::room, &delivered, state::RecordingVisibility::hostOnly);
        QTRY_VERIFY_WITH_TIMEOUT(delivered.has_value(), kRealWorkWaitMs * 2);
        settle();
        QCOMPARE(int(delivered->outcome), int(Outcome::notSent));
        QCOMPARE(m_ended, QStringList{m_fx.meetingId});
        QCOMPARE(sends(), 0);
        QCOMPARE(m_fx.calls(kUploadMethod), 0);
        const auto row = m_fx.row(messageId);
        QVERIFY(row);
        QCOMPARE(row->state, QStringLiteral("failed"));
        QVERIFY(QFile::exists(row->filePath));

        // The room's retry leaves it alone while its tab is not stored.
        QVERIFY(!waitTask(m_fx.sync().retryMessage(messageId)).ok());
        advance(qint64(RecordingDelivery::kTabRetry.count()) * 2000);
        settle();
        QCOMPARE(sends(), 0);
        QCOMPARE(m_fx.calls(kUploadMethod), 0);

        for (const char* when : {"INSERT", "UPDATE"})
            QVERIFY((*writer)
                        ->exec(QStringLiteral(R"(DROP TRIGGER "refuse_private_%1")")
                                   .arg(QLatin1String(when)))
                        .ok());
        advance(qint64(RecordingDelivery::kTabRetry.count()) * 1000 + 500);
        QTRY_COMPARE_WITH_TIMEOUT(sends(), 1, kRealWorkWaitMs * 2);
        settle();
        QCOMPARE(m_fx.row(messageId)->visibilityType, QStringLiteral("EVT_PRIVATE"));
        QCOMPARE(m_fx.row(messageId)->state, QStringLiteral("sent"));
        m_fx.sync().setBusyMessageCheck({});
    }

    // The host stops on the Private tab and the database refuses the tab; the program then ends
    // (its hold on the message with it) and starts again. Whatever road takes the recording up
    // while the database still refuses, nothing goes out, shared or otherwise; once it takes
    // the tab, that road sends the recording to the Private tab.
    void aRefusedTabOutlivesARestart_data() {
        QTest::addColumn<QString>("refused");
        QTest::addColumn<bool>("byRecovery");
        // The refusal: only the Private tab, or every change of the recording's row (the stop's
        // later writes are lost too, as in a database that fails for good).
        QTest::newRow("the Private tab, then the room's retry")
            << QStringLiteral(R"(WHEN NEW."visibilityType" = 'EVT_PRIVATE')") << false;
        QTest::newRow("every change of the row, then the start-up recovery") << QString() << true;
    }
    void aRefusedTabOutlivesARestart() {
        QFETCH(QString, refused);
        QFETCH(bool, byRecovery);
        m_fx.sync().setBusyMessageCheck(
            [this](const QString& id) { return m_recorder && m_recorder->isBusyMessage(id); });
        const QString messageId = record(6);
        QVERIFY(!messageId.isEmpty());
        auto writer = m_fx.api().db().realm->openReader();
        QVERIFY(writer);
        const QStringList whens =
            refused.isEmpty() ? QStringList{QStringLiteral("UPDATE")}
                              : QStringList{QStringLiteral("INSERT"), QStringLiteral("UPDATE")};
        for (const QString& when : whens)
            QVERIFY((*writer)
                        ->exec(QStringLiteral(R"(CREATE TRIGGER "refuse_%1" BEFORE %1 ON )"
                                              R"("RMeetingMessage" %2 )"
                                              R"(BEGIN SELECT RAISE(ABORT, 'refused'); END)")
                                   .arg(when, refused))
                        .ok());
        std::optional<Delivery> delivered;
        stopFrom(StopPlace::room, &delivered, state::RecordingVisibility::hostOnly);
        QTRY_VERIFY_WITH_TIMEOUT(delivered.has_value(), kRealWorkWaitMs * 2);
        settle();
        QCOMPARE(int(delivered->outcome), int(Outcome::notSent));

        // The restart: the engine and its hold go, a new one comes.
        makeParts(30);
        const auto road = [&]() -> bool {
            if (byRecovery)
                return waitTask(m_recorder->recoverIncompleteRecordings()).ok();
            return waitTask(m_fx.sync().retryMessage(messageId)).ok();
        };
        QVERIFY(!road());
        settle();
        QCOMPARE(sends(), 0);
        QCOMPARE(m_fx.calls(kUploadMethod), 0);
        QCOMPARE(m_fx.row(messageId)->visibilityType, QStringLiteral("EVT_SHARED"));

        for (const QString& when : whens)
            QVERIFY((*writer)->exec(QStringLiteral(R"(DROP TRIGGER "refuse_%1")").arg(when)).ok());
        QVERIFY(road());
        settle();
        const QList<cloud::JournalEntry> sent = m_fx.api().calls(kSendMethod);
        QCOMPARE(sent.size(), 1);
        QCOMPARE(ApiFixture::request<SendMeetingMessageRequest>(sent.first())
                     .meetingmessage()
                     .visibilitytype(),
                 PMeetingMessage::EVT_PRIVATE);
        QCOMPARE(m_fx.row(messageId)->visibilityType, QStringLiteral("EVT_PRIVATE"));
        QCOMPARE(m_fx.row(messageId)->state, QStringLiteral("sent"));
        m_fx.sync().setBusyMessageCheck({});
    }

    // The upload still runs when the stop's wait for it ends: the recording is told as still on
    // its way, nothing marks it failed, and its row ends as the upload does.
    void aSlowUploadIsStillOnItsWay_data() {
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("state");
        QTest::newRow("sent at last") << false << QStringLiteral("sent");
        QTest::newRow("refused at last") << true << QStringLiteral("unauthorized");
    }
    void aSlowUploadIsStillOnItsWay() {
        QFETCH(bool, refused);
        QFETCH(QString, state);
        if (refused)
            QVERIFY(m_fx.control().scriptStatus(kSendMethod, 7, QStringLiteral("no"), 10).ok());
        auto gate = std::make_shared<core::Completion<bool>>();
        makeParts(30, {}, gate);
        const QString messageId = record(6);
        QVERIFY(!messageId.isEmpty());
        std::optional<Delivery> delivered;
        stopFrom(StopPlace::room, &delivered);
        QTRY_VERIFY_WITH_TIMEOUT(m_roadsArrived == 1, kRealWorkWaitMs * 2);
        // The engine's poll finds the converted file, the capture ends and the wait for the
        // upload begins; then it runs out.
        advance(3000);
        QTRY_COMPARE_WITH_TIMEOUT(m_ended, QStringList{m_fx.meetingId}, kRealWorkWaitMs);
        QVERIFY(!delivered.has_value());
        advance(std::chrono::milliseconds(RecordingDelivery::kUploadWait).count(), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(delivered.has_value(), kRealWorkWaitMs);
        QCOMPARE(int(delivered->outcome), int(Outcome::stillSending));
        QVERIFY(!m_delivery->isDelivering());
        QCOMPARE(m_fx.row(messageId)->state, QStringLiteral("processing"));
        gate->set(true);
        settle();
        QCOMPARE(sends(), 1);
        QCOMPARE(m_fx.row(messageId)->state, state);
    }
};

QTEST_GUILESS_MAIN(TestRecordingDelivery)
#include "test_recording_delivery.moc"
