#pragma once

#include "core/observable.h"
#include "core/timer_source.h"
#include "models/user/user.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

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

// What the profile screens ask of the desktop: a checked link opened in the browser, and one
// picture chosen by the user.
class ProfileDesktop {
public:
    virtual ~ProfileDesktop() = default;
    // False when the link could not be opened.
    virtual bool openUrl(const QUrl& url) = 0;
    // One image file chosen by the user; none when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickImageFile(QWidget* context) = 0;
};

// The signed-in user's ties to another user: the follow flow and the server's blocked flag.
class ProfileRelations {
public:
    virtual ~ProfileRelations() = default;
    // The stored user after a follow or unfollow, none otherwise.
    virtual QCoro::Task<std::optional<models::JUser>>
    followReqButtonPressed(models::JUser user) = 0;
    // The server's blocked flag of a profile; none when it did not say.
    virtual QCoro::Task<std::optional<bool>> isBlockedProfile(QString profileId) = 0;
};

// What the profile page and the profile card use. The composition root owns the services, which
// outlive the screens.
struct ProfileContext {
    // The signed-in user's id, as the app state holds it.
    core::Observable<QString>& uid;
    ProfileRelations& relations;
    state::CommunitySource& community;
    ProfileDesktop& desktop;
    // "https://<short-link host>": a profile's short link is this, "/p/" and its handle.
    QString shortLinkBase;
    // The desktop profile tab, which shows the settings and the profile editor. None (a profile
    // opened from a meeting): the settings and edit buttons open nothing.
    ProfileTabService* profileTab = nullptr;
    // Where the avatars' and covers' pictures come from; none: addresses are not fetched.
    NetworkImageCache* images = nullptr;
    // The language the screens' texts are read in (none: the built-in English texts).
    l10n::Localization* localization = nullptr;

    QString signedInUid() const { return uid.get(); }
};

// What the blocked list, the support inquiry and the user reports use.
struct CommunityContext {
    // The signed-in user (the inquiry's reply address) and the friends (the report's list).
    core::Observable<std::optional<models::JUser>>& me;
    core::Observable<QList<models::JUser>>& friends;
    state::CommunitySource& community;
    ProfileDesktop& desktop;
    // The screens' short delays.
    core::TimerSource& timers;
    // Where the avatars' pictures come from; none: addresses are not fetched.
    NetworkImageCache* images = nullptr;
    // The language the screens' texts are read in (none: the built-in English texts).
    l10n::Localization* localization = nullptr;
};

// The short profile link of a handle.
inline QString shortProfileLink(const QString& base, const QString& handle) {
    return base + QStringLiteral("/p/") + handle;
}

} // namespace mavunt::ui
