#pragma once

#include "core/task_scope.h"
#include "ui/shell/desktop_shell_context.h"

namespace mavunt::state {
class MeetingActions;
class MeetingTabService;
} // namespace mavunt::state

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

// The shell's meetings from the meetings list service: its list, current meeting and record flag,
// its listener, and a create button that makes a meeting (recording at once) with the meeting
// dialogs through `actions`. Creations run in `tasks`, which must outlive the shell. A failed
// creation's toast reads its text from `lt`, which must outlive the shell too.
MeetingSource meetingSourceFor(state::MeetingTabService& service, state::MeetingActions& actions,
                               core::TaskScope& tasks, const l10n::Lt& lt,
                               QWidget* dialogContext = nullptr);

} // namespace mavunt::ui
