/*
 * Runs the desktop program from its first window to its exit. Program::start() goes through the
 * start-up in a fixed order: window, updater, environment, cloud, settings, database, texts, then
 * services and the root view, because later steps use what earlier ones set up. The start-up
 * coroutines check a guarded pointer after a wait, since the program may be gone by then. Pages
 * are built on request by buildRoute(), which shares lazily made helpers between builds. Closing
 * the window and the quit shortcut both lead to OrderlyQuit, whose signal ends the event loop.
 */
#include "app/program.h"

#include "api/api_services.h"
#include "api/user_utils.h"
#include "app/app_root.h"
#include "app/audio_player_pages.h"
#include "app/meeting_list_wiring.h"
#include "app/meeting_room_wiring.h"
#include "app/page_factories.h"
#include "app/profile_wiring.h"
#include "app/settings_wiring.h"
#include "cloud/cloud_auth.h"
#include "cloud/crash_reports.h"
#include "cloud/document_store.h"
#include "core/app_paths.h"
#include "core/awaiting.h"
#include "core/dot_env.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "core/task_scope.h"
#include "db/realm_setup.h"
#include "l10n/localization.h"
#include "l10n/ota_translations.h"
#include "l10n/own_texts.h"
#include "l10n/relative_time.h"
#include "state/email/email_permission_service.h"
#include "state/meeting_tab_service.h"
#include "state/navigation_service.h"
#include "state/room_service.h"
#include "state/state_services.h"
#include "ui/meeting/meeting_dialogs.h"
#include "ui/meeting/room/meeting_room_screen.h"
#include "ui/profile/set_profile_screen.h"
#include "ui/profile/user_feed_screen.h"
#include "ui/settings/settings_screen.h"
#include "ui/settings/stored_theme_preference.h"
#include "ui/shell/desktop_main_screen.h"
#include "ui/shell/desktop_shell_context.h"
#include "ui/shell/meeting_tab_source.h"
#include "ui/startup/determine_screen.h"
#include "ui/startup/startup_screen.h"
#include "ui/theme/theme_controller.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/modal_overlay.h"

#include <QApplication>
#include <QCoroTimer>
#include <QCursor>
#include <QElapsedTimer>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <exception>

namespace mavunt::app {

namespace {

constexpr QLatin1StringView kStartup{"[STARTUP]"};

// The Qt warnings and errors that reach the crash reports: those of the framework's own failures.
QtMessageHandler g_previousHandler = nullptr;

// Adds a crash report to critical and fatal messages and then passes every message on. The report
// comes first because Qt aborts the program once a fatal message has been handled.
void frameworkMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        // Qt leaves the file null when message contexts are compiled out, as in release builds by
        // default; the place is then empty.
        const QString where =
            context.file
                ? QStringLiteral("%1:%2").arg(QString::fromUtf8(context.file)).arg(context.line)
                : QString();
        core::sentryUtils.report(QStringLiteral("[Qt]"), message, where);
    }
    // Chained, so that installing this handler does not silence the one that was there before.
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// The terminate handler. It must not return, hence the abort at its end, and it reports first
// because nothing runs after that.
[[noreturn]] void uncaughtFailure() {
    QString what = QStringLiteral("terminate without an exception");
    // Null when terminate was called with no exception in flight, for example by destroying a
    // thread that is still joinable; the default text then stands.
    if (const std::exception_ptr failure = std::current_exception()) {
        try {
            // Rethrowing is the way to reach the object behind an exception_ptr. The catch-all
            // below takes thrown values that do not derive from std::exception.
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            what = QString::fromUtf8(e.what());
        } catch (...) {
            what = QStringLiteral("an exception of unknown type");
        }
    }
    core::sentryUtils.report(QStringLiteral("[Uncaught]"), what);
    std::abort();
}

} // namespace

// ---- MyApp ----

MyApp::MyApp(l10n::DynamicLocalizer localizer, ui::StartupContext context, ui::PageFactory pages,
             ui::ThemeController* theme, QWidget* parent)
    : QWidget(parent), m_localizer(localizer), m_localization(context.localization),
      m_first(new ui::DetermineScreen(context, std::move(pages))) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The screen was made without a parent; adding it to the layout makes this widget its owner.
    layout->addWidget(m_first);
    if (theme)
        theme->applyMode();
    // After the first frame has been drawn.
    QTimer::singleShot(0, this, &MyApp::afterFirstFrame);
}

