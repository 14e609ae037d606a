#pragma once

#include "core/clock.h"
#include "core/observable.h"
#include "core/task_scope.h"
#include "core/timer_source.h"
#include "ui/meeting/room/message_list_services.h"
#include "ui/meeting/room/room_meeting_actions.h"
#include "ui/meeting/room/room_pages.h"
#include "ui/meeting/room/room_participants.h"
#include "ui/meeting/room/room_services.h"
#include "ui/meeting/settings/meeting_settings_bottom_sheet.h"

#include <memory>

namespace mavunt::l10n {
class Localization;
}
namespace mavunt::recording {
class MeetingRecordingService;
}
namespace mavunt::state {
class RecordingDelivery;
class RoomService;
class WakeLock;
} // namespace mavunt::state
namespace mavunt::sync {
class MeetingMessageSyncService;
}

namespace mavunt::ui {

// The engine and the stored side every part of a room reads. The services outlive every room.
struct RoomEngine {
    recording::MeetingRecordingService& recording;
    // Delivery states, sends and uploads; none only in a room without the message layer (the
    // benchmarks), where every message counts as delivered.
    sync::MeetingMessageSyncService* messages = nullptr;
    // The stored side of the room: the messages a stop looks up and marks, the notes the composer
    // stores, the lists' live messages, the recordings' folder and the housekeeping.
    state::RoomService& room;
    // The signed-in user: the host test.
    core::Observable<QString>& uid;
    // The room's delays (the auto-start's, the tab switch's) and housekeeping timers.
    std::shared_ptr<core::TimerSource> timers;
    // The time the room's bubbles and housekeeping read; none: the computer's clock.
    const core::Clock* clock = nullptr;
    // Work a room starts and leaves to finish on its own (the engine's start, the meeting's
    // status): it must survive the room, so it belongs to the root.
    core::TaskScope& background;
    // Keeps the screen awake while the host records.
    state::WakeLock& wakeLock;
    // The one road that stops a recording and delivers it, shared with the live panel.
    state::RecordingDelivery& delivery;
};

// What the room's bars and the host act through.
struct RoomActions {
    RoomBackend& backend;
    MicrophoneAccess& microphone;
    JoinRequestSource& joinRequests;
    // The attachment sheet, the title's rename, the meeting's deletion and the leave.
    RoomMeetingActions& meeting;
    FollowUpEmailButtons& followUpEmail;
    // The host's language sheet, opened from the app bar; without its save: no button.
    MeetingLanguageSheetServices languageSheet;
};

// What a meeting room uses, built by the composition root (tests build their own).
struct MeetingRoomContext {
    RoomEngine engine;
    RoomActions actions;
    // The language of the room's texts, dialogs and toasts; its lists read their texts again when
    // it changes. None: the built-in English texts.
    l10n::Localization* localization = nullptr;
    RoomPages pages;
    // What the message lists and their bubbles use besides the engine.
    MessageListServices lists;
    // The drawer's participants and actions, the add road and its sheets.
    RoomParticipants participants;
};

} // namespace mavunt::ui
