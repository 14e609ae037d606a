#pragma once

#include "models/meeting/meeting.h"
#include "ui/email/email_screens_context.h"
#include "ui/email/follow_up_email_button.h"

namespace mavunt::app {

class AppRoot;

// The follow-up e-mail editor's parts for a meeting: that meeting as the room's list has it now,
// the signed-in user, the settings, the desktop's mail program and the profile editor.
ui::EmailScreensContext emailScreensContext(AppRoot& root, models::JMeeting meeting);

// The room's follow-up e-mail button's parts: the signed-in user, the request and the room's
// control height.
ui::FollowUpEmailButtonContext followUpEmailButtonContext(AppRoot& root);

} // namespace mavunt::app