// Moves the texts from the localizer given at construction to the one for the system's language.
// If that one cannot be loaded the first stays in use, and localeReady is emitted in both cases,
// so a listener is not left waiting.
void MyApp::afterFirstFrame() {
    const QStringList preferred = QLocale::system().uiLanguages();
    if (!preferred.isEmpty() && m_localization)
        m_localization->setAppLocale(preferred);
    m_relativeTime.registerDefaultTables();
    const QString languageCode = state::NavigationService::getLanguageCode();
    core::logger.debug(QStringLiteral("languageCode: ") + languageCode);
    if (core::Result<l10n::DynamicLocalizer> swapped = l10n::loadLocalizer(languageCode))
        m_localizer = *swapped;
    else
        core::logger.error(QStringLiteral("[MyApp] loadLocalizer failed"),
                           swapped.error().toString());
    emit localeReady();
}

// ---- Program ----

Program::Program(AppRoot& root, DeepLinkSource* links, QObject* parent)
    : QObject(parent), m_root(root), m_links(links), m_tasks(new core::TaskScope(this)),
      m_updater(new AutoUpdaterService(root.localization().lt(), this)),
      m_share(new ShareUtils(this)), m_branch(new BranchUtils(branchEnvironment(), m_share, this)),
      m_shell(std::make_unique<ui::DesktopShellState>()),
      m_quit(new OrderlyQuit(root.recording(), root.messageSync(), core::TimerSource::system(),
                             OrderlyQuit::kDefaultLimit, this)) {
    // The list is fetched when the share asks for it, so it holds the meetings of that moment
    // rather than those at construction.
    m_share->setMeetingsSource([this] { return m_root.state().meetingTab->meetings.get(); });
    connect(m_quit, &OrderlyQuit::readyToQuit, this, [this] {
        // The meetings' listener goes with the message layer's, before the event loop ends.
        m_root.state().meetingTab->onClose();
        // The signal's flag is not looked at: a quit cut short by the limit or a second request
        // also exits with 0.
        QCoreApplication::exit(0);
    });
}

void Program::requestQuit(const QString& reason) {
    m_quit->requestQuit(reason);
}

// Sees the window's events because prepareWindow() installs this object as its filter. Events
// other than the window's close go on unchanged.
bool Program::eventFilter(QObject* watched, QEvent* event) {
    // The window stays until the quit is ready; closing it again quits at once.
    if (event->type() == QEvent::Close && m_window && watched == m_window.get()) {
        // A close event starts out accepted, and Qt hides the window if it is still accepted
        // afterwards. Returning true keeps the event from the window but would not prevent that.
        event->ignore();
        requestQuit(QStringLiteral("Window closed"));
        return true;
    }
    return QObject::eventFilter(watched, event);
}

Program::~Program() {
    // The cloud app's crash reports go with the root; nothing may reach them after this.
    if (m_crashForwarder)
        core::sentryUtils.removeForwarder(m_crashForwarder);
    // Only when routeCrashes() ran. After a start that stopped earlier, g_previousHandler is still
    // null, and installing null would reset Qt to its default handler.
    if (m_routesCrashes)
        qInstallMessageHandler(g_previousHandler);
}

// exit() only asks the event loop to end and then returns, so the caller must leave start() itself
// right after this call.
void Program::stopStart(const QString& why) {
    core::logger.error(kStartup + QStringLiteral(" The start cannot go on: ") + why);
    QCoreApplication::exit(1);
}

