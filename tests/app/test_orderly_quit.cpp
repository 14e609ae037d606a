// The program's end while it records: the recording is stopped in order and its hand-off waited
// for, within the time limit; a hand-off that does not end in time, or a second request, lets the
// program go, leaving the rest to the next start. The engine runs in virtual time with real
// FFmpeg; the quit's limit and poll run on the real clock.
#include "app/orderly_quit.h"
#include "recording/recording_rig.h"
#include "support/wait_for.h"

#include "api/api_services.h"
#include "core/logger.h"
#include "media/meeting_utils.h"
#include "sync/meeting_message_sync_service.h"

#include <QSignalSpy>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using app::OrderlyQuit;
using recording::MeetingRecordingService;

namespace {

const QString kMeeting = QStringLiteral("meeting-1");
const QString kMessage = QStringLiteral("5e0c6f1a-2b3d-4c5e-8f90-a1b2c3d4e5f6");

// The upload road's port: records the hand-off and answers when told to (at once by default).
struct Road {
    QList<int> durations;
    bool hangs = false;
    std::shared_ptr<media::Completion<bool>> release = std::make_shared<media::Completion<bool>>();

    RecordingRig::Configure configure() {
        return [this](MeetingRecordingService::Dependencies& deps) {
            deps.uploadAndSend = [this](QString, models::JMeetingMessage message, QString,
                                        QString) -> QCoro::Task<core::Status> {
                durations.append(int(message.durationSeconds()));
                if (hangs) {
                    auto waiting = media::Completion<bool>::wait(release);
                    if (!co_await waiting)
                        co_return core::Status::failure(core::errc::kUploadFailed);
                }
                co_return core::Status();
            };
        };
    }
};

} // namespace

class TestOrderlyQuit : public QObject {
    Q_OBJECT

    // The database part of the root: the rig opens its database in it.
    db::DbServices m_dbServices;
    // Nothing here builds a channel: "release.env" stays empty.
    const core::DotEnv m_env;

private slots:
    // state: "idle", "recording", "paused"; the quit waits for the stop and its hand-off.
    void quitStopsTheRecordingAndWaitsForItsHandOff_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("nothing recorded") << "idle";
        QTest::newRow("recording") << "recording";
        QTest::newRow("paused") << "paused";
    }

    void quitStopsTheRecordingAndWaitsForItsHandOff() {
        QFETCH(QString, state);
        Road road;
        RecordingRig rig(m_dbServices, varyingSignal(30), {}, {}, road.configure());
        api::ApiServices api(m_env, m_dbServices.realmUtils, m_dbServices.appSettings);
        media::MeetingUtils files(&m_dbServices.realmUtils);
        sync::MeetingMessageSyncService messages(m_dbServices.realmUtils, files, api.meetings);
        OrderlyQuit quit(*rig.service, messages, core::TimerSource::system());
        QSignalSpy ready(&quit, &OrderlyQuit::readyToQuit);
        if (state != QLatin1String("idle")) {
            QVERIFY(waitTask(rig.service->startRecording(kMeeting, kMessage, QStringLiteral("x")))
                        .ok());
            advance(rig, 12000);
            if (state == QLatin1String("paused"))
                rig.service->pauseRecording();
        }

        core::LogCapture log;
        quit.requestQuit(QStringLiteral("SIGTERM"));
        // With nothing to wait for it is ready at once.
        if (ready.isEmpty())
            QVERIFY(ready.wait(30000));
        QCOMPARE(ready.count(), 1);
        QCOMPARE(ready.first().first().toBool(), true);
        QVERIFY(log.contains(QStringLiteral("[Quit] Services closed")));
        QVERIFY(!rig.service->currentMeetingId().has_value());
        QVERIFY(!rig.service->isStopping());
        if (state == QLatin1String("idle")) {
            QVERIFY(road.durations.isEmpty());
            return;
        }
        QVERIFY(log.contains(QStringLiteral("[Quit] SIGTERM: stopping the recording")));
        QCOMPARE(road.durations, QList<int>{12});
        // The engine let its microphone go.
        QVERIFY(!rig.service->isCollectingBuffers());
    }

    // A hand-off that does not end within the limit, or a second request, ends the wait; the
    // engine is left as it is (no second stop beside the running one).
    void aHandOffPastTheLimitOrASecondRequestLetsTheProgramGo_data() {
        QTest::addColumn<bool>("secondRequest");
        QTest::newRow("past the limit") << false;
        QTest::newRow("second request") << true;
    }

    void aHandOffPastTheLimitOrASecondRequestLetsTheProgramGo() {
        QFETCH(bool, secondRequest);
        Road road;
        road.hangs = true;
        RecordingRig rig(m_dbServices, varyingSignal(30), {}, {}, road.configure());
        api::ApiServices api(m_env, m_dbServices.realmUtils, m_dbServices.appSettings);
        media::MeetingUtils files(&m_dbServices.realmUtils);
        sync::MeetingMessageSyncService messages(m_dbServices.realmUtils, files, api.meetings);
        // The second request must not wait for any limit.
        const auto limit =
            secondRequest ? std::chrono::milliseconds(3'600'000) : std::chrono::milliseconds(1000);
        OrderlyQuit quit(*rig.service, messages, core::TimerSource::system(), limit);
        QSignalSpy ready(&quit, &OrderlyQuit::readyToQuit);
        QVERIFY(
            waitTask(rig.service->startRecording(kMeeting, kMessage, QStringLiteral("x"))).ok());
        advance(rig, 8000);

        core::LogCapture log;
        quit.requestQuit(QStringLiteral("Window closed"));
        // The stop reaches its hand-off and stays there.
        QTRY_COMPARE_WITH_TIMEOUT(road.durations.size(), 1, 30000);
        if (secondRequest)
            quit.requestQuit(QStringLiteral("Window closed"));
        // On a busy machine the conversion can outlast the 1 s limit, so the quit may already
        // have been reported before the hand-off was reached.
        QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 30000);
        QCOMPARE(ready.first().first().toBool(), false);
        QVERIFY(
            log.contains(QStringLiteral("[Quit] Quitting while the recording's stop still runs")));
        if (secondRequest)
            QVERIFY(log.contains(QStringLiteral("during the close: quitting at once")));
        QVERIFY(rig.service->isStopping());
        // Once more is still only once.
        quit.requestQuit(QStringLiteral("SIGINT"));
        QCoreApplication::processEvents();
        QCOMPARE(ready.count(), 1);
        QCOMPARE(road.durations.size(), 1);

        road.release->set(true);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.service->isStopping(), 10000);
        rig.settle();
    }
};

QTEST_GUILESS_MAIN(TestOrderlyQuit)
#include "test_orderly_quit.moc"
