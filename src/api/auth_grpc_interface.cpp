#include "api/auth_grpc_interface.h"

#include "api/wrapper_log.h"
#include "api/wrapper_support.h"
#include "db/app_settings.h"
#include "wire/proto_utils.h"

#include <QCoreApplication>

namespace mavunt::api {

using namespace wire;

namespace {

constexpr QLatin1StringView kArea{AuthGrpcInterface::kArea};

} // namespace

QCoro::Task<core::Result<GetAppConfigResponse>> AuthGrpcInterface::getAppConfig() {
    GetAppConfigRequest request;
    request.set_version(toStd(QCoreApplication::applicationVersion()));
    logRequest(kArea, QStringLiteral("getAppConfig: "), request);
    core::Result<GetAppConfigResponse> response = co_await callWithCredentials(
        m_context, &GrpcClient::latestServiceClientStub, methods::getAppConfig, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to get the app configuration: "),
                   response.error());
        co_return response.error();
    }
    if (response->success()) {
        db::JAppConfig config;
        config.mustBeUpdated = response->mustbeupdated();
        config.maintenanceEndsAt = toDateTime(response->maintenanceendsat());
        for (const std::string& id : response->adminuserids())
            config.adminUserIds.append(fromStd(id));
        m_context.notifyState([&](CallEvents& events) { events.appConfigFetched(config); });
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
        co_await callMainService(m_context, methods::signInWithSocial, std::move(request));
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
        result.user = models::JUser::fromProto(response->user(), m_context.realmUtils)
                          .withFetchedAt(m_context.clock().now());
    logSuccess(kArea, QStringLiteral("signInWithSocial: signed in"));
    co_return result;
}

QCoro::Task<StartSignInWithEmailResponse>
AuthGrpcInterface::startSignInWithEmail(bool cancelWithdrawal, QString email) {
    StartSignInWithEmailRequest request;
    request.set_email(toStd(email));
    request.set_cancelwithdrawal(cancelWithdrawal);
    request.set_languagecode(toStd(systemLanguageCode()));
    logRequest(kArea, QStringLiteral("startSignInWithEmail: "), request);
    core::Result<StartSignInWithEmailResponse> response =
        co_await callMainService(m_context, methods::startSignInWithEmail, std::move(request));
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
        co_await callMainService(m_context, methods::verifySignInWithEmail, std::move(request));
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

QCoro::Task<core::Result<models::JUser>> AuthGrpcInterface::storeSignedInUser(PUser user) {
    std::vector<PUser> users{std::move(user)};
    core::Result<QList<models::JUser>> stored =
        co_await storeUsers(m_context.realmUtils, std::move(users), m_context.clock().now());
    if (!stored)
        co_return stored.error();
    if (stored->isEmpty())
        co_return core::Error::make(core::errc::kNotStored,
                                    QStringLiteral("the user was not stored"));
    co_return stored->front();
}

QCoro::Task<core::Result<bool>> AuthGrpcInterface::checkHandle(QString handle) {
    CheckHandleRequest request;
    request.set_handle(toStd(handle));
    logRequest(kArea, QStringLiteral("checkHandle: "), request);
    core::Result<CheckHandleResponse> response =
        co_await callMainService(m_context, methods::checkHandle, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to check the handle: "), response.error());
        co_return response.error();
    }
    co_return response->success() && response->canuse();
}

QCoro::Task<core::Result<models::JUser>> AuthGrpcInterface::updateHandle(QString handle) {
    UpdateHandleRequest request;
    request.set_handle(toStd(handle));
    logRequest(kArea, QStringLiteral("updateHandle: "), request);
    core::Result<UpdateHandleResponse> response =
        co_await callMainService(m_context, methods::updateHandle, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to update the handle: "), response.error());
        co_return response.error();
    }
    if (!response->success())
        co_return refusedByServer(QStringLiteral("the server did not take the handle"));
    logDebug(kArea, QStringLiteral("updateHandle: the server took the handle"));
    std::vector<PUser> users{response->user()};
    core::Result<QList<models::JUser>> stored =
        co_await storeUsers(m_context.realmUtils, std::move(users), m_context.clock().now());
    if (!stored || stored->isEmpty()) {
        const core::Error error =
            stored ? core::Error::make(core::errc::kNotStored) : stored.error();
        logFailure(kArea, QStringLiteral("Failed to store the user: "), error);
        co_return error;
    }
    const models::JUser user = stored->front();
    m_context.notifyState([&](CallEvents& events) { events.meFetched(user); });
    co_return user;
}

QCoro::Task<core::Status> AuthGrpcInterface::onSignOut() {
    OnSignOutRequest request;
    logRequest(kArea, QStringLiteral("signOut: "), request);
    core::Result<OnSignOutResponse> response =
        co_await callMainService(m_context, methods::onSignOut, std::move(request));
    if (!response) {
        logFailure(kArea, QStringLiteral("Failed to tell the server about the sign-out: "),
                   response.error());
        co_return response.error();
    }
    logDebug(kArea, QStringLiteral("signOut: the server was told"));
    co_return core::Status();
}

} // namespace mavunt::api