// Makes and shows the window with the waiting page in it. start() calls this before its first
// wait, so the user sees something during the slow steps and openDatabase() has a page on which to
// show a failure.
void Program::prepareWindow() {
    m_window = std::make_unique<QWidget>();
    m_window->setObjectName(QStringLiteral("mavuntWindow"));
    // Opens on the screen that holds the mouse pointer. screenAt() gives null for a point on no
    // screen, and the window then keeps its default one. Done before the fitting, so the size is
    // worked out with the window already assigned.
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()))
        m_window->setScreen(screen);
    ui::fitWindowToScreen(m_window.get(), kInitialWindowSize);
    m_window->setWindowTitle(QStringLiteral("Mavunt"));
    // Without this the close event would not reach eventFilter(), and closing the window would
    // bypass the orderly quit.
    m_window->installEventFilter(this);
    auto* quit = new QShortcut(QKeySequence::Quit, m_window.get());
    connect(quit, &QShortcut::activated, this, [this] { requestQuit(QStringLiteral("Quit")); });
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Never an empty frame: the start-up's steps may wait (the keyring above all).
    m_startupScreen = new ui::StartupScreen(m_root.localization().lt(), m_window.get());
    layout->addWidget(m_startupScreen);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Only a SingleInstance has the activation signal. The cast gives null for another kind of
    // link source and for none at all.
    if (auto* single = qobject_cast<SingleInstance*>(m_links.data())) {
        connect(single, &SingleInstance::activationRequested, m_window.get(), [this] {
            // showNormal() brings a minimised window back; raising and activating then put it in
            // front.
            m_window->showNormal();
            m_window->raise();
            m_window->activateWindow();
        });
    }
}

// To be run once: a second call would save frameworkMessage as its own predecessor, and the
// handler would then call itself without end. It comes after the cloud step in start(), so that
// the forwarder can find the cloud app.
void Program::routeCrashes() {
    g_previousHandler = qInstallMessageHandler(frameworkMessage);
    m_routesCrashes = true;
    std::set_terminate(uncaughtFailure);
    forwardCrashesToCloud();
}

// May be called again after the cloud handles were remade. The old forwarder goes first, since it
// holds a plain pointer to the earlier app's reports and a second one beside it would record a
// failure twice. Zero in m_crashForwarder means none is registered, and it stays zero when the app
// or its reports are missing.
void Program::forwardCrashesToCloud() {
    if (m_crashForwarder) {
        core::sentryUtils.removeForwarder(m_crashForwarder);
        m_crashForwarder = 0;
    }
    if (m_root.cloud().app) {
        if (cloud::CrashReports* reports = m_root.cloud().app->crashReports()) {
            m_crashForwarder =
                core::sentryUtils.addForwarder([reports](const core::CrashReport& report) {
                    // The area is put in front of the text: area "[Qt]" with message "lost" is
                    // recorded as "[Qt] lost".
                    reports->recordError(report.area + QLatin1Char(' ') + report.message,
                                         report.exception);
                });
        }
    }
}

namespace {

// Reports the first paint of the watched page or of anything on it (opaque children may spare
// the page itself its paint), after that paint has reached the window.
class FirstPaintWatcher : public QObject {
public:
    // The page is the parent, so a watcher whose page is deleted before any paint goes with it and
    // never calls back.
    FirstPaintWatcher(QWidget* page, std::function<void()> drawn)
        : QObject(page), m_page(page), m_drawn(std::move(drawn)) {
        // Filters the whole application rather than the page alone, because a paint of a child is
        // delivered to the child only.
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || m_seen || !watched->isWidgetType())
            return false;
        // A plain cast is enough here, since isWidgetType() was checked above.
        auto* widget = static_cast<QWidget*>(watched);
        if (widget != m_page && !m_page->isAncestorOf(widget))
            return false;
        // Set and unhooked before the callback is queued, so further paints in the same turn
        // cannot queue a second one.
        m_seen = true;
        qApp->removeEventFilter(this);
        // A filter runs before the widget gets the event, so nothing is painted yet. The callback
        // waits for a later turn of the event loop, and with this object as context it is dropped
        // if the page goes first.
        QTimer::singleShot(0, this, [this] {
            m_drawn();
            deleteLater();
        });
        // Not consumed: the widget still has to paint.
        return false;
    }

private:
    QWidget* m_page;
    std::function<void()> m_drawn;
    bool m_seen = false;
};

} // namespace

