/*
 * Keeps the app-wide observable state up to date from the server's answers and resolves the
 * locale's country. The asynchronous methods await a call on the NavigationSource, then publish
 * the answer into the observables or hand it back to the caller. Since the service can be
 * destroyed during such a wait, methods that go on to write its observables first check a QPointer
 * to it. The follow flow also runs through presenters installed by the UI, asking for a greeting
 * before the call and reading the stored user after it. The NavigationSource bodies here are
 * defaults for sources that do not override them.
 */
#include "state/navigation_service.h"

#include "api/wrapper_support.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "db/app_settings.h"
#include "l10n/lt.h"
#include "models/meeting/user_meeting_setting.h"

#include <QHash>
#include <QRegularExpression>

#include <cstdio>

namespace mavunt::state {

namespace {

constexpr QLatin1StringView kArea{NavigationService::kArea};

} // namespace

AppConfig appConfigOf(const db::JAppConfig& config) {
    return AppConfig{.mustBeUpdated = config.mustBeUpdated,
                     .maintenanceEndsAt = config.maintenanceEndsAt,
                     .adminUserIds = config.adminUserIds};
}

QString systemStatusName(ESystemStatus status) {
    switch (status) {
    case ESystemStatus::serverMaintenance:
        return QStringLiteral("serverMaintenance");
    case ESystemStatus::update:
        return QStringLiteral("update");
    case ESystemStatus::ban:
        return QStringLiteral("ban");
    case ESystemStatus::main:
        return QStringLiteral("main");
    case ESystemStatus::login:
        return QStringLiteral("login");
    case ESystemStatus::registerUser:
        return QStringLiteral("register");
    case ESystemStatus::cancelWithdrawal:
        return QStringLiteral("cancelWithdrawal");
    case ESystemStatus::shouldReloadUser:
        return QStringLiteral("shouldReloadUser");
    case ESystemStatus::none:
        return QStringLiteral("none");
    case ESystemStatus::changingUser:
        return QStringLiteral("changingUser");
    }
    // Each case above returns, so only a value outside the enumerators gets here.
    return QStringLiteral("none");
}

// appSettings is a reference bound to the store's own observable, which must therefore outlive
// this service.
NavigationService::NavigationService(db::AppSettings& settings, NavigationSource& source,
                                     const core::Clock& clock, QObject* parent)
    : QObject(parent), appSettings(settings.current()), m_source(source), m_clock(clock) {}

NavigationService* NavigationService::init() {
    std::fputs("NavigationService ready!\n", stdout);
    // Standard output is usually buffered when piped, so the flush makes the line appear at once.
    std::fflush(stdout);
    return this;
}

NotificationService* NotificationService::init() {
    std::fputs("NotificationService ready!\n", stdout);
    std::fflush(stdout);
    return this;
}

QCoro::Task<void> NavigationService::checkAppVersion() {
    QPointer<NavigationService> self(this);
    const core::Result<AppConfigAnswer> response = co_await m_source.getAppConfig();
    if (!self)
        co_return;
    if (!response) {
        core::logger.error(kArea + QStringLiteral(" checkAppVersion: no app configuration"));
        co_return;
    }
    // Read after the wait, because the call's events fill appConfig and the answer itself does not
    // carry the configuration. While appConfig is still empty the status stays as it is. The
    // comparison is strict: with an end of 10:00, 09:59 sets serverMaintenance and 10:00 does not.
    const std::optional<AppConfig>& config = appConfig.get();
    if (response->success && config && m_clock.now().toUtc() < config->maintenanceEndsAt.toUtc())
        systemStatus.set(ESystemStatus::serverMaintenance);
}

QCoro::Task<core::Result<bool>> NavigationService::checkMaintenanceEnded() {
    const core::Result<AppConfigAnswer> answer = co_await m_source.getAppConfig();
    if (!answer)
        co_return answer.error();
    // Judged by the answer's own end time, not by appConfig; at the exact end instant the result
    // is still false.
    co_return answer->maintenanceEndsAt < m_clock.now();
}

void NavigationService::leaveMaintenance() {
    systemStatus.set(uid.get().isEmpty() ? ESystemStatus::login : ESystemStatus::main);
}

void NavigationService::reset() {
    desktopTabIndex.set(0);
    systemStatus.set(ESystemStatus::none);
    lifecycleState.set(AppLifecycleState::inactive);
    uid.set(QString());
    me.set(std::nullopt);
    friends.set({});
    blockedProfiles.set({});
    // Writes through the reference, so whoever follows the settings store's observable gets the
    // defaults too.
    appSettings.set(db::JAppSettings{});
}

QCoro::Task<void> NavigationService::getFriends() {
    QPointer<NavigationService> self(this);
    const core::Result<QList<models::JUser>> list = co_await m_source.getFriends();
    if (!self)
        co_return;
    // On failure the earlier list stays published.
    if (list)
        friends.set(*list);
    else
        core::logger.error(kArea + QStringLiteral(" Failed to get friends"));
}

QCoro::Task<core::Result<QList<models::JProfile>>> NavigationService::getBlockedProfiles() {
    QPointer<NavigationService> self(this);
    // An empty stored list is not published, so it cannot wipe what is already shown before the
    // server answers.
    if (const QList<models::JProfile> stored = m_source.storedBlockedProfiles(); !stored.isEmpty())
        blockedProfiles.set(stored);
    core::Result<QList<models::JProfile>> list = co_await m_source.getBlockedProfiles();
    if (!self)
        co_return core::Error::make(core::errc::kCancelled);
    // The stored list published above remains when the server fails; a successful answer replaces
    // it even when empty.
    if (!list) {
        core::logger.error(kArea + QStringLiteral(" Failed to get blocked profiles"));
        co_return list;
    }
    blockedProfiles.set(*list);
    co_return list;
}

QString NavigationService::getLanguageCode() {
    return api::systemLanguageCode();
}

QString NavigationService::platformLocaleName() {
    // The order matters: LC_ALL overrides LC_MESSAGES, which overrides LANG. A variable set to
    // empty text counts as unset.
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty())
            return value;
    }
    return QLocale::system().name();
}

