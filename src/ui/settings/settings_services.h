#pragma once

#include "core/observable.h"
#include "core/result.h"
#include "models/meeting/meeting.h"
#include "models/user/user.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace mavunt::l10n {
class Localization;
}
namespace mavunt::state {
class AppPreferences;
class StorageService;
} // namespace mavunt::state

namespace mavunt::ui {

class ThemeController;

// A sign-in with a third-party identity platform. The desktop has none that can ask the user, so
// its implementation answers every interactive request "unsupported".
class IdentityProvider : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Completes with the signed-in account's address, or an error ("cancelled" when the user
    // stopped it).
    virtual QCoro::Task<core::Result<QString>> authenticate() = 0;
    // The silent attempt of the start; it never asks the user.
    virtual void attemptLightweightAuthentication() {}

signals:
    void signedIn(const QString& account);
    void signedOut();
    void authenticationError(const QString& error);
};

class DesktopIdentityProvider : public IdentityProvider {
    Q_OBJECT
public:
    using IdentityProvider::IdentityProvider;
    QCoro::Task<core::Result<QString>> authenticate() override;
};

// A host and port the program talks to.
struct HostAndPort {
    QString host;
    int port = 0;
};

// What the settings and the screens it opens use. The composition root fills it; a test fills
// what it drives. An empty page factory leaves its row disabled.
struct SettingsServices {
    core::Observable<std::optional<models::JUser>>* me = nullptr;
    ThemeController* theme = nullptr;
    // Applies a new theme to the running program.
    std::function<void()> applyTheme;
    // The developer's address overrides.
    state::AppPreferences* preferences = nullptr;

    // The backend calls; a failure is an error value (logged where it happens).
    std::function<QCoro::Task<core::Result<models::JConfig>>(models::JConfig)> upsertConfig;
    std::function<QCoro::Task<void>()> forceUpdateMe;
    std::function<QCoro::Task<void>()> getAppConfig;
    // The ID rule.
    std::function<bool(const QString& handle)> isValidHandle;
    // True when the handle is free.
    std::function<QCoro::Task<core::Result<bool>>(QString handle)> checkHandle;
    std::function<QCoro::Task<core::Result<models::JUser>>(QString handle)> updateHandle;
    // Starts the sign-out; it outlives the screen, which goes with the route change it makes.
    std::function<void()> signOut;
    // Succeeds when the account was withdrawn (and signed out).
    std::function<QCoro::Task<core::Status>()> withdraw;

    // The address of the open main channel, and a value of "release.env".
    std::function<HostAndPort()> mainEndpoint;
    std::function<std::optional<QString>(const QString& key)> env;

    QString appVersion;
    QString buildNumber;
    // E-mail domains whose accounts see the staff sample; a domain or a name under it.
    QStringList staffEmailDomains;

    std::function<bool(const QUrl&)> openUrl;
    std::function<bool()> isLanguageKorean;
    QString webHost;

    // Screens that other modules own.
    std::function<QWidget*(QWidget* parent)> blockedList;
    std::function<QWidget*(QWidget* parent)> inquiry;
    std::function<QWidget*(QWidget* parent)> reportUser;

    std::shared_ptr<state::StorageService> storage;
    // The recording engine's recovery of interrupted recordings, and its clean-up of one
    // meeting's uploaded audio.
    std::function<QCoro::Task<core::Status>()> recoverIncompleteRecordings;
    std::function<QCoro::Task<void>(QString meetingId)> cleanupUploadedFilesForMeeting;
    // A meeting's title as the meetings list shows it.
    std::function<QString(const models::JMeeting&)> meetingTitle;

    std::function<std::unique_ptr<IdentityProvider>()> identityProvider;
    // The language the pages' texts are read in (none: the built-in English texts).
    l10n::Localization* localization = nullptr;
};

// Whether the address belongs to staff: the domain after its last "@" is one of the domains or a
// name under one.
bool isStaffEmail(const QString& email, const QStringList& domains);
// A bare host name or an IP address: no scheme, path, port, user or space.
bool isBareHost(const QString& host);
// A port typed in the developer section: digits only, 1 to 65535.
std::optional<int> parsePort(const QString& text);

} // namespace mavunt::ui