// Logs the moment the first real page is on screen. It waits for a route with a page that is not
// one of the waiting routes, then leaves the paint to FirstPaintWatcher.
void Program::watchFirstScreen() {
    ui::DetermineScreen* first = m_myApp ? m_myApp->determineScreen() : nullptr;
    if (!first)
        return;
    // Set to 1, the variable makes the program quit after its first screen; other values or none
    // leave it running.
    const bool quit = qEnvironmentVariableIntValue("MAVUNT_QUIT_AFTER_FIRST_SCREEN") == 1;
    // The waiting routes are not a screen the user came for.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(
        first, &ui::DetermineScreen::routeChanged, this,
        [first, quit, connection](const QString& route) {
            QWidget* page = first->currentPage();
            if (!page || route == QLatin1String("none") || route == QLatin1String("changingUser"))
                return;
            // Only the first such route counts. The handle sits in a shared object because the
            // slot is created before connect() returns the connection it has to cut.
            QObject::disconnect(*connection);
            new FirstPaintWatcher(page, [route, quit] {
                core::logger.info(kStartup + QStringLiteral(" First screen drawn: ") + route);
                // In Qt 6 quit() first asks the windows to close, which eventFilter() turns into a
                // quit request, so this way out is an orderly one too.
                if (quit)
                    QCoreApplication::quit();
            });
        });
}

// Gives true only when the database is open and the program still exists. After a failed try the
// start-up page shows the reason and offers another one; false means that the user declined or
// that the page or the program went away.
QCoro::Task<bool> Program::openDatabase() {
    QPointer<Program> self(this);
    // Three tries; the third moves an unreadable file aside (never deletes it).
    core::Status opened = co_await db::openRealmAtStartup(m_root.db());
    while (self && !opened) {
        // Without its database the program could store nothing the user does: say why and
        // what to do instead of going on.
        const core::Error failure =
            db::lastRealmSetupFailure(m_root.db())
                .value_or(core::Error::make(core::errc::kUnknown,
                                            QStringLiteral("the database did not open")));
        const ui::StartupFailure shown =
            ui::describeDatabaseFailure(failure, core::AppPaths::dataDir());
        core::logger.warning(kStartup + QStringLiteral(" The database cannot be opened: ") +
                                 shown.reason,
                             failure.toString());
        // The page belongs to the window and may have gone during the wait; with nowhere to ask,
        // the opening is given up.
        if (!m_startupScreen)
            co_return false;
        m_startupScreen->showFailure(shown);
        // The page may go unanswered (the program ends first): the wait ends with it.
        auto choice = std::make_shared<core::Completion<bool>>();
        // A new completion for each round. After a second failure the slot of the first round
        // fires as well, but it sets a completion that nobody waits for any longer.
        QObject::connect(m_startupScreen.data(), &ui::StartupScreen::chosen, m_startupScreen.data(),
                         [choice](bool again) { choice->set(again); });
        auto choosing = core::Completion<bool>::wait(choice, m_startupScreen.data());
        const std::optional<bool> tryAgain = co_await choosing;
        // An empty answer means the page was destroyed before the user chose; it counts as a
        // refusal.
        if (!self || !tryAgain || !*tryAgain || !m_startupScreen)
            co_return false;
        m_startupScreen->showWaiting(QStringLiteral("Opening the database…"));
        opened = co_await db::openRealmAtStartup(m_root.db());
    }
    if (!self)
        co_return false;
    // The cloud's session and cache key live in the same keyring: when it could not be read
    // at the cloud step, the cloud handles are made again now that it answers.
    if (!m_root.cloud().auth) {
        core::logger.info(kStartup + QStringLiteral(" Setting up the cloud handles again"));
        // Removed before init(), which sets the handles up anew: a crash report during that wait
        // must not reach the reports of the earlier app. forwardCrashesToCloud() registers a new
        // forwarder afterwards.
        if (m_crashForwarder) {
            core::sentryUtils.removeForwarder(m_crashForwarder);
            m_crashForwarder = 0;
        }
        co_await m_root.cloud().init();
        if (!self)
            co_return false;
        forwardCrashesToCloud();
        m_root.cloud().initGoogleAnalytics();
    }
    co_return true;
}

