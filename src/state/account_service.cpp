#include "state/account_service.h"

#include "api/auth_grpc_interface.h"
#include "api/user_grpc_interface.h"
#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "cloud/analytics.h"
#include "cloud/cloud_app.h"
#include "cloud/cloud_auth.h"
#include "cloud/firebase_settings.h"
#include "core/task_scope.h"
#include "db/app_settings.h"
#include "l10n/lt.h"
#include "state/integrations/hubspot_token_store.h"
#include "state/meeting_tab_service.h"
#include "state/navigation_service.h"
#include "wire/proto_utils.h"

#include <QPointer>
#include <QStringList>

#include <exception>
#include <memory>

namespace mavunt::state {

using api::logDebug;
using api::logFailure;

namespace {

constexpr QLatin1StringView kArea{AccountService::kArea};

QCoro::Task<void> deletePushToken(std::shared_ptr<cloud::CloudApp> app) {
    if (!app)
        co_return;
    const core::Status deleted = co_await app->pushTokens()->deleteToken();
    if (!deleted)
        logFailure(kArea, QStringLiteral("Failed to delete the push token: "), deleted.error());
}

// In the background: the secure store can take its time, and a token left behind is no failed
// sign-out, as the store answers only for the user it was written for.
QCoro::Task<void> clearHubSpotTokens(HubSpotTokenStore& store) {
    if (const core::Status cleared = co_await store.clear(); !cleared)
        logFailure(kArea, QStringLiteral("Failed to remove the HubSpot tokens: "), cleared.error());
}

} // namespace

AccountService::AccountService(NavigationService& navigation, MeetingTabService& meetings,
                               api::AuthGrpcInterface& auth, api::UserGrpcInterface& users,
                               cloud::FirebaseSettings& cloud, db::AppSettings& settings,
                               const l10n::Lt& texts, core::TaskScope& background,
                               HubSpotTokenStore* hubspotTokens)
    : m_navigation(navigation), m_meetings(meetings), m_auth(auth), m_users(users), m_cloud(cloud),
      m_settings(settings), m_texts(texts), m_hubspotTokens(hubspotTokens),
      m_background(background) {}

QCoro::Task<void> AccountService::signOut(bool executeOnSignOut) {
    // Every step runs even when one before it failed: a half-done sign-out would leave the next
    // user with the previous user's data or cloud session.
    if (executeOnSignOut)
        (void)co_await m_auth.onSignOut();

    QStringList failures;
    try {
        m_navigation.popToFirst();
    } catch (const std::exception& e) {
        logFailure(kArea, QStringLiteral("Failed to go back to the first screen: ") +
                              QString::fromUtf8(e.what()));
        failures.append(QStringLiteral("navigation"));
    }
    // The meetings and the e-mail addresses met in them are the account's own.
    m_meetings.clearUserData();
    m_background.start(deletePushToken(m_cloud.app));
    m_users.resetAllLocalUserData();
    if (m_hubspotTokens)
        m_background.start(clearHubSpotTokens(*m_hubspotTokens));
    // Before the cloud sign-out: its auth event routes to the sign-in, which a reset after it
    // would undo, leaving the window on the spinner of no route.
    m_navigation.reset();

    QPointer<cloud::CloudAuth> auth = m_cloud.auth;
    if (!auth) {
        logFailure(kArea, QStringLiteral("Failed to sign out of the cloud: not set up"));
        failures.append(QStringLiteral("cloud"));
    } else {
        const core::Status signedOut = co_await auth->signOut();
        if (!signedOut) {
            logFailure(kArea, QStringLiteral("Failed to sign out of the cloud: "),
                       signedOut.error());
            failures.append(QStringLiteral("cloud"));
        }
    }

    if (const core::Status reset = m_settings.reset(); !reset) {
        logFailure(kArea, QStringLiteral("Failed to reset the app settings: "), reset.error());
        failures.append(QStringLiteral("settings"));
    }

    if (failures.isEmpty()) {
        logDebug(kArea, QStringLiteral("signOut: done"));
        co_return;
    }
    logFailure(kArea,
               QStringLiteral("Sign-out incomplete: ") + failures.join(QStringLiteral(", ")));
    if (!m_presenter) {
        logFailure(kArea, QStringLiteral("Failed to show the sign-out failure: no window"));
        co_return;
    }
    const l10n::Lt& lt = m_texts;
    AlertRequest alert{lt.system_logoutFailed(), lt.system_logoutFailedMsg(), lt.common_confirm()};
    const AlertPresenter presenter = m_presenter;
    co_await presenter(std::move(alert));
}

void AccountService::startSignOut() {
    m_background.start(signOut());
}

QCoro::Task<core::Status> AccountService::withdraw() {
    core::Status withdrawn = co_await m_users.withdraw();
    if (!withdrawn)
        co_return withdrawn;
    // The server has already ended the account; telling it about the sign-out is pointless.
    co_await signOut(false);
    co_return core::Status();
}

QCoro::Task<StartSignInWithEmailResponse>
AccountService::startSignInWithEmail(bool cancelWithdrawal, QString email) {
    return m_auth.startSignInWithEmail(cancelWithdrawal, std::move(email));
}

QCoro::Task<VerifySignInWithEmailResponse>
AccountService::verifySignInWithEmail(QString email, QString hash, bool isMarketingAgreed,
                                      QString verificationCode) {
    return m_auth.verifySignInWithEmail(std::move(email), std::move(hash), isMarketingAgreed,
                                        std::move(verificationCode));
}

QCoro::Task<core::Result<models::JUser>> AccountService::storeSignedInUser(PUser user) {
    return m_auth.storeSignedInUser(std::move(user));
}

QCoro::Task<core::Status> AccountService::signInWithCustomToken(QString customToken) {
    QPointer<cloud::CloudAuth> auth = m_cloud.auth;
    if (!auth)
        co_return core::Status::failure(core::errc::kUninitialized,
                                        QStringLiteral("the authentication is not set up"));
    const core::Result<cloud::CloudUser> user = co_await auth->signInWithCustomToken(customToken);
    if (!user)
        co_return user.error();
    co_return core::Status{};
}

bool AccountService::followSignIn(QObject* context,
                                  std::function<void(const std::optional<QString>& uid)> handler) {
    cloud::CloudAuth* auth = m_cloud.auth;
    if (!auth)
        return false;
    auth->authStateChanges(
        context, [handler = std::move(handler)](const std::optional<cloud::CloudUser>& user) {
            handler(user ? std::optional(user->uid) : std::nullopt);
        });
    return true;
}

bool AccountService::setAnalyticsUser(const QString& uid) {
    cloud::Analytics* ga = m_cloud.ga;
    if (!ga)
        return false;
    ga->setUserId(uid);
    return true;
}

QCoro::Task<core::Result<BanCheck>> AccountService::checkBan() {
    const core::Result<IsBannedResponse> answer = co_await m_users.isBanned();
    if (!answer)
        co_return answer.error();
    BanCheck check;
    check.banned = answer->isbanned();
    if (check.banned && answer->has_endsat())
        check.endsAt = wire::toDateTime(answer->endsat()).toLocal();
    co_return check;
}

} // namespace mavunt::state
