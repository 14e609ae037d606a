#include "state/state_services.h"

#include "core/service_locator.h"

namespace mavunt::state {

namespace {

// The navigation is registered before the meetings list is made, which follows its user id.
std::shared_ptr<NavigationService> registered(std::shared_ptr<NavigationService> navigation) {
    core::ServiceLocator::instance().put(navigation);
    return navigation;
}

} // namespace

StateServices::StateServices()
    : meetingTab((registered(navigation), std::make_shared<MeetingTabService>())) {
    core::ServiceLocator& locator = core::ServiceLocator::instance();
    locator.put(notifications);
    locator.put(apiController);
    locator.put(meetingTab);
    meetingTab->init();
}

StateServices::~StateServices() {
    core::ServiceLocator& locator = core::ServiceLocator::instance();
    meetingTab->onClose();
    locator.unregister(*meetingTab);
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
