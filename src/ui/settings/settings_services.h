#pragma once

#include "core/observable.h"
#include "core/result.h"
#include "models/meeting/meeting.h"
#include "models/user/user.h"
#include "state/app_preferences.h"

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
class StorageService;
}

namespace mavunt::ui {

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

// The account calls of the settings page. A failure is an error value (logged where it happens).
class SettingsAccount {
public:
    virtual ~SettingsAccount() = default;
    virtual QCoro::Task<core::Result<models::JConfig>> upsertConfig(models::JConfig config) = 0;
    // The signed-in user and the app's configuration, fetched again as the page opens; they
    // reach the page through the observables.
    virtual QCoro::Task<void> forceUpdateMe() = 0;
    virtual QCoro::Task<void> getAppConfig() = 0;
    // Starts the sign-out; it outlives the screen, which goes with the route change it makes.
    virtual void signOut() = 0;
};

// The ID change: the rule, whether a handle is free, and the change itself.
class HandleChange {
public:
    virtual ~HandleChange() = default;
    virtual bool isValidHandle(const QString& handle) const = 0;
    // True when the handle is free.
    virtual QCoro::Task<core::Result<bool>> checkHandle(QString handle) = 0;
    virtual QCoro::Task<core::Result<models::JUser>> updateHandle(QString handle) = 0;
};

class AccountWithdrawal {
public:
    virtual ~AccountWithdrawal() = default;
    // Succeeds when the account was withdrawn (and signed out).
    virtual QCoro::Task<core::Status> withdraw() = 0;
};

// Light or dark: the stored preference, applied to the running program at once.
class AppearanceChoice {
public:
    virtual ~AppearanceChoice() = default;
    virtual bool prefersDark() const = 0;
    virtual void setDark(bool dark) = 0;
};

// The developer section: the address of the open main channel, the values of "release.env", and
// the overrides stored for the next start.
class DeveloperEndpoints {
public:
    virtual ~DeveloperEndpoints() = default;
    virtual HostAndPort mainEndpoint() const = 0;
    virtual std::optional<QString> env(const QString& key) const = 0;
    virtual state::AppPreferences::EndpointOverrides storedOverrides() const = 0;
    // Stores the fields that are set and keeps the others; false when nothing was stored.
    virtual bool storeOverrides(const state::AppPreferences::EndpointOverrides& changes) = 0;
};

// What the desktop gives the settings: a browser for the legal pages, the language they are
// read in, and the staff sample's sign-in.
class SettingsPlatform {
public:
    virtual ~SettingsPlatform() = default;
    virtual bool openUrl(const QUrl& url) = 0;
    virtual bool isLanguageKorean() const = 0;
    virtual std::unique_ptr<IdentityProvider> identityProvider() = 0;
};

// The recording engine's part in the storage pages: the recovery of interrupted recordings and the
// clean-up of one meeting's uploaded audio; and a meeting's title as the meetings list shows it.
class StorageHousekeeping {
public:
    virtual ~StorageHousekeeping() = default;
    virtual QCoro::Task<core::Status> recoverIncompleteRecordings() = 0;
    virtual QCoro::Task<void> cleanupUploadedFilesForMeeting(QString meetingId) = 0;
    virtual QString meetingTitle(const models::JMeeting& meeting) const = 0;
};

// Everything above, as the composition root gives it; each page takes the part it uses.
class SettingsBackend : public SettingsAccount,
                        public HandleChange,
                        public AccountWithdrawal,
                        public AppearanceChoice,
                        public DeveloperEndpoints,
                        public SettingsPlatform,
                        public StorageHousekeeping {};

// Screens that other modules own, opened from the settings.
class CommunityScreens {
public:
    virtual ~CommunityScreens() = default;
    virtual QWidget* blockedList(QWidget* parent) = 0;
    virtual QWidget* inquiry(QWidget* parent) = 0;
    virtual QWidget* reportUser(QWidget* parent) = 0;
};

// What the program is: its version line, whose accounts see the staff sample (a domain or a name
// under it), and the web host of the legal pages.
struct AppIdentity {
    QString appVersion;
    QString buildNumber;
    QStringList staffEmailDomains;
    QString webHost;
};

// The settings page and the pages it opens. The composition root owns the services, which
// outlive the pages.
struct SettingsContext {
    core::Observable<std::optional<models::JUser>>& me;
    SettingsBackend& backend;
    state::StorageService& storage;
    // Without them, the rows of the blocked list, the inquiry and the report are shown but off.
    CommunityScreens* community = nullptr;
    AppIdentity identity;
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
