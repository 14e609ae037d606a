#include "state/state_services.h"

#include "core/service_locator.h"

namespace mavunt::state {

StateServices::StateServices() {
    core::ServiceLocator& locator = core::ServiceLocator::instance();
    locator.put(navigation);
    locator.put(notifications);
    locator.put(apiController);
}

StateServices::~StateServices() {
    core::ServiceLocator& locator = core::ServiceLocator::instance();
    locator.unregister(*apiController);
    locator.unregister(*notifications);
    locator.unregister(*navigation);
}

UserStartup& userStartup() {
    return StateServices::current().userStartup;
}
AccountService& accountService() {
    return StateServices::current().account;
}
MeetingSettingsGrpcInterface& meetingSettingsGrpcInterface() {
    return StateServices::current().meetingSettings;
}

} // namespace mavunt::state
