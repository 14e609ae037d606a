#pragma once

#include "core/dot_env.h"
#include "ui/profile/profile_context.h"

#include <QString>

#include <functional>

namespace mavunt::l10n {
class Lt;
}
namespace mavunt::state {
class NavigationService;
}

namespace mavunt::app {

class AppRoot;

// The host of the short profile links: SHORT_LINK_HOST of "release.env", else WEB_HOST.
QString shortLinkHost(const core::DotEnv& env);
// The https base of the short profile links.
QString shortLinkBase(const core::DotEnv& env);

// The profile screens' services: the navigation's follow flow and blocked flag, the system
// browser and the system's file dialog. The root owns one.
class ProfileWiring : public ui::ProfileRelations, public ui::ProfileDesktop {
public:
    ProfileWiring(state::NavigationService& navigation, const l10n::Lt& lt);

    QCoro::Task<std::optional<models::JUser>> followReqButtonPressed(models::JUser user) override;
    QCoro::Task<std::optional<bool>> isBlockedProfile(QString profileId) override;
    bool openUrl(const QUrl& url) override;
    QCoro::Task<std::optional<QString>> pickImageFile(QWidget* context) override;

private:
    state::NavigationService& m_navigation;
    const l10n::Lt& m_lt;
};

// What the profile page and the card use, from the root's parts. Without a profile tab (a
// profile opened from a meeting) the settings and edit buttons open nothing.
ui::ProfileContext profileContextFor(AppRoot& root, ui::ProfileTabService* profileTab);
// What the blocked list, the inquiry form and the report flow use, from the root's parts.
ui::CommunityContext communityContextFor(AppRoot& root);

// Opens the blocked list, the inquiry form and the report flow from the settings.
struct CommunityPages {
    std::function<QWidget*(QWidget* parent)> blockedList;
    std::function<QWidget*(QWidget* parent)> inquiry;
    std::function<QWidget*(QWidget* parent)> reportUser;
};
CommunityPages communityPagesFor(ui::CommunityContext context);

// Installs the follow question and the greeting sheet of the follow flow.
void installFollowPresenters(AppRoot& root);

} // namespace mavunt::app
