#pragma once

// What the meeting room tests share: a meeting made on the backend, a recorder fed quiet audio
// from memory in the fixture's virtual time, and the room's context over the fixture.

#include "sync_test_support.h"

#include "core/task_scope.h"
#include "recording/file_audio_source.h"
#include "recording/meeting_recording_service.h"
#include "state/recording_delivery.h"
#include "state/room_service.h"
#include "state/state_services.h"
#include "state/wake_lock.h"
#include "support/real_work.h"
#include "support/room_fakes.h"
#include "support/test_scanner_desktop.h"
#include "ui/meeting/room/meeting_room_context.h"
#include "ui/shell/desktop_shell_context.h"

#include <QObject>
#include <QTest>

#include <memory>

namespace mavunt::testing {

// The screen's wake as the rooms leave it.
class HeldWake : public state::WakeLock {
public:
    void enable() override { held = true; }
    void disable() override { held = false; }
    bool held = false;
};

inline models::JMeeting createRoomMeeting(SyncFixture& fx) {
    auto made = waitTask(fx.api().api().meetings.createMeeting({kAlice}, core::Instant::nowUtc()));
    return made ? *made : models::JMeeting();
}

// Its microphone hands over `audioSeconds` of quiet audio, then nothing.
inline std::unique_ptr<recording::MeetingRecordingService>
makeRoomRecorder(SyncFixture& fx, double audioSeconds = 30) {
    recording::MeetingRecordingService::Dependencies deps;
    deps.timers = fx.timers;
    deps.documentsDir = fx.media().documentsDir();
    deps.currentUserId = [] { return kAlice; };
    // Checkpoints off: the recordings here are short, and a limit test runs long.
    deps.limits.checkpointIntervalMs = 24 * 3600 * 1000;
    auto timers = fx.timers;
    deps.audioSources = [timers, audioSeconds]() -> std::unique_ptr<recording::AudioSource> {
        return std::make_unique<recording::FileAudioSource>(quietPcm(audioSeconds), timers);
    };
    deps.uploadAndSend = sync::audioFileRoad(&fx.sync(), true);
    deps.uploadRecovered = sync::audioFileRoad(&fx.sync(), false);
    return std::make_unique<recording::MeetingRecordingService>(fx.api().db(), std::move(deps));
}

// The rooms' stored side over the fixture's database and message layer.
inline std::unique_ptr<state::RoomService> makeRoomService(SyncFixture& fx) {
    return std::make_unique<state::RoomService>(fx.api().db().realmUtils, &fx.sync(),
                                                fx.media().documentsDir());
}

// The room's backend as a test gives it: the meeting's status and the AI's questions go where the
// test points them; unset, the call fails as a refused one would. The participant info is never
// asked for.
class TestRoomBackend : public ui::RoomBackend {
public:
    std::function<QCoro::Task<bool>(QString meetingId, EMeetingStatus status)> changeStatus;
    std::function<QCoro::Task<core::Status>(QString meetingId, models::JMeetingMessage message,
                                            ELLMModel model, QString senderId)>
        askAI;

    QCoro::Task<bool> changeMeetingStatus(QString meetingId, EMeetingStatus status) override {
        if (!changeStatus)
            co_return false;
        co_return co_await changeStatus(std::move(meetingId), status);
    }
    QCoro::Task<void> updateMeetingParticipantInfo(QString) override { co_return; }
    QCoro::Task<core::Status> askAIForMeeting(QString meetingId, models::JMeetingMessage message,
                                              ELLMModel model, QString senderId) override {
        if (!askAI)
            co_return core::Status::failure(core::errc::kUninitialized,
                                            QStringLiteral("no way to ask the AI"));
        co_return co_await askAI(std::move(meetingId), std::move(message), model,
                                 std::move(senderId));
    }
};

// The microphone as the recorder answers, unless the test gives its own answer.
class TestMicrophone : public ui::MicrophoneAccess {
public:
    recording::MeetingRecordingService* recorder = nullptr;
    std::function<QCoro::Task<bool>()> answer;

    QCoro::Task<bool> requestPermission() override {
        if (answer)
            co_return co_await answer();
        co_return co_await recorder->requestMicrophonePermission();
    }
    void openSystemSettings() override {}
};

// A toolbar without the follow-up e-mail button.
class NoFollowUpEmail : public ui::FollowUpEmailButtons {
public:
    QWidget* button(const models::JMeeting&, std::function<void()>, QWidget*) override {
        return nullptr;
    }
};

// The participant calls a test points where it likes; unset, a call fails as a refused one
// would, no address is suggested and none is noted.
class TestParticipantCalls : public ui::ParticipantCalls {
public:
    std::function<QCoro::Task<core::Status>(QString meetingId)> leave;
    std::function<QCoro::Task<core::Result<models::JMeeting>>(QString meetingId,
                                                              QStringList participantIds)>
        add;
    std::function<void(QString address)> emailUsed;
    std::function<QCoro::Task<core::Result<models::JUser>>(QString handle)> userWithHandle;

