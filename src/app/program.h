#pragma once

#include "app/auto_updater_service.h"
#include "app/branch_utils.h"
#include "app/deep_link_source.h"
#include "app/orderly_quit.h"
#include "app/share_utils.h"
#include "l10n/localizer.h"
#include "l10n/relative_time.h"
#include "state/wake_lock.h"
#include "ui/startup/determine_screen.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace mavunt::state {
class EmailPermissionService;
class RoomService;
class StorageService;
} // namespace mavunt::state
namespace mavunt::core {
class TaskScope;
}
namespace mavunt::ui {
class DesktopShellState;
class DetermineScreen;
class ProfileTabService;
class StartupScreen;
class StoredThemePreference;
class ThemeController;
} // namespace mavunt::ui

namespace mavunt::app {

class AudioPlayerPages;
class MeetingRoomWiring;
class SettingsWiring;

class AppRoot;

// The root view: the window's content. It holds the localizer, shows the first screen in the
// theme's mode, and after the first frame switches to the platform's locale and the matching
// localizer.
class MyApp : public QWidget {
    Q_OBJECT
public:
    MyApp(l10n::DynamicLocalizer localizer, ui::StartupContext context, ui::PageFactory pages,
          ui::ThemeController* theme, QWidget* parent = nullptr);

    ui::DetermineScreen* determineScreen() const { return m_first; }
    const l10n::DynamicLocalizer& localizer() const { return m_localizer; }
    const l10n::RelativeTime& relativeTime() const { return m_relativeTime; }

signals:
    // After the first frame's locale switch.
    void localeReady();

private:
    void afterFirstFrame();

    l10n::DynamicLocalizer m_localizer;
    l10n::RelativeTime m_relativeTime;
    l10n::Localization* m_localization;
    ui::DetermineScreen* m_first;
};

// The program as main runs it: the start-up sequence, the window and what belongs to them (the
// theme, the shell's state, the links); every service is the root's.
class Program : public QObject {
    Q_OBJECT
public:
    static constexpr QSize kInitialWindowSize{480, 720};
    // The database's start-up tries (the third moves an unreadable file aside).
    static constexpr int kDatabaseTries = 3;

    Program(AppRoot& root, DeepLinkSource* links, QObject* parent = nullptr);
    ~Program() override;

    // Runs the start-up in its order; a step that stops the start quits the program with exit
    // code 1 after logging why.
    QCoro::Task<void> start();
    // Starts the long-lived services in their order.
    QCoro::Task<void> initServices();

    // The window's close, Quit and the system's quit signals end the program through this: the
    // recording and the uploads finish first (up to 10 s); a second request quits at once.
    void requestQuit(const QString& reason);
    OrderlyQuit& orderlyQuit() { return *m_quit; }

    QWidget* window() const { return m_window.get(); }
    MyApp* root() const { return m_myApp; }
    BranchUtils& branchUtils() { return *m_branch; }
    AutoUpdaterService& autoUpdater() { return *m_updater; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void prepareWindow();
    // The OAuth service on the program's links and the CRM channel, in that order.
    void startIntegrations();
    void stopStart(const QString& why);
    QWidget* buildRoute(const QString& route, QWidget* parent);
    BranchEnvironment branchEnvironment();
    void routeCrashes();
    void forwardCrashesToCloud();
    // Logs once when the first routed screen (sign-in, shell, ...) has been painted; with
    // MAVUNT_QUIT_AFTER_FIRST_SCREEN=1 the program then quits (the start-up benchmark).
    void watchFirstScreen();
    // Opens the database, and while it does not open shows why on the failure page until the
    // user has it tried again or quits. False: quit.
    QCoro::Task<bool> openDatabase();

    AppRoot& m_root;
    QPointer<DeepLinkSource> m_links;
    // The rooms' hold on the screen saver, made with the shell; it outlives the window's rooms.
    std::unique_ptr<state::WakeLock> m_wakeLock;
    // The rooms' stored side, made with the shell; it outlives the window's rooms.
    std::unique_ptr<state::RoomService> m_rooms;
    // What every room uses besides its pane, made with the shell; it outlives the window's rooms.
    std::unique_ptr<MeetingRoomWiring> m_roomWiring;
    // The rooms' audio player pages, made with the shell; they outlive the window's players.
    std::unique_ptr<AudioPlayerPages> m_audioPlayers;
    // The settings pages' services, made with the shell; they outlive the window's pages.
    std::unique_ptr<SettingsWiring> m_settings;
    std::unique_ptr<QWidget> m_window;
    MyApp* m_myApp = nullptr;
    // The window's content until the root view replaces it.
    QPointer<ui::StartupScreen> m_startupScreen;
    core::TaskScope* m_tasks;
    AutoUpdaterService* m_updater;
    ShareUtils* m_share;
    BranchUtils* m_branch;
    std::unique_ptr<ui::DesktopShellState> m_shell;
    // Where the theme choice is kept; it outlives the controller.
    std::unique_ptr<ui::StoredThemePreference> m_themeStore;
    std::shared_ptr<ui::ThemeController> m_theme;
    std::unique_ptr<state::EmailPermissionService> m_emailPermission;
    std::shared_ptr<state::StorageService> m_storage;
    int m_crashForwarder = 0;
    bool m_routesCrashes = false;
    OrderlyQuit* m_quit;
};

// The host's home-screen status display calls this in the background; it only logs.
QCoro::Task<void> homeWidgetBackgroundCallback(std::optional<QUrl> link);

} // namespace mavunt::app
