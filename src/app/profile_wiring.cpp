/*
 * Joins the profile, community and follow screens to the application's parts. ProfileWiring hands
 * follow and block questions to the navigation service, and links and image picks to the desktop.
 * The context builders bundle that object with the root's state, images and texts, and the page
 * factories make screens from such a bundle. The contexts refer to the root's parts, so the root
 * has to outlive the screens.
 */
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
    // Read first because it is the fallback of the next lookup: SHORT_LINK_HOST wins, then
    // WEB_HOST, then the built-in host.
    const QString web = env.value(QStringLiteral("WEB_HOST"), QStringLiteral("mavunt.app"));
    return env.value(QStringLiteral("SHORT_LINK_HOST"), web);
}

QString shortLinkBase(const core::DotEnv& env) {
    return QStringLiteral("https://") + shortLinkHost(env);
}

ProfileWiring::ProfileWiring(state::NavigationService& navigation, const l10n::Lt& lt)
    : m_navigation(navigation), m_lt(lt) {}

QCoro::Task<std::optional<models::JUser>>
ProfileWiring::followReqButtonPressed(models::JUser user) {
    return m_navigation.followReqButtonPressed(std::move(user));
}

QCoro::Task<std::optional<bool>> ProfileWiring::isBlockedProfile(QString profileId) {
    return m_navigation.isBlockedProfile(std::move(profileId));
}

bool ProfileWiring::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

QCoro::Task<std::optional<QString>> ProfileWiring::pickImageFile(QWidget* context) {
    return ui::chooseImageWithDialog(context, m_lt);
}

ui::ProfileContext profileContextFor(AppRoot& root, ui::ProfileTabService* profileTab) {
    // The values go in by position. The wiring appears twice because it fills two roles, the
    // relations (follow, block) and the desktop (links, file dialog).
    return ui::ProfileContext{root.state().navigation->uid,
                              root.profileWiring(),
                              root.state().community,
                              root.profileWiring(),
                              shortLinkBase(root.env()),
                              profileTab,
                              &root.images(),
                              &root.localization()};
}

ui::CommunityContext communityContextFor(AppRoot& root) {
    state::NavigationService& navigation = *root.state().navigation;
    return ui::CommunityContext{
        navigation.me,        navigation.friends,           root.state().community,
        root.profileWiring(), *core::TimerSource::system(), &root.images(),
        &root.localization()};
}

CommunityPages communityPagesFor(ui::CommunityContext context) {
    CommunityPages pages;
    // Each factory keeps its own copy of the context, so the argument may go; what the context
    // refers to may not.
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
    // A process without a QApplication can show no widgets, so the navigation gets no presenters
    // there.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const l10n::Lt& lt = root.localization().lt();
    // The active window is looked up when the question is asked, not now. The texts are held by
    // reference and must outlive the presenters.
    root.state().navigation->setFollowPresenters(
        [&lt] { return ui::askFollowGreeting(QApplication::activeWindow(), lt); },
        [&lt] { return ui::AddGreetingsToFollow::showAndWait(QApplication::activeWindow(), lt); });
}

} // namespace mavunt::app
