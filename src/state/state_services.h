#pragma once

#include "core/service_locator.h"
#include "state/account_service.h"
#include "state/attachment_service.h"
#include "state/meeting_settings_grpc_interface.h"
#include "state/meeting_tab_service.h"
#include "state/navigation_service.h"
#include "state/user_startup.h"

#include <memory>

namespace mavunt::state {

// The state layer's part of the composition root: the app-wide state services. While it lives
// NavigationService, NotificationService, ApiController and MeetingTabService are registered in
// the service locator, and it is the instance behind userStartup(), accountService() and
// meetingSettingsGrpcInterface().
class StateServices {
public:
    StateServices();
    ~StateServices();
    StateServices(const StateServices&) = delete;
    StateServices& operator=(const StateServices&) = delete;

    static StateServices& current() { return core::LocatorRegistration<StateServices>::current(); }

    const std::shared_ptr<NavigationService> navigation = std::make_shared<NavigationService>();
    const std::shared_ptr<NotificationService> notifications =
        std::make_shared<NotificationService>();
    const std::shared_ptr<ApiController> apiController = std::make_shared<ApiController>();
    UserStartup userStartup;
    AccountService account;
    MeetingSettingsGrpcInterface meetingSettings;
    // Made after the navigation is registered: it follows the signed-in user id.
    const std::shared_ptr<MeetingTabService> meetingTab;
    AttachmentService attachments;

private:
    core::LocatorRegistration<StateServices> m_registration{*this};
};

} // namespace mavunt::state
