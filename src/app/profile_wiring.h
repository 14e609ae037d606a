#pragma once

#include "core/dot_env.h"
#include "ui/profile/profile_context.h"

#include <QString>

namespace mavunt::app {

class AppRoot;

// The host of the short profile links: SHORT_LINK_HOST of "release.env", else WEB_HOST.
QString shortLinkHost(const core::DotEnv& env);
// The https base of the short profile links.
QString shortLinkBase(const core::DotEnv& env);

// What the profile page and the community screens use, from the root's parts. Without a profile
// tab the settings and the profile editor open as pages of `settingsPage`/`profileEditPage`.
ui::ProfileContext profileContextFor(AppRoot& root, ui::ProfileTabService* profileTab);

// Opens the blocked list, the inquiry form and the report flow from the settings.
struct CommunityPages {
    std::function<QWidget*(QWidget* parent)> blockedList;
    std::function<QWidget*(QWidget* parent)> inquiry;
    std::function<QWidget*(QWidget* parent)> reportUser;
};
CommunityPages communityPagesFor(ui::ProfileContext context);

// Installs the follow question and the greeting sheet of the follow flow.
void installFollowPresenters(AppRoot& root);

} // namespace mavunt::app
