#pragma once

#include "state/account_service.h"
#include "state/app_preferences.h"
#include "state/attachment_service.h"
#include "state/community_service.h"
#include "state/integrations/hubspot_auth.h"
#include "state/integrations/hubspot_token_store.h"
#include "state/meeting_actions.h"
#include "state/meeting_settings_grpc_interface.h"
#include "state/meeting_tab_service.h"
#include "state/navigation_service.h"
#include "state/profile_service.h"
#include "state/register_up_controller.h"
#include "state/user_startup.h"

#include <memory>

namespace mavunt::api {
class ApiServices;
}
namespace mavunt::cloud {
class FirebaseSettings;
}
namespace mavunt::db {
class DbServices;
}
namespace mavunt::l10n {
class Lt;
}
namespace mavunt::media {
class MeetingUtils;
}

namespace mavunt::state {

// The navigation's reads: the call wrappers and the open database.
class ApiNavigationSource : public NavigationSource {
public:
    ApiNavigationSource(api::ApiServices& api, db::DbServices& db) : m_api(api), m_db(db) {}

    QCoro::Task<core::Result<AppConfigAnswer>> getAppConfig() override;
    QCoro::Task<core::Result<QList<models::JUser>>> getFriends() override;
    QList<models::JProfile> storedBlockedProfiles() override;
    QCoro::Task<core::Result<QList<models::JProfile>>> getBlockedProfiles() override;
    QCoro::Task<core::Status> followUser(QString userId, QString greeting) override;
    QCoro::Task<core::Status> unfollowUser(QString userId) override;
    QCoro::Task<core::Result<bool>> isBlockedProfile(QString profileId) override;
    std::optional<models::JUser> storedUser(const QString& userId) override;

private:
    api::ApiServices& m_api;
    db::DbServices& m_db;
};

// The state layer's part of the composition root: the app-wide state services, built in the
// order they are declared from the layers below, each handed what it uses. Screens reach the
// API, the cloud layer and the database through these.
class StateServices {
public:
    // The services' own texts (dialogs, button labels) are read from `texts`.
    StateServices(db::DbServices& db, cloud::FirebaseSettings& cloud, media::MeetingUtils& media,
                  api::ApiServices& api, const l10n::Lt& texts);
    ~StateServices();
    StateServices(const StateServices&) = delete;
    StateServices& operator=(const StateServices&) = delete;

private:
    ApiNavigationSource m_navigationSource;

public:
    const std::unique_ptr<NavigationService> navigation;
    const std::unique_ptr<NotificationService> notifications;
    const std::unique_ptr<ApiController> apiController;
    // What the sign-in and sign-up screens share.
    RegisterUpController registerUp;
    // Follows the navigation's signed-in user id.
    const std::unique_ptr<MeetingTabService> meetingTab;
    UserStartup userStartup;
    // The HubSpot connection's announcements and the signed-in user's token.
    HubSpotAuthEvents hubspotEvents;
    HubSpotTokenStore hubspotTokens;
    AccountService account;
    MeetingSettingsGrpcInterface meetingSettings;
    MeetingActions meetingActions;
    ProfileService profiles;
    AttachmentService attachments;
    CommunityService community;
    // The theme choice and the developer's address overrides, as the screens change them.
    AppPreferences preferences;
};

} // namespace mavunt::state