    QCoro::Task<core::Result<models::JUser>> getUserWithHandle(QString handle) override {
        if (!userWithHandle)
            co_return refused();
        co_return co_await userWithHandle(std::move(handle));
    }
    QCoro::Task<core::Status> leaveMeeting(QString meetingId) override {
        if (!leave)
            co_return refused();
        co_return co_await leave(std::move(meetingId));
    }
    QCoro::Task<core::Result<models::JMeeting>>
    addMeetingParticipants(QString meetingId, QStringList participantIds) override {
        if (!add)
            co_return refused();
        co_return co_await add(std::move(meetingId), std::move(participantIds));
    }
    void recordEmailUsed(QString address) override {
        if (emailUsed)
            emailUsed(std::move(address));
    }
    QList<state::EmailSuggestion> suggestEmails(QString) override { return {}; }

private:
    static core::Error refused() {
        return core::Error::make(core::errc::kUninitialized, QStringLiteral("no such call"));
    }
};

// The room's calls a test stands in for, and the meeting's own actions over the fixture's state.
struct RoomFakes {
    TestRoomBackend backend;
    TestMicrophone microphone;
    NoJoinRequests joinRequests;
    NoFollowUpEmail followUpEmail;
    TestParticipantCalls participants;
    TestScannerDesktop scanner;
    TestRoomSurface surface;
    TestRecordingShare share;
    std::unique_ptr<ui::DialogMeetingActions> meeting;
};

// The parts of a room's context every room test gives; each test adds the backend calls it uses.
// `joinRequests` replaces the fakes' empty list.
inline ui::MeetingRoomContext roomContext(SyncFixture& fx, state::RoomService& rooms,
                                          recording::MeetingRecordingService& recorder,
                                          core::TaskScope& background, state::WakeLock& wake,
                                          state::RecordingDelivery& delivery, RoomFakes& fakes,
                                          ui::JoinRequestSource* joinRequests = nullptr) {
    fakes.microphone.recorder = &recorder;
    state::StateServices& state = fx.api().state();
    if (!fakes.meeting)
        fakes.meeting =
            std::make_unique<ui::DialogMeetingActions>(state.meetingActions, state.attachments);
    return ui::MeetingRoomContext{
        .engine = {.recording = recorder,
                   .messages = &fx.sync(),
                   .room = rooms,
                   .uid = fx.api().navigation().uid,
                   .timers = fx.timers,
                   .background = background,
                   .wakeLock = wake,
                   .delivery = delivery},
        .actions = {.backend = fakes.backend,
                    .microphone = fakes.microphone,
                    .joinRequests = joinRequests ? *joinRequests : fakes.joinRequests,
                    .meeting = *fakes.meeting,
                    .followUpEmail = fakes.followUpEmail},
        .lists = {.surface = fakes.surface, .share = fakes.share},
        .participants = {.calls = fakes.participants, .scanner = fakes.scanner},
    };
}

// What a room test keeps between its cases: the backend fixture, the recorder, the shell's
// state with two meetings of Alice's, the background scope and the wake; the test classes derive
// from it and call initRoom() and cleanupRoom() from their init() and cleanup().
class RoomTestBase : public QObject {
protected:
    // Two new meetings in the shell's list and a recorder; false when the backend made none.
    bool initRoom() {
        if (!m_fx.init())
            return false;
        m_fx.api().navigation().uid.set(kAlice);
        m_meeting = createRoomMeeting(m_fx);
        m_other = createRoomMeeting(m_fx);
        if (m_meeting.id().isEmpty() || m_other.id().isEmpty())
            return false;
        m_background = std::make_unique<core::TaskScope>();
        m_shell = std::make_unique<ui::DesktopShellState>();
        m_shell->meetings.set({m_meeting, m_other});
        m_recorder = makeRoomRecorder(m_fx);
        m_rooms = makeRoomService(m_fx);
        m_delivery = std::make_unique<state::RecordingDelivery>(*m_recorder, &m_fx.sync(),
                                                                m_fx.api().db().realmUtils);
        m_fakes = std::make_unique<RoomFakes>();
        return true;
    }

    // Stops a recording left running, waits for the work it started and drops the case's parts.
    void cleanupRoom() {
        if (m_recorder && (m_recorder->isRecording() || m_recorder->isPaused()))
            (void)waitTask(m_recorder->stopRecordingAndWait(std::chrono::seconds(30), false));
        settleRoom();
        m_shell.reset();
        m_background.reset();
        m_delivery.reset();
        m_recorder.reset();
        m_rooms.reset();
        m_fakes.reset();
        QCoreApplication::processEvents();
    }

    // Waits until the recorder, its row writes and the upload roads are idle.
    void settleRoom() {
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->backgroundIdle(), kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_recorder->rowWritesIdle(), kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_fx.sync().hasRunningRoads(), kRealWorkWaitMs);
        m_fx.api().drainWriteQueue();
    }

    SyncFixture m_fx;
    std::unique_ptr<recording::MeetingRecordingService> m_recorder;
    std::unique_ptr<state::RoomService> m_rooms;
    std::unique_ptr<state::RecordingDelivery> m_delivery;
    std::unique_ptr<ui::DesktopShellState> m_shell;
    // The context of a room over the fixture; each test adds the calls it uses.
    ui::MeetingRoomContext baseContext() {
        return roomContext(m_fx, *m_rooms, *m_recorder, *m_background, m_wake, *m_delivery,
                           *m_fakes);
    }

    std::unique_ptr<core::TaskScope> m_background;
    models::JMeeting m_meeting;
    models::JMeeting m_other;
    HeldWake m_wake;
    // Made anew for each case: a case's answers do not reach the next.
    std::unique_ptr<RoomFakes> m_fakes;
};

} // namespace mavunt::testing
