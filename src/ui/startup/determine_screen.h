#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace mavunt::core {
class TaskScope;
}
namespace mavunt::l10n {
class Localization;
class Lt;
} // namespace mavunt::l10n
namespace mavunt::state {
class AccountService;
class NavigationService;
class StateServices;
class UserStartup;
} // namespace mavunt::state

namespace mavunt::ui {

class PageStack;

// What the first screen and its status pages use: the root's state services.
struct StartupContext {
    state::NavigationService& navigation;
    state::AccountService& account;
    state::UserStartup& userStartup;
    // The language the status pages follow to read their texts again (none: they keep them).
    l10n::Localization* localization = nullptr;

    static StartupContext of(state::StateServices& state,
                             l10n::Localization* localization = nullptr);
};

// Builds the page of a route that another module owns: "main" (the desktop shell), "login" (the
// sign-in screen) and "register" (the profile set-up in registration mode). None: not built yet.
using PageFactory = std::function<QWidget*(const QString& route, QWidget* parent)>;

// The loading page shown while the signed-in account is being switched.
class AppMainLoadingScreen : public QWidget {
    Q_OBJECT
public:
    AppMainLoadingScreen(const QString& message, state::AccountService& account, const l10n::Lt& lt,
                         QWidget* parent = nullptr);
};

// The first screen, always at the bottom of the window's page stack: it follows the cloud
// sign-in, starts the signed-in user's start-up, asks for the app configuration after every
// sign-in event and shows the page that belongs to the navigation's systemStatus. Pages opened
// later are pushed above it; popToFirst goes back to it.
class DetermineScreen : public QWidget {
    Q_OBJECT
public:
    DetermineScreen(StartupContext context, PageFactory pages, QWidget* parent = nullptr);
    ~DetermineScreen() override;

    // Subscribes to the sign-in state once (again only after the subscription has gone).
    void addAuthStateListener();
    bool hasAuthSubscription() const { return m_authSubscription; }

    // The route now shown at the bottom: the status's name ("main", "login", "register", ...).
    const QString& currentRoute() const { return m_route; }
    QWidget* currentPage() const { return m_page; }
    // The window's page stack: the first screen at the bottom, opened pages above it.
    PageStack* navigator() const { return m_stack; }
    // Opens a page above the first screen.
    void push(QWidget* page);
    void popToFirst();

    // The retry of the page for a user that cannot be loaded; a tap while one runs does nothing.
    void retryUserInitialization();
    bool isBusy() const { return m_busy; }
    // Runs the sign-in handler for one event: the signed-in user's id, none when signed out (tests
    // drive it directly too).
    void handleAuthState(const std::optional<QString>& uid);
    // The application came back to the front.
    void onResumed();

signals:
    void routeChanged(const QString& route);

private:
    void homeSwitcher();
    QWidget* buildPage(const QString& route);
    QWidget* refreshPage();
    QWidget* cannotLoadUserPage();

    StartupContext m_context;
    PageFactory m_pages;
    PageStack* m_stack;
    QWidget* m_home;
    QPointer<QWidget> m_page;
    QString m_route;
    bool m_busy = false;
    bool m_authSubscription = false;
    core::TaskScope* m_tasks;
};

} // namespace mavunt::ui