QString NavigationService::countryCodeOf(const QString& localeName) {
    static const QHash<QString, QString> kReplaced{
        {QStringLiteral("BU"), QStringLiteral("MM")}, {QStringLiteral("DD"), QStringLiteral("DE")},
        {QStringLiteral("FX"), QStringLiteral("FR")}, {QStringLiteral("TP"), QStringLiteral("TL")},
        {QStringLiteral("YD"), QStringLiteral("YE")}, {QStringLiteral("ZR"), QStringLiteral("CD")}};
    // "language[_-script][_-region][.charset][@modifier]"
    static const QRegularExpression region(
        QStringLiteral("^[A-Za-z]{2,8}(?:[-_][A-Za-z]{4})?[-_]([A-Za-z]{2}|[0-9]{3})(?=$|[-_.@])"));
    // "es_419" gives "419". "ko_KOR" does not match, as the two-letter region must be followed by
    // the end or a separator, so it falls back to "US" instead of being cut to "KO".
    const QRegularExpressionMatch match = region.match(localeName.trimmed());
    if (!match.hasMatch())
        return QStringLiteral("US");
    const QString code = match.captured(1).toUpper();
    // The table's keys are upper case, so the lookup needs the upper-cased code: "de_dd" becomes
    // "DD", then "DE". A code missing from the table, such as "KR", is returned unchanged.
    return kReplaced.value(code, code);
}

QString NavigationService::getCountryCode() {
    return countryCodeOf(platformLocaleName());
}

void NavigationService::dismissKeyboard() {
    if (!m_dismissKeyboard)
        return;
    try {
        m_dismissKeyboard();
    } catch (...) {
        // Losing the focus is a nicety; a failure must not reach the screen that asked.
    }
}

QCoro::Task<core::Status> NavigationSource::followUser(QString, QString) {
    co_return core::Error::make(core::errc::kUnimplemented);
}

QCoro::Task<core::Status> NavigationSource::unfollowUser(QString) {
    co_return core::Error::make(core::errc::kUnimplemented);
}

QCoro::Task<core::Result<bool>> NavigationSource::isBlockedProfile(QString) {
    co_return core::Error::make(core::errc::kUnimplemented);
}

// A source that overrides the follow calls but not this one makes followReqButtonPressed give none
// even after a success.
std::optional<models::JUser> NavigationSource::storedUser(const QString&) {
    return std::nullopt;
}

// The empty result keeps "no answer" apart from "not blocked". No member is touched after the
// wait, hence no QPointer check.
QCoro::Task<std::optional<bool>> NavigationService::isBlockedProfile(QString profileId) {
    QCoro::Task<core::Result<bool>> asked = m_source.isBlockedProfile(std::move(profileId));
    const core::Result<bool> blocked = co_await std::move(asked);
    if (!blocked)
        co_return std::nullopt;
    co_return *blocked;
}

// Both labels for a followed user go with the unfollow branch of followReqButtonPressed, the other
// two with its follow branch.
QString NavigationService::followReqButtonStr(const models::JUser& user, const l10n::Lt& lt) {
    if (user.isFollower())
        return user.isFollowing() ? lt.feedScreen_unfriend() : lt.feedScreen_addFriend();
    return user.isFollowing() ? lt.feedScreen_cancelFollow() : lt.feedScreen_follow();
}

QCoro::Task<std::optional<models::JUser>>
NavigationService::followReqButtonPressed(models::JUser user) {
    if (user.id() == uid.get())
        co_return std::nullopt;
    QPointer<NavigationService> self(this);
    core::Status sent;
    if (user.isFollowing()) {
        QCoro::Task<core::Status> unfollow = m_source.unfollowUser(user.id());
        sent = co_await std::move(unfollow);
    } else {
        QString greeting;
        if (!user.isFollower() && m_greetingChoice) {
            // The local copy keeps the callable alive while its task is suspended, even if
            // setFollowPresenters replaces the member or the service is destroyed meanwhile.
            const FollowGreetingChoicePresenter choice = m_greetingChoice;
            const std::optional<bool> write = co_await choice();
            if (!self)
                co_return std::nullopt;
            // Three outcomes: no value abandons the follow, false follows without a greeting, true
            // opens the sheet.
            if (!write) {
                core::logger.info(kArea + QStringLiteral(" Follow greeting dialog dismissed"));
                co_return std::nullopt;
            }
            if (*write && m_greetingSheet) {
                const GreetingSheetPresenter sheet = m_greetingSheet;
                // Closing the sheet without a text does not cancel: the follow is still sent, with
                // an empty greeting.
                greeting = (co_await sheet()).value_or(QString());
                if (!self)
                    co_return std::nullopt;
            }
        }
        QCoro::Task<core::Status> follow = m_source.followUser(user.id(), greeting);
        sent = co_await std::move(follow);
    }
    if (!self)
        co_return std::nullopt;
    if (!sent) {
        core::logger.error(kArea + QStringLiteral(" Follow request failed"),
                           sent.error().toString());
        co_return std::nullopt;
    }
    // Looked up afresh, because the passed user still holds the follow flags from before the call.
    co_return m_source.storedUser(user.id());
}

void NavigationService::popToFirst() {
    // Unlike dismissKeyboard, an exception from the handler reaches the caller.
    if (m_popToFirst)
        m_popToFirst();
}

} // namespace mavunt::state
