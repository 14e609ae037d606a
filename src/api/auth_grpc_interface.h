#pragma once

#include "api/wrapper_context.h"
#include "core/result.h"
#include "models/user/user.h"

#include "auth.pb.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace mavunt::api {

// What a social sign-in gives: the custom token for the cloud sign-in (empty on failure) and
// the user when the server sent one.
struct SocialSignInResult {
    QString customToken;
    std::optional<models::JUser> user;
};

// The sign-in and account calls of the main service: the app configuration, the social and
// e-mail sign-ins, the handle, and telling the server about a sign-out (the sign-out itself is
// the app state's).
class AuthGrpcInterface {
public:
    static constexpr const char* kArea = "[AuthGrpcInterface]";

    explicit AuthGrpcInterface(const WrapperContext& context) : m_context(context) {}

    // On success also becomes the app's configuration.
    QCoro::Task<core::Result<GetAppConfigResponse>> getAppConfig();
    QCoro::Task<SocialSignInResult> signInWithSocial(QString appleIdToken, QString familyName,
                                                     QString givenName, bool isMarketingAgreed);
    // The server's answer as it came; a failed call gives one whose success is false.
    QCoro::Task<StartSignInWithEmailResponse> startSignInWithEmail(bool cancelWithdrawal,
                                                                   QString email);
    QCoro::Task<VerifySignInWithEmailResponse> verifySignInWithEmail(QString email, QString hash,
                                                                     bool isMarketingAgreed,
                                                                     QString verificationCode);
    // Stores the user a sign-in returned, replacing any stored row with its id, in one queued
    // write. The user as stored, or the write's error.
    QCoro::Task<core::Result<models::JUser>> storeSignedInUser(PUser user);
    // False when the handle may not be used; an error when the test itself failed.
    QCoro::Task<core::Result<bool>> checkHandle(QString handle);
    QCoro::Task<core::Result<models::JUser>> updateHandle(QString handle);
    // Tells the server that the user signs out; the failure is logged too.
    QCoro::Task<core::Status> onSignOut();

private:
    WrapperContext m_context;
};

// The composition root's instance.
} // namespace mavunt::api
