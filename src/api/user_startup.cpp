// The start-up and account calls of UserGrpcInterface: they turn the signed-in user's account
// into the routing status of the first screen.
#include "api/announcement_grpc_interface.h"
#include "api/announcement_view.h"
#include "api/auth_grpc_interface.h"
#include "api/user_grpc_interface.h"
#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "core/logger.h"
#include "db/app_settings.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"

#include <QApplication>
#include <QCoroTimer>
#include <QPointer>
#include <QWidget>

namespace mavunt::api {

namespace {

const QString kArea = QString::fromLatin1(UserGrpcInterface::kArea);

// Friends, then blocked profiles, one after the other.
QCoro::Task<void> refreshRelations() {
    // The QPointer turns null when the service is destroyed, which can happen while this task is
    // suspended.
    QPointer<NavigationService> navigation = NavigationService::find();
    if (!navigation)
        co_return;
    co_await navigation->getFriends();
    // Checked again because the service may have gone during the wait for the friends. Nothing
    // touches it after the next call, so no third check follows.
    if (!navigation)
        co_return;
    (void)co_await navigation->getBlockedProfiles();
}

// The refresh waits until the start-up has had its moment.
QCoro::Task<void> refreshRelationsLater() {
    // The service is looked up only after this sleep, so if the app shuts the service down in the
    // meantime the refresh ends quietly.
    co_await QCoro::sleepFor(std::chrono::milliseconds(UserGrpcInterface::kDelayedRefreshMs));
    co_await refreshRelations();
}

QCoro::Task<void> clearUserData() {
    co_await db::deleteAllInDb();
}

// Reads the unread rows straight from the database. No open database gives the same empty list as
// no unread rows, and the query asks for no particular order.
std::vector<db::RAnnouncement> unreadAnnouncements() {
    if (!db::realm || !db::realm->isOpen())
        return {};
    return db::realm->objects(
        db::Query<db::RAnnouncement>::where(QStringLiteral("\"isRead\" = ?"), {false}));
}

} // namespace

// Works in three steps: the stored row gives a provisional user and status without waiting for the
// network, forceUpdateMe replaces the user with the server's copy if there is one, and
// afterUserInitialized sets the final status from whatever user is then known. A missing or
// unreadable row does not stop the later steps.
QCoro::Task<void> UserGrpcInterface::initializeUserData() {
    NavigationService& navigation = navigationService();
    if (!db::realm || !db::realm->isOpen()) {
        // Only logged, because the server can still supply the user below.
        logFailure(kArea, QStringLiteral("Failed to read the stored user: no database is open"));
    } else if (const std::optional<db::RUser> row =
                   db::realm->find<db::RUser>(navigation.uid.get())) {
        core::Result<models::JUser> user = models::JUser::fromRealm(*row);
        if (!user) {
            logFailure(kArea, QStringLiteral("Failed to read the stored user: "), user.error());
        } else {
            // A stored profile with both a handle and a name leads to main at once; one with a
            // name but no handle leads to registerUser.
            const bool complete = isProfileComplete(user->defaultProfile());
            navigation.me.set(user.value());
            navigation.systemStatus.set(complete ? ESystemStatus::main
                                                 : ESystemStatus::registerUser);
        }
    }
    // Has to finish before the next call, which reads the user that this one may have replaced.
    co_await forceUpdateMe();
    afterUserInitialized();
}

// Ignores what getMe returns and reads the shared user instead. When the server gave nothing, that
// is still the user from the stored row, so a ban known from the last run takes effect offline
// too.
QCoro::Task<void> UserGrpcInterface::forceUpdateMe() {
    (void)co_await getMe();
    NavigationService& navigation = navigationService();
    const std::optional<models::JUser>& me = navigation.me.get();
    if (me && me->status() == EUS_BANNED)
        navigation.systemStatus.set(ESystemStatus::ban);
}

// Asks through searchUsers rather than findOrFetchJUsers, so a recently stored copy does not stand
// in for the server's answer. On success it also replaces the shared user, which forceUpdateMe
// relies on.
QCoro::Task<std::optional<models::JUser>> UserGrpcInterface::getMe() {
    QStringList ids{navigationService().uid.get()};
    TSearchUsersRes found = co_await searchUsers(std::move(ids), {});
    // A failed search and an answer without the user end up here alike, since the error in the
    // result is not looked at.
    if (found.users.isEmpty()) {
        // The value read from the stored row, if any, stays.
        logDebug(kArea, QStringLiteral("getMe: the server gave no user"));
        co_return std::nullopt;
    }
    // Only one id was asked for, so the first user is taken as the signed-in one.
    const models::JUser me = found.users.front();
    navigationService().me.set(me);
    co_return me;
}

// Picks the status by the first test that matches, and the order matters: no id means login, no
// user means shouldReloadUser, then withdrawn, then banned, and only then the state of the
// profile. A withdrawn user with a complete profile therefore gets cancelWithdrawal, not main. The
// early returns also skip the background tasks at the end.
void UserGrpcInterface::afterUserInitialized() {
    NavigationService& navigation = navigationService();
    if (navigation.uid.get().isEmpty()) {
        navigation.systemStatus.set(ESystemStatus::login);
        return;
    }
    const std::optional<models::JUser> me = navigation.me.get();
    // There is an id, but neither the stored row nor the server gave a user for it, so the status
    // asks for a reload instead of a new login.
    if (!me) {
        navigation.systemStatus.set(ESystemStatus::shouldReloadUser);
        return;
    }
    if (me->status() == EUS_WITHDRAWN) {
        navigation.systemStatus.set(ESystemStatus::cancelWithdrawal);
        return;
    }
    // Tested before the profile, so a banned user with a complete profile does not get main.
    if (me->status() == EUS_BANNED)
        navigation.systemStatus.set(ESystemStatus::ban);
    else
        navigation.systemStatus.set(isProfileComplete(me->defaultProfile())
                                        ? ESystemStatus::main
                                        : ESystemStatus::registerUser);

    // Both run in the background: waiting here would hold up the end of the start-up until an
    // announcement is closed and the delayed refresh is over.
    backgroundTasks().start(checkAnnouncements());
    backgroundTasks().start(refreshRelationsLater());
}

// Fetches the list first and drops the result, then looks for unread rows in the database. What
// counts is what is stored, so an announcement left unread from an earlier start can still be
// shown when the fetch brings nothing.
QCoro::Task<void> UserGrpcInterface::checkAnnouncements() {
    (void)co_await announcementGrpcInterface.getAnnouncementList();
    const std::vector<db::RAnnouncement> unread = unreadAnnouncements();
    if (unread.empty())
        co_return;
    // Widgets need a QApplication. When the process runs with a plain QCoreApplication the cast
    // gives null and the announcement stays unread for now.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        logFailure(kArea,
                   QStringLiteral("Failed to show an announcement: no window to show it in"));
        co_return;
    }
    // One per start; the next unread one waits for the next start.
    models::JAnnouncement first = models::JAnnouncement::fromRealm(unread.front());
    // This is null when none of the app's windows has the focus, so the view can be given no
    // parent window.
    QWidget* context = QApplication::activeWindow();
    co_await AnnouncementView::showAndWait(std::move(first), context);
}

