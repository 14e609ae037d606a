#pragma once

// What the meeting room tests share: a meeting made on the backend, a recorder fed quiet audio
// from memory in the fixture's virtual time, and the room's context over the fixture.

#include "sync_test_support.h"

#include "core/task_scope.h"
#include "recording/file_audio_source.h"
#include "recording/meeting_recording_service.h"
#include "state/wake_lock.h"
#include "ui/meeting/room/meeting_room_context.h"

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

// The parts of a room's context every room test gives; each test adds the backend calls it uses.
inline ui::MeetingRoomContext roomContext(SyncFixture& fx,
                                          recording::MeetingRecordingService* recorder,
                                          core::TaskScope* background, state::WakeLock* wake) {
    ui::MeetingRoomContext ctx;
    ctx.recording = recorder;
    ctx.messages = &fx.sync();
    ctx.rows = &fx.api().db().realmUtils;
    ctx.uid = &fx.api().navigation().uid;
    ctx.timers = fx.timers;
    ctx.documentsDir = fx.media().documentsDir();
    ctx.background = background;
    ctx.wakeLock = wake;
    return ctx;
}

} // namespace mavunt::testing
