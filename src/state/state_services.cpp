/*
 * Builds the app-wide state services and answers the navigation's reads. The constructor hands the
 * lower layers to the services, and several later services also take references or pointers to
 * earlier ones, so the members' declaration order matters. ApiNavigationSource passes network
 * questions on to the API wrappers and answers stored ones from the database, giving an empty list
 * or none when that is not open. The meeting tab is started once all services exist and closed
 * before they are destroyed.
 */
#include "state/state_services.h"

#include "api/api_services.h"
#include "cloud/firebase_settings.h"
#include "db/db_services.h"
#include "db/queries/user_queries.h"
#include "media/meeting_utils.h"
#include "wire/proto_utils.h"

namespace mavunt::state {

namespace {

AttachmentService::Dependencies attachmentDependencies(db::DbServices& db,
                                                       cloud::FirebaseSettings& cloud,
                                                       media::MeetingUtils& media,
                                                       api::ApiServices& api) {
    // The layers are handed over by address, not copied; fields not set here keep their defaults.
    AttachmentService::Dependencies deps;
    deps.media = &media;
    deps.db = &db;
    deps.cloud = &cloud;
    deps.calls = &api.meetings;
    return deps;
}

} // namespace

QCoro::Task<core::Result<AppConfigAnswer>> ApiNavigationSource::getAppConfig() {
    const core::Result<GetAppConfigResponse> response = co_await m_api.auth.getAppConfig();
    // A failed call passes its error on. A response that arrives with success false is still a
    // value, so the caller has to look at the answer's flag too.
    if (!response)
        co_return response.error();
    AppConfigAnswer answer;
    answer.success = response->success();
    answer.maintenanceEndsAt = wire::toDateTime(response->maintenanceendsat());
    co_return answer;
}

QCoro::Task<core::Result<QList<models::JUser>>> ApiNavigationSource::getFriends() {
    return m_api.users.getFriends();
}

QList<models::JProfile> ApiNavigationSource::storedBlockedProfiles() {
    QList<models::JProfile> stored;
    // A missing or closed database gives the same empty list as one without blocked profiles.
    if (!m_db.realm || !m_db.realm->isOpen())
        return stored;
    for (const db::RProfile& row : m_db.realm->objects(db::queries::profilesByBlocked(true)))
        stored.append(models::JProfile::fromRealm(row));
    return stored;
}

QCoro::Task<core::Result<QList<models::JProfile>>> ApiNavigationSource::getBlockedProfiles() {
    return m_api.users.getBlockedProfiles();
}

QCoro::Task<core::Status> ApiNavigationSource::followUser(QString userId, QString greeting) {
    return m_api.users.followUser(std::move(userId), std::move(greeting));
}

QCoro::Task<core::Status> ApiNavigationSource::unfollowUser(QString userId) {
    return m_api.users.unfollowUser(std::move(userId));
}

QCoro::Task<core::Result<bool>> ApiNavigationSource::isBlockedProfile(QString profileId) {
    return m_api.users.isBlockedProfile(std::move(profileId));
}

std::optional<models::JUser> ApiNavigationSource::storedUser(const QString& userId) {
    if (!m_db.realm || !m_db.realm->isOpen())
        return std::nullopt;
    const std::optional<db::RUser> row = m_db.realm->find<db::RUser>(userId);
    if (!row)
        return std::nullopt;
    // A row that cannot be converted counts as no stored user; its error is dropped here.
    core::Result<models::JUser> user = models::JUser::fromRealm(*row);
    if (!user)
        return std::nullopt;
    return *user;
}

// Members are initialized in the order the header declares them. The token store's user callback
// keeps a bare pointer to navigation, which holds because navigation is declared earlier and so
// destroyed later. The clock callback turns microseconds into whole seconds: 1,500,000 becomes 1.
StateServices::StateServices(db::DbServices& db, cloud::FirebaseSettings& cloud,
                             media::MeetingUtils& media, api::ApiServices& api,
                             const l10n::Lt& texts)
    : m_navigationSource(api, db),
      navigation(std::make_unique<NavigationService>(db.appSettings, m_navigationSource,
                                                     api.ports.clockOrSystem())),
      notifications(std::make_unique<NotificationService>()),
      apiController(std::make_unique<ApiController>()),
      meetingTab(std::make_unique<MeetingTabService>(navigation->uid, cloud, db.realmUtils,
                                                     api.ports.clockOrSystem())),
      userStartup(*navigation, db, api.users, api.announcements, api.backgroundTasks),
      hubspotTokens(
          db.secureStorage, [nav = navigation.get()] { return nav->uid.get(); },
          [&clock = api.ports.clockOrSystem()] { return clock.nowMicros() / 1'000'000; }),
      account(*navigation, *meetingTab, api.auth, api.users, cloud, db.appSettings, texts,
              api.backgroundTasks, &hubspotTokens),
      meetingSettings(*navigation, cloud, db.realmUtils),
      meetingActions(navigation->uid, *meetingTab, api.meetings, cloud, api.ports.clockOrSystem()),
      profiles(api.auth, api.users, api.ports, api.backgroundTasks),
      attachments(attachmentDependencies(db, cloud, media, api)),
      community(api.users, api.inquiries, api.reports, db), preferences(db.appSettings) {
    meetingTab->init();
}

StateServices::~StateServices() {
    // The destructor's body runs before the members go, so navigation still exists while the tab
    // closes.
    meetingTab->onClose();
}

} // namespace mavunt::state
