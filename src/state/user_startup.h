#pragma once

#include "core/result.h"
#include "models/user/user.h"
#include "state/presenters.h"

#include <QCoroTask>

#include <optional>

namespace mavunt::state {

// The signed-in user's start-up: turns the account into the routing status of the first screen,
// then refreshes announcements, friends and blocked profiles. It logs under the user wrapper's tag.
class UserStartup {
public:
    // The friend and blocked-profile refresh starts this long after a start-up.
    static constexpr int kDelayedRefreshMs = 1000;

    // Routes by the stored user at once, then by the server's copy; see the .cpp.
    QCoro::Task<void> initializeUserData();
    QCoro::Task<void> forceUpdateMe();
    QCoro::Task<core::Result<models::JUser>> getMe();
    // Sets the final status of a start-up and starts the announcement check and, one second
    // later, the friend and blocked-profile refresh, none of which it waits for.
    void afterUserInitialized();
    // Fetches the announcements and shows the first unread one through the presenter.
    QCoro::Task<void> checkAnnouncements();

    void setAnnouncementPresenter(AnnouncementPresenter presenter) {
        m_presenter = std::move(presenter);
    }

private:
    AnnouncementPresenter m_presenter;
};

// The composition root's instance.
UserStartup& userStartup();

} // namespace mavunt::state
