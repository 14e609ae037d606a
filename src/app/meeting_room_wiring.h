#pragma once

#include "ui/meeting/room/meeting_room_context.h"

namespace mavunt::core {
class TaskScope;
}

namespace mavunt::app {

class AppRoot;

// What every meeting room uses, from the root's parts; `background` holds the work a room leaves
// to finish after it has gone (the engine's start, the meeting's status).
ui::MeetingRoomContext meetingRoomContext(AppRoot& root, core::TaskScope& background);

} // namespace mavunt::app