// An empty coroutine, so callers can await it like the other start-up calls.
QCoro::Task<void> UserGrpcInterface::registerDevice() {
    co_return;
}

// Returns before the rows are gone: the database is cleared by a background task, while the
// settings are reset before the return.
void UserGrpcInterface::resetAllLocalUserData() {
    backgroundTasks().start(clearUserData());
    if (const core::Status reset = db::appSettings.reset(); !reset)
        logFailure(kArea, QStringLiteral("Failed to reset the app settings: "), reset.error());
}

// False covers both a failed call and a refusal; the log tells them apart. The local sign-out runs
// only after the server has agreed, so a failed attempt leaves the user signed in.
QCoro::Task<bool> UserGrpcInterface::withdraw() {
    WithdrawRequest request;
    logRequest(kArea, QStringLiteral("withdraw: "), request);
    core::Result<WithdrawResponse> response =
        co_await callMainService(methods::withdraw, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to withdraw: "), response.error());
        co_return false;
    }
    if (!response->success()) {
        logFailure(kArea, QStringLiteral("Failed to withdraw: the server said no"));
        co_return false;
    }
    // The server has already ended the account; telling it about the sign-out is pointless.
    co_await authGrpcInterface.signOut(false);
    logSuccess(kArea, QStringLiteral("withdraw: done"));
    co_return true;
}

