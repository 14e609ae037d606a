#pragma once

// What the meeting room tests share: a meeting made on the backend, a recorder fed quiet audio
// from memory in the fixture's virtual time, and the room's context over the fixture.

#include "sync_test_support.h"

#include "core/task_scope.h"
#include "recording/file_audio_source.h"
#include "recording/meeting_recording_service.h"
#include "state/room_service.h"
#include "state/wake_lock.h"
#include "support/real_work.h"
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

inline std::unique_ptr<recording::MeetingRecordingService> makeRoomRecorder(SyncFixture& fx) {
    recording::MeetingRecordingService::Dependencies deps;
    deps.timers = fx.timers;
    deps.documentsDir = fx.media().documentsDir();
    deps.currentUserId = [] { return kAlice; };
    // Checkpoints off: the recordings here are short, and a limit test runs long.
    deps.limits.checkpointIntervalMs = 24 * 3600 * 1000;
    auto timers = fx.timers;
    deps.audioSources = [timers]() -> std::unique_ptr<recording::AudioSource> {
        return std::make_unique<recording::FileAudioSource>(quietPcm(30), timers);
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

// The parts of a room's context every room test gives; each test adds the backend calls it uses.
inline ui::MeetingRoomContext roomContext(SyncFixture& fx, state::RoomService& rooms,
                                          recording::MeetingRecordingService* recorder,
                                          core::TaskScope* background, state::WakeLock* wake) {
    ui::MeetingRoomContext ctx;
    ctx.recording = recorder;
    ctx.messages = &fx.sync();
    ctx.room = &rooms;
    ctx.uid = &fx.api().navigation().uid;
    ctx.timers = fx.timers;
    ctx.background = background;
    ctx.wakeLock = wake;
    return ctx;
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
        return true;
    }

    // Stops a recording left running, waits for the work it started and drops the case's parts.
    void cleanupRoom() {
        if (m_recorder && (m_recorder->isRecording() || m_recorder->isPaused()))
            (void)waitTask(m_recorder->stopRecordingAndWait(std::chrono::seconds(30), false));
        settleRoom();
        m_shell.reset();
        m_background.reset();
        m_recorder.reset();
        m_rooms.reset();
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
    std::unique_ptr<ui::DesktopShellState> m_shell;
    std::unique_ptr<core::TaskScope> m_background;
    models::JMeeting m_meeting;
    models::JMeeting m_other;
    HeldWake m_wake;
};

} // namespace mavunt::testing
