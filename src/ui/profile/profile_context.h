#pragma once

#include "core/observable.h"
#include "core/timer_source.h"
#include "models/user/user.h"
#include "ui/widgets/link_utils.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace mavunt::l10n {
class Localization;
}
namespace mavunt::state {
class CommunitySource;
}

namespace mavunt::ui {

class NetworkImageCache;
class ProfileTabService;

// What the profile page, the profile card and the community screens use; the composition root
// fills it, a test fills what it drives.
struct ProfileContext {
    // The signed-in user's id and user, and the friends, as the app state holds them.
    core::Observable<QString>* uid = nullptr;
    core::Observable<std::optional<models::JUser>>* me = nullptr;
    core::Observable<QList<models::JUser>>* friends = nullptr;
    // The follow flow: the stored user after a follow or unfollow, none otherwise.
    std::function<QCoro::Task<std::optional<models::JUser>>(models::JUser)> followReqButtonPressed;
    // The server's blocked flag of a profile; none when it did not say.
    std::function<QCoro::Task<std::optional<bool>>(QString profileId)> isBlockedProfile;
    state::CommunitySource* community = nullptr;
    // The desktop profile tab; without it the settings and the profile editor open as pages.
    ProfileTabService* profileTab = nullptr;
    std::function<QWidget*(QWidget* parent)> settingsPage;
    std::function<QWidget*(QWidget* parent)> profileEditPage;
    // "https://<short-link host>": a profile's short link is this, "/p/" and its handle.
    QString shortLinkBase;
    // How checked links reach the desktop (QDesktopServices without one).
    LinkUtils::Opener openUrl;
    // One image file chosen by the user; none when cancelled.
    std::function<QCoro::Task<std::optional<QString>>(QWidget* context)> pickImageFile;
    // The screens' short delays (the system's when none is given).
    std::shared_ptr<core::TimerSource> timers;
    // Where the avatars' and covers' pictures come from; none: addresses are not fetched.
    NetworkImageCache* images = nullptr;
    // The language the screens' texts are read in (none: the built-in English texts).
    l10n::Localization* localization = nullptr;

    QString signedInUid() const { return uid ? uid->get() : QString(); }
    core::TimerSource& timerSource() {
        if (!timers)
            timers = core::TimerSource::system();
        return *timers;
    }
};

// The short profile link of a handle.
inline QString shortProfileLink(const QString& base, const QString& handle) {
    return base + QStringLiteral("/p/") + handle;
}

} // namespace mavunt::ui
