#pragma once

#include "ui/meeting/room/meeting_room_context.h"

namespace mavunt::core {
class TaskScope;
}
namespace mavunt::state {
class RoomService;
class WakeLock;
} // namespace mavunt::state

namespace mavunt::app {

class AppRoot;

// What every meeting room uses, from the root's parts; `background` holds the work a room leaves
// to finish after it has gone (the engine's start, the meeting's status); `wakeLock` keeps the
// screen awake while the host records; `rooms` is the rooms' stored side.
// The host's join requests of a room's meeting: the meetings service's list and listener, decided
// through the backend, the requesters looked up among the users.
ui::JoinRequestServices joinRequestServices(AppRoot& root);

// The participant page of the rooms' drawers, also what the audio player opens for a recipient.
ui::RoomPages::ParticipantPage participantProfilePage(AppRoot& root);

ui::MeetingRoomContext meetingRoomContext(AppRoot& root, core::TaskScope& background,
                                          state::WakeLock& wakeLock, state::RoomService& rooms);

} // namespace mavunt::app