// The order of the steps matters, and so does the check of `self` after a wait: members must not
// be touched once the program is gone. A missing environment file, database or English text ends
// the start with exit code 1, while missing over-the-air texts only log a warning.
QCoro::Task<void> Program::start() {
    QPointer<Program> self(this);
    core::logger.info(QStringLiteral("[Platform] Desktop platform detected: ") +
                      QSysInfo::productType());
    prepareWindow();

    core::logger.info(QStringLiteral("[AutoUpdater] Initializing the auto-updater"));
    co_await m_updater->initialize();
    if (!self)
        co_return;
    core::logger.info(QStringLiteral("[AutoUpdater] Auto-updater initialized"));

    if (const core::Status loaded = m_root.env().loadDefault(); !loaded) {
        stopStart(QStringLiteral("release.env could not be loaded: ") + loaded.error().toString());
        co_return;
    }
    core::logger.info(kStartup + QStringLiteral(" release.env loaded"));
    bool limited = false;
    // The flag is true only for a whole number, so "3600" sets the limit, while "1h" or a missing
    // key leaves the recording service with its own.
    const int limit = m_root.env().value(QStringLiteral("RECORDING_MAX_SECONDS")).toInt(&limited);
    if (limited)
        m_root.recording().setMaximumRecordingSeconds(limit);

    // Skipped when the handles already exist. A failure to read the keyring here is made up for at
    // the end of openDatabase().
    if (!m_root.cloud().app) {
        co_await m_root.cloud().init();
        if (!self)
            co_return;
    }
    core::logger.info(kStartup + QStringLiteral(" Cloud handles ready"));
    routeCrashes();
    m_root.cloud().initGoogleAnalytics();

    m_root.db().appSettings.init();
    co_await m_root.db().appSettings.checkAppFirstInitialization();
    if (!self)
        co_return;
    core::logger.info(kStartup + QStringLiteral(" Settings ready"));

    if (m_startupScreen)
        m_startupScreen->showWaiting(QStringLiteral("Opening the database…"));
    const bool opened = co_await openDatabase();
    if (!self)
        co_return;
    if (!opened) {
        stopStart(QStringLiteral("the database cannot be opened, and the user chose to quit"));
        co_return;
    }
    core::logger.info(kStartup + QStringLiteral(" Database step done"));

    // Missing keys leave the program on its built-in texts; they never stop the start.
    const std::shared_ptr<l10n::OtaTranslations> ota =
        l10n::OtaTranslations::initFromEnvironment(m_root.localization().intl(), m_root.env());
    m_root.localization().useOverTheAir(ota);
    if (!ota || !ota->isConfigured())
        core::logger.warning(
            kStartup + QStringLiteral(" Over-the-air texts are off; using the built-in texts"));

    // English gives the root view a localizer to start with; MyApp::afterFirstFrame() replaces it
    // with the one for the system's language.
    core::Result<l10n::DynamicLocalizer> localizer = l10n::loadLocalizer(QStringLiteral("en"));
    if (!localizer) {
        stopStart(QStringLiteral("the English texts could not be loaded: ") +
                  localizer.error().toString());
        co_return;
    }

    // Started, not awaited: the root view does not wait for the services that follow the recording
    // service's start.
    m_tasks->start(initServices());
    // Frees the disk of audio that is safe in the cloud; nothing waits for it.
    m_tasks->start(m_root.media().cleanupOldAudioFiles(
        [this](const QString& id) { return m_root.recording().isBusyMessage(id); }));
    core::createSentryService();

    // The services' start above does not wait on outside work, so the theme is in place.
    m_myApp = new MyApp(
        *localizer, ui::StartupContext::of(m_root.state(), &m_root.localization()),
        [this](const QString& route, QWidget* parent) { return buildRoute(route, parent); },
        m_theme.get());
    // Taken out of the layout at once, because deleteLater() acts on a later turn and the two
    // pages would share the window until then.
    if (m_startupScreen) {
        m_window->layout()->removeWidget(m_startupScreen);
        m_startupScreen->deleteLater();
    }
    m_window->layout()->addWidget(m_myApp);
    core::logger.info(kStartup + QStringLiteral(" Root view shown"));
    watchFirstScreen();

    // The root state's own start: texts, links, channels.
    m_tasks->start([](QPointer<Program> self, l10n::Localization& texts) -> QCoro::Task<void> {
        // The pointer and the texts are parameters, not captures: the lambda object is gone when
        // the statement ends, while parameters live on in the coroutine's frame. A failed refresh
        // is only logged.
        const core::Status refreshed = co_await texts.refreshOverTheAir();
        if (self && !refreshed)
            core::logger.error(QStringLiteral("[MyApp] _fetchLokalise failed"),
                               refreshed.error().toString());
    }(self, m_root.localization()));
    // Comes after the root view is made, because the link environment counts as ready only once
    // m_myApp is set.
    m_tasks->start(m_branch->initialize(m_links));
    m_root.api().grpcClient.init();
    m_tasks->start(api::UserUtils::realmBatch(m_root.db()));
}

