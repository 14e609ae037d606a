#pragma once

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
// e-mail sign-ins, the handle, and signing out, which also resets everything local.
class AuthGrpcInterface {
public:
    static constexpr const char* kArea = "[AuthGrpcInterface]";

    // On success also becomes the app's configuration. None when the call failed.
    QCoro::Task<std::optional<GetAppConfigResponse>> getAppConfig();
    QCoro::Task<SocialSignInResult> signInWithSocial(QString appleIdToken, QString familyName,
                                                     QString givenName, bool isMarketingAgreed);
    // The server's answer as it came; a failed call gives one whose success is false.
    QCoro::Task<StartSignInWithEmailResponse> startSignInWithEmail(bool cancelWithdrawal,
                                                                   QString email);
    QCoro::Task<VerifySignInWithEmailResponse> verifySignInWithEmail(QString email, QString hash,
                                                                     bool isMarketingAgreed,
                                                                     QString verificationCode);
    // False when the handle may not be used; none when the test itself failed.
    QCoro::Task<std::optional<bool>> checkHandle(QString handle);
    QCoro::Task<std::optional<models::JUser>> updateHandle(QString handle);
    // Tells the server (unless executeOnSignOut is false), then signs out locally: navigation,
    // push token, database, cloud sign-in, app state and settings. Every local step runs even
    // when an earlier one or the server call failed; any failure is then shown to the user.
    QCoro::Task<void> signOut(bool executeOnSignOut = true);

    static const QString kSignOutFailedTitle;
    static const QString kSignOutFailedBody;
    static const QString kSignOutFailedButton;
};

extern AuthGrpcInterface authGrpcInterface;

} // namespace mavunt::api
