#include "api/auth_grpc_interface.h"

#include "api/custom_alert_dialog.h"
#include "api/proto_utils.h"
#include "api/user_grpc_interface.h"
#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "cloud/cloud_app.h"
#include "cloud/firebase_settings.h"
#include "db/app_settings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <exception>

namespace mavunt::api {

AuthGrpcInterface authGrpcInterface;

const QString AuthGrpcInterface::kSignOutFailedTitle = QStringLiteral("로그아웃 실패");
const QString AuthGrpcInterface::kSignOutFailedBody = QStringLiteral("인터넷 연결을 확인해 주세요");
const QString AuthGrpcInterface::kSignOutFailedButton = QStringLiteral("확인");

namespace {

const QString kArea = QString::fromLatin1(AuthGrpcInterface::kArea);

QCoro::Task<void> deletePushToken(std::shared_ptr<cloud::CloudApp> app) {
    if (!app)
        co_return;
    const core::Status deleted = co_await app->pushTokens()->deleteToken();
    if (!deleted)
        logFailure(kArea, QStringLiteral("Failed to delete the push token: "), deleted.error());
}

} // namespace

QCoro::Task<std::optional<GetAppConfigResponse>> AuthGrpcInterface::getAppConfig() {
    GetAppConfigRequest request;
    request.set_version(toStd(QCoreApplication::applicationVersion()));
    logRequest(kArea, QStringLiteral("getAppConfig: "), request);
    CallOptions options = co_await grpcClient.getCallOptions(methods::getAppConfig.deadline);
    ServiceClient client = grpcClient.latestServiceClientStub();
    core::Result<GetAppConfigResponse> response = co_await unaryCall(
        std::move(client), methods::getAppConfig, std::move(request), std::move(options));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to get the app configuration: "),
                   response.error());
        co_return std::nullopt;
    }
    if (response->success()) {
        db::JAppConfig config;
        config.mustBeUpdated = response->mustbeupdated();
        config.maintenanceEndsAt = toDateTime(response->maintenanceendsat());
        for (const std::string& id : response->adminuserids())
            config.adminUserIds.append(fromStd(id));
        navigationService().appConfig.set(config);
        logSuccess(kArea, QStringLiteral("getAppConfig: ") + config.toString());
    }
    co_return std::move(response.value());
}

QCoro::Task<SocialSignInResult> AuthGrpcInterface::signInWithSocial(QString appleIdToken,
                                                                    QString familyName,
                                                                    QString givenName,
                                                                    bool isMarketingAgreed) {
    SignInWithSocialRequest request;
    request.set_googleidtoken(std::string());
    request.set_appleidtoken(toStd(appleIdToken));
    request.set_familyname(toStd(familyName));
    request.set_givenname(toStd(givenName));
    request.set_ismarketingagreed(isMarketingAgreed);
    logRequest(kArea, QStringLiteral("signInWithSocial: "), request);
    core::Result<SignInWithSocialResponse> response =
        co_await callMainService(methods::signInWithSocial, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to sign in: "), response.error());
        co_return SocialSignInResult{};
    }
    if (!response->success()) {
        logFailure(kArea, QStringLiteral("Failed to sign in: the server said no"));
        co_return SocialSignInResult{};
    }
    SocialSignInResult result;
    result.customToken = fromStd(response->customtoken());
    if (!response->user().id().empty())
        result.user =
            models::JUser::fromProto(response->user()).withFetchedAt(core::Instant::now());
    logSuccess(kArea, QStringLiteral("signInWithSocial: signed in"));
    co_return result;
}

QCoro::Task<StartSignInWithEmailResponse>
AuthGrpcInterface::startSignInWithEmail(bool cancelWithdrawal, QString email) {
    StartSignInWithEmailRequest request;
    request.set_email(toStd(email));
    request.set_cancelwithdrawal(cancelWithdrawal);
    request.set_languagecode(toStd(NavigationService::getLanguageCode()));
    logRequest(kArea, QStringLiteral("startSignInWithEmail: "), request);
    core::Result<StartSignInWithEmailResponse> response =
        co_await callMainService(methods::startSignInWithEmail, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to start the e-mail sign-in: "), response.error());
        StartSignInWithEmailResponse failed;
        failed.set_success(false);
        co_return failed;
    }
    logResponse(kArea, QStringLiteral("startSignInWithEmail: "), response.value());
    co_return std::move(response.value());
}

