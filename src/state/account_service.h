#pragma once

#include "auth.pb.h"
#include "core/instant.h"
#include "core/result.h"
#include "models/user/user.h"
#include "state/presenters.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace mavunt::api {
class AuthGrpcInterface;
class UserGrpcInterface;
} // namespace mavunt::api
namespace mavunt::cloud {
class FirebaseSettings;
struct CloudUser;
} // namespace mavunt::cloud
namespace mavunt::core {
class TaskScope;
}
namespace mavunt::db {
class AppSettings;
}
namespace mavunt::l10n {
class Lt;
}

namespace mavunt::state {

class HubSpotTokenStore;

class MeetingTabService;
class NavigationService;

// What the server says of the signed-in user's ban.
struct BanCheck {
    bool banned = false;
    // When the ban ends, in local time; none when the server names no end.
    std::optional<core::Instant> endsAt;
};

// Signing in, out and withdrawing: the calls are the wrappers', the local reset, the navigation,
// the cloud sign-in and the failure dialog are this service's.
class AccountService {
public:
    static constexpr const char* kArea = "[AuthGrpcInterface]";

    // The signed-out work runs in `background` (the push token's removal); the failure dialog's
    // texts are read from `texts`.
    AccountService(NavigationService& navigation, MeetingTabService& meetings,
                   api::AuthGrpcInterface& auth, api::UserGrpcInterface& users,
                   cloud::FirebaseSettings& cloud, db::AppSettings& settings, const l10n::Lt& texts,
                   core::TaskScope& background, HubSpotTokenStore* hubspotTokens = nullptr);

    // Tells the server (unless executeOnSignOut is false), then signs out locally: navigation,
    // push token, database, cloud sign-in, app state and settings. Every local step runs even
    // when an earlier one or the server call failed. A failed local reset or cloud sign-out is
    // shown to the user; the server not hearing of it is only logged, since the user is signed
    // out all the same.
    QCoro::Task<void> signOut(bool executeOnSignOut = true);
    // The same, started in the background scope: for a screen that the sign-out's route change
    // closes, the sign-out runs on to its end after the screen has gone.
    void startSignOut();
    // Asks the server to end the account and, when it did, signs out without telling it again.
    QCoro::Task<core::Status> withdraw();

    // The e-mail sign-in's two steps and the signed-in user's local copy; the server's answers
    // as the call wrappers give them.
    QCoro::Task<StartSignInWithEmailResponse> startSignInWithEmail(bool cancelWithdrawal,
                                                                   QString email);
    QCoro::Task<VerifySignInWithEmailResponse> verifySignInWithEmail(QString email, QString hash,
                                                                     bool isMarketingAgreed,
                                                                     QString verificationCode);
    QCoro::Task<core::Result<models::JUser>> storeSignedInUser(PUser user);

    // Signs in to the cloud authentication with a custom token from the backend; an error when
    // the authentication is not set up or the token is refused.
    QCoro::Task<core::Status> signInWithCustomToken(QString customToken);
    // Calls `handler` with the cloud sign-in's state (the signed-in user's id, none when signed
    // out) now and at every change while `context` lives; false (and no call) when the
    // authentication is not set up.
    bool followSignIn(QObject* context,
                      std::function<void(const std::optional<QString>& uid)> handler);
    // The analytics' user id; false when there is no analytics to set it on.
    bool setAnalyticsUser(const QString& uid);
    // Asks the server whether the signed-in user is banned; the call's error when it did not
    // answer.
    QCoro::Task<core::Result<BanCheck>> checkBan();

    void setAlertPresenter(AlertPresenter presenter) { m_presenter = std::move(presenter); }

private:
    NavigationService& m_navigation;
    MeetingTabService& m_meetings;
    api::AuthGrpcInterface& m_auth;
    api::UserGrpcInterface& m_users;
    cloud::FirebaseSettings& m_cloud;
    db::AppSettings& m_settings;
    const l10n::Lt& m_texts;
    // The CRM tokens are the account's: they go with it.
    HubSpotTokenStore* m_hubspotTokens = nullptr;
    core::TaskScope& m_background;
    AlertPresenter m_presenter;
};

} // namespace mavunt::state