// An empty result means the server could not be asked. Callers must keep it apart from an answer
// that says the user is not banned.
QCoro::Task<std::optional<IsBannedResponse>> UserGrpcInterface::isBanned() {
    IsBannedRequest request;
    logRequest(kArea, QStringLiteral("isBanned: "), request);
    core::Result<IsBannedResponse> response =
        co_await callMainService(methods::isBanned, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to ask whether the user is banned: "),
                   response.error());
        co_return std::nullopt;
    }
    co_return std::move(response.value());
}

// The result is empty when the server failed or refused, and in both cases the stored row stays as
// it was. Once the server has saved, the call succeeds even if the local copy cannot be written.
QCoro::Task<std::optional<models::JConfig>>
UserGrpcInterface::upsertConfig(models::JConfig config) {
    UpsertUserConfigRequest request;
    *request.mutable_config() = config.toProto();
    logRequest(kArea, QStringLiteral("upsertConfig: "), request);
    core::Result<UpsertUserConfigResponse> response =
        co_await callMainService(methods::upsertUserConfig, std::move(request));
    if (!response) {
        logDebug(kArea, QStringLiteral("Failed to save the user's settings: ") +
                            response.error().toString());
        co_return std::nullopt;
    }
    if (!response->success())
        co_return std::nullopt;
    // Taken from the answer, so the stored row and the caller both get what the server kept.
    const models::JConfig saved = models::JConfig::fromProto(response->config());
    const QString uid = navigationService().uid.get();
    // modify needs an existing user row; without one the settings are returned but not stored.
    if (db::realm && db::realm->isOpen() && db::realm->find<db::RUser>(uid)) {
        const db::RConfig row = saved.toRealm();
        const db::RealmUtils::Body store = [uid, row](db::WriteTxn& txn) {
            txn.modify<db::RUser>(uid, [row](db::RUser& user) { user.config = row; });
        };
        const core::Status stored = co_await db::realmUtils.write(store);
        // Logged only, since the settings are already saved on the server.
        if (!stored)
            logDebug(kArea, QStringLiteral("Failed to store the user's settings: ") +
                                stored.error().toString());
    }
    logSuccess(kArea, QStringLiteral("upsertConfig: saved"));
    co_return saved;
}

// Three things give an empty result: a failed call, a refusal and a failed local write. In the
// last case the server already holds the new profile, so an empty result does not prove that
// nothing changed.
QCoro::Task<std::optional<models::JProfile>>
UserGrpcInterface::upsertDefaultProfile(DefaultProfileInput input) {
    UpsertProfileRequest request;
    // Points into the request, so every field has to be set before the request is moved into the
    // call.
    PProfile_ForUpsert* profile = request.mutable_defaultprofile();
    profile->set_givenname(toStd(input.givenName));
    profile->set_familyname(toStd(input.familyName));
    profile->set_gender(input.gender);
    profile->set_description(toStd(input.description));
    profile->set_profileimgurl(toStd(input.profileImgUrl));
    profile->set_thumbnailimgurl(toStd(input.thumbnailImgUrl));
    profile->set_coverimgurl(toStd(input.coverImgUrl));
    profile->set_publicphonenumber(toStd(input.publicPhoneNumber));
    profile->set_linkedinid(toStd(input.linkedinId));
    profile->set_companyname(toStd(input.companyName));
    profile->set_companyposition(toStd(input.companyPosition));
    request.set_genaiprofile(input.genAiProfile);
    logRequest(kArea, QStringLiteral("upsertDefaultProfile: "), request);
    core::Result<UpsertProfileResponse> response =
        co_await callMainService(methods::upsertProfile, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to save the profile: "), response.error());
        co_return std::nullopt;
    }
    if (!response->success())
        co_return std::nullopt;
    const models::JProfile saved = models::JProfile::fromProto(response->profile());
    const db::RProfile row = saved.toRealm();
    // The row is captured by value and is added if the profile was not stored before.
    const db::RealmUtils::Body store = [row](db::WriteTxn& txn) { txn.addOrUpdate(row); };
    const core::Status stored = co_await db::realmUtils.write(store);
    if (!stored) {
        logFailure(kArea, QStringLiteral("Failed to store the profile: "), stored.error());
        co_return std::nullopt;
    }
    logSuccess(kArea, QStringLiteral("upsertDefaultProfile: saved"));
    co_return saved;
}

} // namespace mavunt::api