QCoro::Task<VerifySignInWithEmailResponse>
AuthGrpcInterface::verifySignInWithEmail(QString email, QString hash, bool isMarketingAgreed,
                                         QString verificationCode) {
    VerifySignInWithEmailRequest request;
    request.set_email(toStd(email));
    request.set_verificationcode(toStd(verificationCode));
    request.set_hash(toStd(hash));
    request.set_ismarketingagreed(isMarketingAgreed);
    logRequest(kArea, QStringLiteral("verifySignInWithEmail: "), request);
    core::Result<VerifySignInWithEmailResponse> response =
        co_await callMainService(methods::verifySignInWithEmail, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to verify the e-mail sign-in: "),
                   response.error());
        VerifySignInWithEmailResponse failed;
        failed.set_success(false);
        co_return failed;
    }
    logResponse(kArea, QStringLiteral("verifySignInWithEmail: "), response.value());
    co_return std::move(response.value());
}

QCoro::Task<std::optional<bool>> AuthGrpcInterface::checkHandle(QString handle) {
    CheckHandleRequest request;
    request.set_handle(toStd(handle));
    logRequest(kArea, QStringLiteral("checkHandle: "), request);
    core::Result<CheckHandleResponse> response =
        co_await callMainService(methods::checkHandle, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to check the handle: "), response.error());
        co_return std::nullopt;
    }
    co_return response->success() && response->canuse();
}

QCoro::Task<std::optional<models::JUser>> AuthGrpcInterface::updateHandle(QString handle) {
    UpdateHandleRequest request;
    request.set_handle(toStd(handle));
    logRequest(kArea, QStringLiteral("updateHandle: "), request);
    core::Result<UpdateHandleResponse> response =
        co_await callMainService(methods::updateHandle, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to update the handle: "), response.error());
        co_return std::nullopt;
    }
    if (!response->success())
        co_return std::nullopt;
    logDebug(kArea, QStringLiteral("updateHandle: the server took the handle"));
    std::vector<PUser> users{response->user()};
    core::Result<QList<models::JUser>> stored =
        co_await storeUsers(std::move(users), core::Instant::now());
    if (!stored || stored->isEmpty()) {
        logFailure(kArea, QStringLiteral("Failed to store the user: "),
                   stored ? core::Error::make(QStringLiteral("not-stored")) : stored.error());
        co_return std::nullopt;
    }
    const models::JUser user = stored->front();
    navigationService().me.set(user);
    co_return user;
}

QCoro::Task<void> AuthGrpcInterface::signOut(bool executeOnSignOut) {
    // Every step runs even when one before it failed: a half-done sign-out would leave the next
    // user with the previous user's data or cloud session.
    QStringList failures;
    if (executeOnSignOut) {
        OnSignOutRequest request;
        logRequest(kArea, QStringLiteral("signOut: "), request);
        core::Result<OnSignOutResponse> response =
            co_await callMainService(methods::onSignOut, std::move(request));
        if (!response) {
            logFailure(kArea, QStringLiteral("Failed to tell the server about the sign-out: "),
                       response.error());
            failures.append(QStringLiteral("server"));
        } else {
            logDebug(kArea, QStringLiteral("signOut: the server was told"));
        }
    }

    NavigationService& navigation = navigationService();
    try {
        navigation.popToFirst();
    } catch (const std::exception& e) {
        logFailure(kArea, QStringLiteral("Failed to go back to the first screen: ") +
                              QString::fromUtf8(e.what()));
        failures.append(QStringLiteral("navigation"));
    }
    backgroundTasks().start(deletePushToken(cloud::firebaseSettings.app));
    userGrpcInterface.resetAllLocalUserData();

    QPointer<cloud::CloudAuth> auth = cloud::firebaseSettings.auth;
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

    navigationService().reset(false);
    if (const core::Status reset = db::appSettings.reset(); !reset) {
        logFailure(kArea, QStringLiteral("Failed to reset the app settings: "), reset.error());
        failures.append(QStringLiteral("settings"));
    }

    if (failures.isEmpty()) {
        logDebug(kArea, QStringLiteral("signOut: done"));
        co_return;
    }
    logFailure(kArea,
               QStringLiteral("Sign-out incomplete: ") + failures.join(QStringLiteral(", ")));
    QWidget* context = qobject_cast<QApplication*>(QCoreApplication::instance())
                           ? QApplication::activeWindow()
                           : nullptr;
    QString button = kSignOutFailedButton;
    QString body = kSignOutFailedBody;
    QString title = kSignOutFailedTitle;
    AlertDialog extras;
    co_await customAlertDialog(std::move(button), context, std::move(body), std::move(title),
                               std::move(extras));
}

} // namespace mavunt::api
