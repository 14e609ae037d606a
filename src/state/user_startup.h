#pragma once

#include "core/result.h"
#include "models/announcement/announcement.h"
#include "models/user/user.h"
#include "state/presenters.h"

#include <QCoroTask>

#include <optional>

namespace mavunt::api {
class AnnouncementGrpcInterface;
class UserGrpcInterface;
} // namespace mavunt::api
namespace mavunt::core {
class TaskScope;
}
namespace mavunt::db {
class DbServices;
}

namespace mavunt::state {

class NavigationService;

// The signed-in user's start-up: turns the account into the routing status of the first screen,
// then refreshes announcements, friends and blocked profiles. It logs under the user wrapper's tag.
class UserStartup {
public:
    // The friend and blocked-profile refresh starts this long after a start-up.
    static constexpr int kDelayedRefreshMs = 1000;

    // Reads the stored user from `db`'s open database; the work nobody waits for runs in
    // `background`.
    UserStartup(NavigationService& navigation, db::DbServices& db, api::UserGrpcInterface& users,
                api::AnnouncementGrpcInterface& announcements, core::TaskScope& background);

    // Routes by the stored user at once, then by the server's copy; see the .cpp.
    QCoro::Task<void> initializeUserData();
    QCoro::Task<void> forceUpdateMe();
    QCoro::Task<core::Result<models::JUser>> getMe();
    // Sets the final status of a start-up and starts the announcement check and, one second
    // later, the friend and blocked-profile refresh, none of which it waits for.
    void afterUserInitialized();
    // Fetches the announcements and shows the first unread one through the presenter.
    QCoro::Task<void> checkAnnouncements();
    // Stores the announcement as read (and tells the server).
    QCoro::Task<core::Status> markAnnouncementRead(models::JAnnouncement announcement);
    // Tells the server which device the signed-in user is on.
    QCoro::Task<void> registerDevice();

    void setAnnouncementPresenter(AnnouncementPresenter presenter) {
        m_presenter = std::move(presenter);
    }

private:
    NavigationService& m_navigation;
    db::DbServices& m_db;
    api::UserGrpcInterface& m_users;
    api::AnnouncementGrpcInterface& m_announcements;
    core::TaskScope& m_background;
    AnnouncementPresenter m_presenter;
};

} // namespace mavunt::state
