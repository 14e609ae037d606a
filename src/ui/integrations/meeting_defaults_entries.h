#pragma once

#include "ui/meeting/settings/meeting_default_settings.h"

namespace mavunt::state {
class IntegrationServices;
}

namespace mavunt::ui {

// The meeting defaults screen's "Edit Mapping" and "Connect Workspace" over the program's
// integrations, which outlive every screen.
//
// "Edit Mapping": a token (the consent page opens once when there is none), the mapping screen
// on the screen's page stack, whose Confirm stores the mapping (the one save; a failure keeps
// the screen open with "Failed to save mapping."), then "HubSpot mapping saved.". No consent
// given: "Please connect HubSpot."; an authorisation that failed: "HubSpot OAuth failed.".
// "Connect Workspace": the Notion consent in the browser and the toasts of its outcome.
MeetingDefaultsIntegrations meetingDefaultsIntegrations(state::IntegrationServices& integrations);

} // namespace mavunt::ui
