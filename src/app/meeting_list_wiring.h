#pragma once

#include "ui/shell/desktop_shell_context.h"

namespace mavunt::ui {
class ThemeController;
}

namespace mavunt::app {

class AppRoot;

// The meeting list's search over the root's database, the participants' names through the
// user calls, the theme choice through `theme` (none: applied only) and the meeting defaults
// screen over the root's settings.
ui::MeetingListServices meetingListServices(AppRoot& root, ui::ThemeController* theme);

} // namespace mavunt::app
