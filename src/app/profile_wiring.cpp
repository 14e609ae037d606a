#include "app/profile_wiring.h"

#include "app/app_root.h"
#include "core/dot_env.h"
#include "l10n/localization.h"
#include "state/navigation_service.h"
#include "state/state_services.h"
#include "ui/profile/add_greetings_to_follow.h"
#include "ui/profile/blocked_profile_list_screen.h"
#include "ui/profile/inquiry_screen.h"
#include "ui/profile/report_screens.h"
#include "ui/profile/set_profile_screen.h"

#include <QApplication>
#include <QDesktopServices>
#include <QPointer>

namespace mavunt::app {

QString shortLinkHost(const core::DotEnv& env) {
    const QString web = env.value(QStringLiteral("WEB_HOST"), QStringLiteral("mavunt.app"));
    return env.value(QStringLiteral("SHORT_LINK_HOST"), web);
}

QString shortLinkBase(const core::DotEnv& env) {
    return QStringLiteral("https://") + shortLinkHost(env);
}

ui::ProfileContext profileContextFor(AppRoot& root, ui::ProfileTabService* profileTab) {
    ui::ProfileContext context;
    state::NavigationService* navigation = root.state().navigation.get();
    context.uid = &navigation->uid;
    context.me = &navigation->me;
    context.friends = &navigation->friends;
    context.followReqButtonPressed = [navigation](models::JUser user) {
        return navigation->followReqButtonPressed(std::move(user));
    };
    context.isBlockedProfile = [navigation](QString profileId) {
        return navigation->isBlockedProfile(std::move(profileId));
    };
    context.community = &root.state().community;
    context.profileTab = profileTab;
    context.shortLinkBase = shortLinkBase(root.env());
    context.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    context.pickImageFile = [&lt = root.localization().lt()](QWidget* parent) {
        return ui::chooseImageWithDialog(parent, lt);
    };
    context.images = &root.images();
    context.localization = &root.localization();
    return context;
}

CommunityPages communityPagesFor(ui::ProfileContext context) {
    CommunityPages pages;
    pages.blockedList = [context](QWidget* parent) -> QWidget* {
        return new ui::BlockedProfileListScreen(context, parent);
    };
    pages.inquiry = [context](QWidget* parent) -> QWidget* {
        return new ui::InquiryScreen(context, parent);
    };
    pages.reportUser = [context](QWidget* parent) -> QWidget* {
        return new ui::ReportUserSelectScreen(context, parent);
    };
    return pages;
}

void installFollowPresenters(AppRoot& root) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const l10n::Lt& lt = root.localization().lt();
    root.state().navigation->setFollowPresenters(
        [&lt] { return ui::askFollowGreeting(QApplication::activeWindow(), lt); },
        [&lt] { return ui::AddGreetingsToFollow::showAndWait(QApplication::activeWindow(), lt); });
}

} // namespace mavunt::app
