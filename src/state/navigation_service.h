#pragma once

#include "core/clock.h"
#include "core/instant.h"
#include "core/observable.h"
#include "core/result.h"
#include "models/notification/notification.h"
#include "models/user/user.h"
#include "state/presenters.h"

#include <QCoroTask>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace mavunt::db {
class AppSettings;
struct JAppConfig;
struct JAppSettings;
} // namespace mavunt::db
namespace mavunt::l10n {
class Lt;
}

namespace mavunt::state {

// The routing status of the first screen. Screens decide by value, never by position.
enum class ESystemStatus {
    serverMaintenance,
    update,
    ban,
    main,
    login,
    registerUser, // "register"
    cancelWithdrawal,
    shouldReloadUser,
    none,
    changingUser,
};

// The status's own name ("register" for registerUser), for logs.
QString systemStatusName(ESystemStatus status);

// The application's lifecycle as the first screen reports it.
enum class AppLifecycleState { resumed, inactive, hidden, paused, detached };

// The server's app configuration as the screens read it (the stored db::JAppConfig's values).
struct AppConfig {
    bool mustBeUpdated = false;
    core::Instant maintenanceEndsAt;
    QStringList adminUserIds;

    bool operator==(const AppConfig&) const = default;
};

AppConfig appConfigOf(const db::JAppConfig& config);

// What the server answered to GetAppConfig; the configuration itself reaches `appConfig` through
// the calls' events.
struct AppConfigAnswer {
    bool success = false;
    core::Instant maintenanceEndsAt;
};

// Where the navigation's server and database reads come from: the call wrappers and the open
// database in the program, a fake in tests.
class NavigationSource {
public:
    virtual ~NavigationSource() = default;
    virtual QCoro::Task<core::Result<AppConfigAnswer>> getAppConfig() = 0;
    virtual QCoro::Task<core::Result<QList<models::JUser>>> getFriends() = 0;
    // The blocked profiles the database holds; none while no database is open.
    virtual QList<models::JProfile> storedBlockedProfiles() = 0;
    virtual QCoro::Task<core::Result<QList<models::JProfile>>> getBlockedProfiles() = 0;
    // The follow calls and the stored user they refresh. A source without them answers
    // "unimplemented" and stores nobody.
    virtual QCoro::Task<core::Status> followUser(QString userId, QString greeting);
    virtual QCoro::Task<core::Status> unfollowUser(QString userId);
    virtual QCoro::Task<core::Result<bool>> isBlockedProfile(QString profileId);
    virtual std::optional<models::JUser> storedUser(const QString& userId);
};

// The app-wide state that screens follow and the call wrappers write: who is signed in, the
// routing status, the app configuration, friends and blocked profiles, the app settings.
// One instance, owned by the state services; everything on the UI thread.
class NavigationService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kArea = "[NavigationService]";

    // The settings' published value becomes `appSettings`.
    // The maintenance window is compared with `clock`'s time; the clock outlives the service.
    NavigationService(db::AppSettings& settings, NavigationSource& source,
                      const core::Clock& clock = core::Clock::system(), QObject* parent = nullptr);

    core::Observable<std::optional<AppConfig>> appConfig;
    // 0 meetings, 1 profile, 2 settings.
    core::Observable<int> desktopTabIndex{0};
    core::Observable<ESystemStatus> systemStatus{ESystemStatus::none};
    // Resumed once the first screen starts, inactive again after a sign-out.
    core::Observable<AppLifecycleState> lifecycleState{AppLifecycleState::inactive};
    // The signed-in user's id; empty while nobody is signed in.
    core::Observable<QString> uid;
    core::Observable<std::optional<models::JUser>> me;
    // Users a search asked for that the server no longer returns.
    core::Observable<QSet<QString>> deletedUserIds;
    core::Observable<QList<models::JUser>> friends;
    core::Observable<QList<models::JProfile>> blockedProfiles;
    // The app's current locale as the shell holds it: none until the shell sets it.
    core::Observable<std::optional<QLocale>> currentLocale;
    // The published app settings (the settings store's own value).
    core::Observable<db::JAppSettings>& appSettings;
    // Users that count as the signed-in user where a profile page asks "is this me?"; nothing
    // fills it yet.
    core::Observable<QList<models::JUser>> myAccounts;

    // The on-screen keyboard's values. A desktop has none, so it is never visible and its height
    // stays at the value screens reserve when they lift a sheet above it.
    static constexpr qreal kDefaultKeyboardHeight = 300;
    core::Observable<bool> isKeyboardVisible{false};
    core::Observable<qreal> keyboardHeight{kDefaultKeyboardHeight};

    // Announces the service on the standard output and returns it, for the start-up's
    // registration.
    NavigationService* init();

