#pragma once

namespace mavunt::backend::app {

class AppData;
class AppService;

// Whether the tests have asked the summaries to fail (`TestControl/SetSummaryOutcome`).
bool summariesFail(AppData& data);

// The test-control methods of the AI stand-ins: the summaries' outcome and the guest-profile
// messages the server's AI would add. Nothing without the test flag.
void registerAiTestControls(AppService& service);

} // namespace mavunt::backend::app
