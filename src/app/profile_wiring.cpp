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

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QPointer>

namespace mavunt::app {

namespace {

QCoro::Task<std::optional<QString>> pickImageFile(const l10n::Lt& lt, QWidget* context) {
    const QString path = QFileDialog::getOpenFileName(
        context, lt.common_selectFromAlbum(), QString(),
        QStringLiteral("Images (*.png *.jpg *.jpeg *.webp *.bmp *.gif)"));
    if (path.isEmpty())
        co_return std::nullopt;
    co_return path;
}

} // namespace

QString shortLinkBase() {
    const QString web =
        core::dotenv.value(QStringLiteral("WEB_HOST"), QStringLiteral("mavunt.app"));
    return QStringLiteral("https://") + core::dotenv.value(QStringLiteral("SHORT_LINK_HOST"), web);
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
    context.shortLinkBase = shortLinkBase();
    context.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    context.pickImageFile = [&lt = root.localization().lt()](QWidget* from) {
        return pickImageFile(lt, from);
    };
    context.images = &root.images();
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
    root.state().navigation->setFollowPresenters(
        []() -> QCoro::Task<std::optional<bool>> {
            co_return co_await ui::askFollowGreeting(QApplication::activeWindow());
        },
        []() -> QCoro::Task<std::optional<QString>> {
            co_return co_await ui::AddGreetingsToFollow::showAndWait(QApplication::activeWindow());
        });
}

} // namespace mavunt::app