// A QCoro task runs at once up to its first suspension. start() relies on this and uses m_theme
// right after starting this task, so the navigation and theme lines must stay ahead of the
// co_await.
QCoro::Task<void> Program::initServices() {
    QPointer<Program> self(this);
    std::fputs("starting services ...\n", stdout);
    // Output to a pipe is buffered in blocks; without the flush a reader would get the line much
    // later.
    std::fflush(stdout);
    m_root.state().navigation->init();
    // Made before the controller, which is built on a reference to it.
    m_themeStore = std::make_unique<ui::StoredThemePreference>(m_root.state().preferences);
    m_theme = std::make_shared<ui::ThemeController>(*m_themeStore, m_root.theme());
    m_theme->init();
    m_theme->onInit();
    co_await m_root.recording().init();
    if (!self)
        co_return;
    m_shell->profileTab.init();
    m_root.state().notifications->init();
    startIntegrations();
    // Last of the services.
    m_emailPermission =
        std::make_unique<state::EmailPermissionService>(m_root.db().appSettings.store());
    m_emailPermission->init();
    std::fputs("All services started...\n", stdout);
    std::fflush(stdout);
}

void Program::startIntegrations() {
    state::IntegrationServices& integrations = m_root.integrations();
    integrations.oauth.init();
    // Linked after init(), so that a sign-in returning through a link meets a service that has
    // been started.
    BranchUtils::forwardOAuthReturns(m_links, integrations.oauth);
    // The signal's second argument is not used, and the window is looked up when the notice
    // arrives.
    connect(&integrations.hubspot, &state::HubSpotConnection::notice, this,
            [this](const QString& text, bool) { ui::customToast(m_window.get(), text); });
    // The CRM channel (and the trusted roots its TLS reads) is built by its first call.
}