    // Asks the server for the app configuration; while its maintenance end lies ahead the status
    // becomes serverMaintenance. Nothing else changes it (not even "must be updated"); a failure
    // is logged.
    QCoro::Task<void> checkAppVersion();
    // Asks the server whether the maintenance has ended; the call's error when it did not
    // answer.
    QCoro::Task<core::Result<bool>> checkMaintenanceEnded();
    // After the maintenance: the status becomes main, or login while nobody is signed in.
    void leaveMaintenance();

    // After sign-out: tab 0, status none, lifecycle inactive, no user, no friends, no blocked
    // profiles, default settings. The configuration, the deleted ids, myAccounts and the keyboard
    // values stay.
    void reset();

    // The signed-in user's friends from the server become `friends`; a failure is logged.
    QCoro::Task<void> getFriends();
    // Publishes the stored blocked profiles first, then the server's list, which is the result;
    // the failure (logged) when the server gives nothing.
    QCoro::Task<core::Result<QList<models::JProfile>>> getBlockedProfiles();

    // The system locale's language code, deprecated codes replaced ("iw" gives "he"); "en" (and
    // an error line) when the locale says nothing.
    static QString getLanguageCode();
    static bool isLanguageKorean() { return getLanguageCode() == QLatin1String("ko"); }

    // The platform locale's country code, deprecated codes replaced ("BU" gives "MM"); "US" when
    // the locale names no country.
    static QString getCountryCode();
    static bool isInKorea() { return getCountryCode() == QLatin1String("KR"); }
    // The country code of a locale name as the platform gives it ("ko_KR.UTF-8", "zh-Hant-TW",
    // "sr_RS@latin", "C"): the region subtag upper-cased and replaced as above, else "US".
    static QString countryCodeOf(const QString& localeName);
    // The name getCountryCode reads: the first of LC_ALL, LC_MESSAGES and LANG that is set (Qt
    // maps a region it does not know, a deprecated one among them, to none), else Qt's system
    // locale name.
    static QString platformLocaleName();

    // The window's bottom view padding when there is one, else defaultPadding. A desktop window
    // has no home indicator or keyboard inset, so callers without a window pass nothing.
    static qreal bottomPadding(qreal bottomInset = 0, qreal defaultPadding = 12) {
        return bottomInset > 0 ? bottomInset : defaultPadding;
    }
    // Takes the focus from whatever holds it (which closes an on-screen keyboard). The UI installs
    // how, as with popToFirst; without a handler, or when it fails, nothing happens.
    void dismissKeyboard();
    void setDismissKeyboardHandler(std::function<void()> handler) {
        m_dismissKeyboard = std::move(handler);
    }

    // The server's blocked flag for the profile; none when it did not say.
    QCoro::Task<std::optional<bool>> isBlockedProfile(QString profileId);
    // The follow button's label (in `lt`) from the user's two follow flags.
    static QString followReqButtonStr(const models::JUser& user, const l10n::Lt& lt);
    // Unfollows a followed user, else follows, asking for a greeting first when neither follows
    // the other. The stored user after a follow or unfollow the server took; none for the
    // signed-in user, a dismissed question, a refusal or a failure (logged).
    QCoro::Task<std::optional<models::JUser>> followReqButtonPressed(models::JUser user);
    // How the follow question and the greeting sheet are shown; the UI installs them. Without
    // them the follow goes ahead without a greeting.
    void setFollowPresenters(FollowGreetingChoicePresenter choice, GreetingSheetPresenter sheet) {
        m_greetingChoice = std::move(choice);
        m_greetingSheet = std::move(sheet);
    }

    // Back to the first route; the screens install how. Without a handler it does nothing.
    void popToFirst();
    void setPopToFirstHandler(std::function<void()> handler) { m_popToFirst = std::move(handler); }

private:
    NavigationSource& m_source;
    const core::Clock& m_clock;
    std::function<void()> m_popToFirst;
    std::function<void()> m_dismissKeyboard;
    FollowGreetingChoicePresenter m_greetingChoice;
    GreetingSheetPresenter m_greetingSheet;
};

// A notification as the notification service lists it.
using AppNotification = models::JNotification;

// Holds the device id that the request metadata carries, and the push side's values that a
// desktop without push delivery never changes: nothing writes them after construction and only
// deviceId is read.
class NotificationService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    core::Observable<QString> deviceId;
    // The push service's registration token; the desktop registers with none.
    core::Observable<QString> pushToken;
    core::Observable<QList<AppNotification>> notifications;
    core::Observable<bool> hasUnread{false};
    // How long to wait before refreshing after a burst of notifications, and how long one shows.
    const int refreshDelayMs = 300;
    const int displayMs = 2000;

    // Announces the service on the standard output and returns it.
    NotificationService* init();
};

// The ids of the users whose search request is in flight.
class ApiController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    core::Observable<QStringList> loadingUserIds;
};

} // namespace mavunt::state
