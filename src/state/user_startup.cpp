/*
 * Settles the first screen of a signed-in account in two passes. The first sets the user and the
 * system status from the stored row, if there is one; the second asks the server and decides the
 * status again from whatever user the navigation service holds by then. That service carries the
 * state between the steps, so their order matters. Announcements, friends and blocked profiles are
 * then refreshed in the background scope, and the start-up does not wait for them.
 */
#include "state/user_startup.h"

#include "api/announcement_grpc_interface.h"
#include "api/user_grpc_interface.h"
#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "core/task_scope.h"
#include "db/db_services.h"
#include "db/realm_setup.h"
#include "db/schema/announcement_objects.h"
#include "db/schema/user_objects.h"
#include "state/navigation_service.h"

#include <QPointer>
#include <QTimer>

#include <chrono>

namespace mavunt::state {

using api::logDebug;
using api::logFailure;
using api::UserGrpcInterface;

namespace {

constexpr QLatin1StringView kArea{UserGrpcInterface::kArea};

// Friends, then blocked profiles, one after the other.
QCoro::Task<void> refreshRelations(QPointer<NavigationService> navigation) {
    // The timer that leads here is tied to the task scope, not to the navigation service, so the
    // service can be gone on entry and again after the first await. The QPointer turns null in
    // that case.
    if (!navigation)
        co_return;
    co_await navigation->getFriends();
    if (!navigation)
        co_return;
    (void)co_await navigation->getBlockedProfiles();
}

std::vector<db::RAnnouncement> unreadAnnouncements(const db::DbServices& db) {
    // A closed database looks the same as no unread rows, so checkAnnouncements ends quietly on
    // either.
    if (!db.realm || !db.realm->isOpen())
        return {};
    return db.realm->objects(
        db::Query<db::RAnnouncement>::where(QStringLiteral("\"isRead\" = ?"), {false}));
}

} // namespace

UserStartup::UserStartup(NavigationService& navigation, db::DbServices& db,
                         api::UserGrpcInterface& users,
                         api::AnnouncementGrpcInterface& announcements, core::TaskScope& background)
    : m_navigation(navigation), m_db(db), m_users(users), m_announcements(announcements),
      m_background(background) {}

QCoro::Task<core::Status> UserStartup::markAnnouncementRead(models::JAnnouncement announcement) {
    return m_announcements.markAsRead(std::move(announcement));
}

QCoro::Task<void> UserStartup::registerDevice() {
    return m_users.registerDevice();
}

QCoro::Task<void> UserStartup::initializeUserData() {
    NavigationService& navigation = m_navigation;
    if (!m_db.realm || !m_db.realm->isOpen()) {
        // No return here: a closed database costs only the quick first pass, and the server is
        // still asked below.
        logFailure(kArea, QStringLiteral("Failed to read the stored user: no database is open"));
    } else if (const std::optional<db::RUser> row =
                   m_db.realm->find<db::RUser>(navigation.uid.get())) {
        core::Result<models::JUser> user = models::JUser::fromRealm(*row);
        if (!user) {
            logFailure(kArea, QStringLiteral("Failed to read the stored user: "), user.error());
        } else {
            const bool complete = UserGrpcInterface::isProfileComplete(user->defaultProfile());
            navigation.me.set(user.value());
            // Only the profile decides at this point; withdrawal and bans are looked at in the
            // later steps.
            navigation.systemStatus.set(complete ? ESystemStatus::main
                                                 : ESystemStatus::registerUser);
        }
    }
    // Must finish before afterUserInitialized, which judges navigation.me. If the server gives
    // nothing, the stored user is still there to be judged.
    co_await forceUpdateMe();
    afterUserInitialized();
}

QCoro::Task<void> UserStartup::forceUpdateMe() {
    (void)co_await getMe();
    NavigationService& navigation = m_navigation;
    const std::optional<models::JUser>& me = navigation.me.get();
    // Only a ban changes the route here. Other statuses wait for afterUserInitialized, so calling
    // this method alone leaves the screen as it is for them.
    if (me && me->status() == EUS_BANNED)
        navigation.systemStatus.set(ESystemStatus::ban);
}

QCoro::Task<core::Result<models::JUser>> UserStartup::getMe() {
    QStringList ids{m_navigation.uid.get()};
    const QStringList noHashes;
    api::TSearchUsersRes found = co_await m_users.searchUsers(std::move(ids), noHashes);
    // The list is checked before the error, so an answer that holds a user is taken even if it
    // also carries an error.
    if (found.users.isEmpty()) {
        // The value read from the stored row, if any, stays.
        logDebug(kArea, QStringLiteral("getMe: the server gave no user"));
        if (found.error)
            co_return *found.error;
        co_return core::Error::make(core::errc::kNotFound,
                                    QStringLiteral("the server gave no user"));
    }
    const models::JUser me = found.users.front();
    m_navigation.me.set(me);
    co_return me;
}

void UserStartup::afterUserInitialized() {
    NavigationService& navigation = m_navigation;
    // This and the next two checks return early, which also skips the background work at the end.
    // An empty uid wins over a user that is still set.
    if (navigation.uid.get().isEmpty()) {
        navigation.systemStatus.set(ESystemStatus::login);
        return;
    }
    const std::optional<models::JUser> me = navigation.me.get();
    // Neither the stored row nor the server gave a user.
    if (!me) {
        navigation.systemStatus.set(ESystemStatus::shouldReloadUser);
        return;
    }
    if (me->status() == EUS_WITHDRAWN) {
        navigation.systemStatus.set(ESystemStatus::cancelWithdrawal);
        return;
    }
    if (me->status() == EUS_BANNED)
        navigation.systemStatus.set(ESystemStatus::ban);
    else
        navigation.systemStatus.set(UserGrpcInterface::isProfileComplete(me->defaultProfile())
                                        ? ESystemStatus::main
                                        : ESystemStatus::registerUser);

    core::TaskScope& background = m_background;
    background.start(checkAnnouncements());
    // The refresh waits until the start-up has had its moment. A timer rather than a sleeping
    // task: when the scope goes first (sign-out, the program ending), nothing is left waiting.
    QTimer::singleShot(std::chrono::milliseconds(kDelayedRefreshMs), &background,
                       [&background, navigation = QPointer<NavigationService>(&navigation)] {
                           // The lambda does not capture this, so it can run after the UserStartup
                           // is gone. The scope reference holds because the scope is also the
                           // timer's context object.
                           background.start(refreshRelations(navigation));
                       });
}

QCoro::Task<void> UserStartup::checkAnnouncements() {
    (void)co_await m_announcements.getAnnouncementList();
    // Read whatever the fetch returned, so an unread announcement stored earlier is shown even
    // when the fetch fails.
    const std::vector<db::RAnnouncement> unread = unreadAnnouncements(m_db);
    if (unread.empty())
        co_return;
    if (!m_presenter) {
        logFailure(kArea,
                   QStringLiteral("Failed to show an announcement: no window to show it in"));
        co_return;
    }
    // One per start; the next unread one waits for the next start.
    models::JAnnouncement first = models::JAnnouncement::fromRealm(unread.front());
    // A copy kept in this coroutine's frame: setAnnouncementPresenter may replace the member while
    // the presenter is still being awaited.
    const AnnouncementPresenter presenter = m_presenter;
    co_await presenter(std::move(first));
}

} // namespace mavunt::state