// Builds the page for a route, or gives null for a name it does not know. "main" may be built more
// than once in a run: the context is filled anew, while the helpers kept in members are made on
// the first build and reused. It needs the theme, so initServices() must have begun before.
QWidget* Program::buildRoute(const QString& route, QWidget* parent) {
    if (route == QLatin1String("main")) {
        state::NavigationService& navigation = *m_root.state().navigation;
        ui::DesktopShellContext context = m_shell->context();
        // Addresses of the observables, not their values, so the shell can follow later changes of
        // tab and user.
        context.desktopTabIndex = &navigation.desktopTabIndex;
        context.uid = &navigation.uid;
        context.me = &navigation.me;
        context.localization = &m_root.localization();
        context.images = &m_root.images();
        context.meetings =
            ui::meetingSourceFor(*m_root.state().meetingTab, m_root.state().meetingActions,
                                 *m_tasks, m_root.localization().lt(), parent);
        context.meetingList = meetingListServices(m_root, m_theme.get());
        // The guard also keeps the connection below single; without it each new shell would add
        // another.
        if (!m_wakeLock) {
            m_wakeLock = state::makeSystemWakeLock();
            // A recording the room started may be stopped from the live panel: its end lets the
            // screen sleep whichever place stopped it.
            connect(&m_root.recordingDelivery(), &state::RecordingDelivery::captureEnded, this,
                    [this] {
                        if (m_wakeLock)
                            m_wakeLock->disable();
                    });
        }
        // Must stay ahead of the room wiring, which takes the stored rooms and the wake lock by
        // reference.
        if (!m_rooms)
            m_rooms = std::make_unique<state::RoomService>(
                m_root.db().realmUtils, &m_root.messageSync(), m_root.media().documentsDir());
        if (!m_roomWiring)
            m_roomWiring =
                std::make_unique<MeetingRoomWiring>(m_root, *m_tasks, *m_wakeLock, *m_rooms);
        if (!m_audioPlayers)
            m_audioPlayers = std::make_unique<AudioPlayerPages>(
                m_root, m_root.players(), m_root.db().appSettings.sharedStore());
        context.screens.meetingRoom = [this](const models::JMeeting& meeting, bool autoStart,
                                             ui::MeetingSource& source,
                                             QWidget* pane) -> ui::MeetingRoomView* {
            // The composer shows whether the device is online; nothing before a room needs it.
            m_root.messageSync().onInit();
            // A fresh context for each room, tied to the pane it is shown in. The audio player is
            // added here because the wiring leaves the pages that depend on the place to its
            // caller.
            ui::MeetingRoomContext room = m_roomWiring->context(pane);
            room.pages.audioPlayer =
                [players = m_audioPlayers.get()](
                    const models::JMeeting&, const models::JMeetingMessage& message,
                    const QString& localFilePath, const QString& audioUrl, QWidget* parent) {
                    return players->open(message, localFilePath, audioUrl, parent);
                };
            return new ui::MeetingRoomScreen(meeting, autoStart, std::move(room), source, pane);
        };
        context.screens.profileEdit = [this](QWidget* page) -> QWidget* {
            // The first flag is false here and true on the "register" route: this page edits a
            // profile that already exists.
            return new ui::SetProfileScreen(
                ui::ProfileServices::of(m_root.state(), &m_root.localization(), &m_root.images()),
                false, false, page);
        };
        context.screens.userFeed = [this](const QString& userId, QWidget* page) -> QWidget* {
            // Passing the profile tab is what makes the settings and edit buttons of the feed
            // work.
            return new ui::UserFeedScreen(profileContextFor(m_root, &m_shell->profileTab), userId,
                                          page);
        };
        if (!m_storage)
            m_storage = makeStorageService(m_root);
        // Takes the theme by reference, so it too depends on initServices() having made the
        // controller.
        if (!m_settings)
            m_settings = std::make_unique<SettingsWiring>(m_root, *m_theme, m_storage);
        context.screens.settings = [this](QWidget* page) {
            return ui::makeSettingsPages(m_settings->context(), page);
        };
        return new ui::DesktopMainScreen(ui::withDefaults(std::move(context)), parent);
    }
    // The remaining routes come from a table that is built on each call; it holds only factories,
    // so no page is made until one is picked.
    const QHash<QString, RoutePageFactory> pages =
        routePageFactories(m_root.state(), m_root.images(), m_root.localization(), m_root.env());
    if (const auto it = pages.constFind(route); it != pages.constEnd())
        return it.value()(parent);
    return nullptr;
}

