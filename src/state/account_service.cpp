#include "state/account_service.h"

#include "api/auth_grpc_interface.h"
#include "api/user_grpc_interface.h"
#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "cloud/cloud_app.h"
#include "cloud/firebase_settings.h"
#include "db/app_settings.h"
#include "l10n/lt.h"
#include "state/meeting_tab_service.h"
#include "state/navigation_service.h"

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

} // namespace

QCoro::Task<void> AccountService::signOut(bool executeOnSignOut) {
    // Every step runs even when one before it failed: a half-done sign-out would leave the next
    // user with the previous user's data or cloud session.
    if (executeOnSignOut)
        (void)co_await api::authGrpcInterface().onSignOut();

    QStringList failures;
    NavigationService& navigation = NavigationService::required();
    try {
        navigation.popToFirst();
    } catch (const std::exception& e) {
        logFailure(kArea, QStringLiteral("Failed to go back to the first screen: ") +
                              QString::fromUtf8(e.what()));
        failures.append(QStringLiteral("navigation"));
    }
    // The meetings and the e-mail addresses met in them are the account's own.
    if (MeetingTabService* meetings = MeetingTabService::find())
        meetings->clearUserData();
    api::backgroundTasks().start(deletePushToken(cloud::firebaseSettings().app));
    api::userGrpcInterface().resetAllLocalUserData();

    QPointer<cloud::CloudAuth> auth = cloud::firebaseSettings().auth;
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

    NavigationService::required().reset();
    if (const core::Status reset = db::appSettings().reset(); !reset) {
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
    const l10n::Lt& lt = l10n::Lt::of();
    AlertRequest alert{lt.system_logoutFailed(), lt.system_logoutFailedMsg(), lt.common_confirm()};
    const AlertPresenter presenter = m_presenter;
    co_await presenter(std::move(alert));
}

QCoro::Task<core::Status> AccountService::withdraw() {
    core::Status withdrawn = co_await api::userGrpcInterface().withdraw();
    if (!withdrawn)
        co_return withdrawn;
    // The server has already ended the account; telling it about the sign-out is pointless.
    co_await signOut(false);
    co_return core::Status();
}

} // namespace mavunt::state