// Runs inside the constructor's initialiser list, before members such as m_shell and m_quit exist.
// Only m_root may be used directly here; the rest is read inside the lambdas, which run later and
// so see the state at the time of the call.
BranchEnvironment Program::branchEnvironment() {
    BranchEnvironment env;
    env.localization = &m_root.localization();
    // The services are the root's, which outlives the program: the window is what may be missing.
    env.isReady = [this] { return m_myApp != nullptr; };
    env.uid = [this] { return m_root.state().navigation->uid.get(); };
    env.me = [this] { return m_root.state().navigation->me.get(); };
    env.accountEmail = [this]() -> QString {
        // Without a cloud session or a signed-in user the address is empty.
        cloud::CloudAuth* auth = m_root.cloud().auth;
        const std::optional<cloud::CloudUser> user = auth ? auth->currentUser() : std::nullopt;
        return user ? user->email : QString();
    };
    env.isRecording = [this] { return m_root.recording().isRecording.get(); };
    env.recordingMeetingId = [this] { return m_root.recording().currentMeetingId.get(); };
    env.startRecording = [this](QString meetingId, QString messageId, QString path) {
        return m_root.recording().startRecording(std::move(meetingId), std::move(messageId),
                                                 std::move(path));
    };
    env.stopRecordingAndWait = [this](int timeoutSeconds) -> QCoro::Task<std::optional<QString>> {
        // The caller learns only whether there is a result: an error becomes an empty optional and
        // its details are dropped.
        const core::Result<QString> stopped =
            co_await m_root.recording().stopRecordingAndWait(std::chrono::seconds(timeoutSeconds));
        if (!stopped)
            co_return std::nullopt;
        co_return stopped.value();
    };
    // The desktop asks for no microphone permission.
    env.ensureMicrophonePermission = []() -> QCoro::Task<bool> { co_return true; };
    env.audioDir = [this](const QString& meetingId) {
        return m_root.media().getAudioDir(meetingId).valueOr(QString());
    };
    env.currentMeeting = [this] { return m_root.state().meetingTab->currentMeeting.get(); };
    env.getMeetingById = [this](const QString& id) -> std::optional<models::JMeeting> {
        // Searches the list already loaded, without asking the cloud; fetchMeeting below is the
        // one that does.
        for (const models::JMeeting& meeting : m_root.state().meetingTab->meetings.get()) {
            if (meeting.id() == id)
                return meeting;
        }
        return std::nullopt;
    };
    env.fetchMeeting =
        [this](QString id) -> QCoro::Task<core::Result<std::optional<models::JMeeting>>> {
        cloud::DocumentStore* store = m_root.cloud().firestore;
        // Three outcomes are kept apart: an error when the store is missing, the read fails or the
        // data cannot be parsed; an empty optional when the document is absent or has no fields;
        // otherwise the meeting.
        if (!store)
            co_return core::Error::make(core::errc::kUninitialized,
                                        QStringLiteral("the document store is not set up"));
        const cloud::DocumentReference ref = store->collection(QStringLiteral("meeting")).doc(id);
        const core::Result<cloud::DocumentSnapshot> snapshot = co_await ref.get();
        if (!snapshot)
            co_return snapshot.error();
        if (!snapshot->exists() || snapshot->data().isEmpty())
            co_return std::optional<models::JMeeting>();
        core::Result<models::JMeeting> meeting = models::JMeeting::fromFirestore(
            snapshot->id(), snapshot->data(), m_root.db().realmUtils);
        if (!meeting)
            co_return meeting.error();
        co_return std::optional<models::JMeeting>(*meeting);
    };
    // The meetings' own create, with its loading dialog over the window.
    env.createMeeting = [this](bool autoStart) -> QCoro::Task<std::optional<models::JMeeting>> {
        // The user's own id is the only one put in the list for the new meeting.
        const QString uid = m_root.state().navigation->uid.get();
        return ui::createMeeting(m_root.state().meetingActions, m_window.get(), autoStart,
                                 QStringList{uid});
    };
    env.openRoom = [this](const models::JMeeting& meeting, bool autoStart) {
        m_root.state().navigation->desktopTabIndex.set(0);
        m_root.state().meetingTab->setCurrentMeeting(meeting, autoStart);
        // A link usually arrives while another program is in front, so the window is brought
        // forward.
        if (m_window) {
            m_window->raise();
            m_window->activateWindow();
        }
    };
    env.toast = [this](const QString& text) { ui::customToast(m_window.get(), text); };
    env.confirm = [this](QString title, QString body) -> QCoro::Task<bool> {
        QPointer<QWidget> window = m_window.get();
        // With no window there is nobody to ask, and the answer is no.
        if (!window)
            co_return false;
        const l10n::Lt& lt = m_root.localization().lt();
        ui::AlertDialog extras;
        extras.buttonText2 = l10n::OwnTexts(lt).linkRecordingStart();
        // The first button is the cancel one and finishes with false; the second confirms with
        // true.
        extras.onPressed1 = [](ui::ModalOverlay& dialog) { dialog.finish(false); };
        extras.onPressed2 = [](ui::ModalOverlay& dialog) { dialog.finish(true); };
        const QVariant answer = co_await ui::customAlertDialog(
            lt.common_cancel(), window, std::move(body), std::move(title), extras);
        // A dialog that ends without a value gives an invalid QVariant, which reads as false, so
        // only the second button confirms.
        co_return answer.toBool();
    };
    return env;
}

QCoro::Task<void> homeWidgetBackgroundCallback(std::optional<QUrl> link) {
    core::logger.info(QStringLiteral("[HomeWidgetCallback] Received data (logging only): ") +
                      (link ? link->toString() : QString()));
    // Makes the function a coroutine; without a co_ keyword it would have to return a task object
    // itself.
    co_return;
}

} // namespace mavunt::app
