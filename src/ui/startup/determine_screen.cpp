/*
 * Chooses the page at the root of the window from the navigation service's system status. Sign-in
 * changes arrive in handleAuthState(), which updates the user id and loads the user data; status
 * changes reach homeSwitcher() through a subscription, and it swaps the page inside m_home.
 * Further pages are stacked above m_home and are cleared by popToFirst(). m_route remembers what
 * is shown, so repeated calls cost little, and clearing it forces the page to be built anew.
 */
#include "ui/startup/determine_screen.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "core/task_scope.h"
#include "l10n/localization.h"
#include "state/account_service.h"
#include "state/navigation_service.h"
#include "state/state_services.h"
#include "state/user_startup.h"
#include "ui/startup/system_status_screen.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_alert_dialog.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/painted_button.h"
#include "ui/widgets/svg_icon.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr QLatin1StringView kArea{"[DetermineScreen]"};

// A failure is only logged, so missing analytics does not hold up signing in or out. An empty id
// stands for no user.
void setAnalyticsUser(state::AccountService& account, const QString& uid) {
    if (!account.setAnalyticsUser(uid))
        core::logger.error(kArea + QStringLiteral(" No analytics to set the user id on"));
}

// A box in the accent colour with a white label, or a white ring while busy.
QPushButton* accentButton(const QString& label, bool busy, QWidget* parent) {
    auto* button = new QPushButton(busy ? QString() : label, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumSize(200, 48);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                       " border-radius: 8px; font-weight: 600; padding: 0 24px; }")
            .arg(fixed::kStartupAccent.name()));
    // The ring takes the place of the label inside the same minimum size. The button is not
    // disabled, so a click handler that must not run twice has to check for itself, as
    // retryUserInitialization() does.
    if (busy) {
        auto* ring = new LoadingWidget(24, button);
        ring->setColor(Qt::white);
        ring->setStroke(2.5);
        auto* layout = new QVBoxLayout(button);
        layout->addWidget(ring, 0, Qt::AlignCenter);
    }
    return button;
}

} // namespace

// The context holds references into the state services and a plain localization pointer, so these
// must outlive each copy. The navigation pointer is dereferenced here and may not be null.
StartupContext StartupContext::of(state::StateServices& state, l10n::Localization* localization) {
    return StartupContext{*state.navigation, state.account, state.userStartup, localization};
}

// Offers a way out while a user change is loading. The account service is captured by reference in
// the logout button and has to outlive the page.
AppMainLoadingScreen::AppMainLoadingScreen(const QString& message, state::AccountService& account,
                                           const l10n::Lt& lt, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    auto* spinner = new LoadingWidget(100, this);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    auto* text = new QLabel(message, this);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignHCenter);
    setTextRole(text, Typo::body1, Token::textPrimary);
    column->addWidget(text);
    auto* logout = new QPushButton(lt.common_logout(), this);
    logout->setFlat(true);
    logout->setCursor(Qt::PointingHandCursor);
    logout->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; font-weight: 600; border: none; }")
            .arg(fixed::kStartupAccent.name()));
    // The sign-out's route change closes this page: the sign-out runs on in the account's scope.
    connect(logout, &QPushButton::clicked, this, [&account] { account.startSignOut(); });
    column->addWidget(logout, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

// The home page is pushed first, so it is the bottom of the stack that popToFirst() returns to.
// Handlers and the status subscription are set up before sign-in is followed, because the first
// sign-in event may already pop pages or change the status.
DetermineScreen::DetermineScreen(StartupContext context, PageFactory pages, QWidget* parent)
    : QWidget(parent), m_context(context), m_pages(std::move(pages)), m_stack(new PageStack(this)),
      m_home(new QWidget), m_tasks(new core::TaskScope(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);
    auto* homeLayout = new QVBoxLayout(m_home);
    homeLayout->setContentsMargins(0, 0, 0, 0);
    m_stack->push(m_home);

    state::NavigationService& navigation = m_context.navigation;
    navigation.setPopToFirstHandler([this] { popToFirst(); });
    navigation.setDismissKeyboardHandler([] {
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
    });
    navigation.systemStatus.subscribe(this,
                                      [this](const state::ESystemStatus&) { homeSwitcher(); });
    if (m_context.localization) {
        connect(m_context.localization, &l10n::Localization::textsChanged, this, [this] {
            // Pages of this screen read their texts when built.
            if (m_route == QLatin1String("none") || m_route == QLatin1String("shouldReloadUser") ||
                m_route == QLatin1String("changingUser") ||
                m_route == QLatin1String("cancelWithdrawal"))
                homeSwitcher();
        });
    }
    // Puts up a page for the current status before the sign-in state is known, so the window is
    // not empty while that is being worked out.
    homeSwitcher();
    addAuthStateListener();
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState appState) {
                if (appState == Qt::ApplicationActive)
                    onResumed();
            });
    navigation.lifecycleState.set(state::AppLifecycleState::resumed);
}

// The handlers hold a plain pointer to this screen and live in the navigation service, so they are
// replaced with empty ones before the screen goes.
DetermineScreen::~DetermineScreen() {
    m_context.navigation.setPopToFirstHandler({});
    m_context.navigation.setDismissKeyboardHandler({});
}

// The flag is set only once following has worked. After a failure the call can be repeated, and
// onResumed() and the refresh button both do so; after a success it returns at once.
void DetermineScreen::addAuthStateListener() {
    if (m_authSubscription)
        return;
    const bool following = m_context.account.followSignIn(
        this, [this](const std::optional<QString>& uid) { handleAuthState(uid); });
    if (!following) {
        core::logger.error(kArea + QStringLiteral(" No sign-in to follow; routing to sign-in"));
        // Treated like a signed-out user, so the startup ends on the sign-in page and does not
        // wait for an event that will not come.
        handleAuthState(std::nullopt);
        return;
    }
    m_authSubscription = true;
}

void DetermineScreen::handleAuthState(const std::optional<QString>& uid) {
    // The lambda captures nothing and takes its data as parameters. Parameters are copied into the
    // coroutine frame, whereas captures would be gone with the temporary lambda at the first
    // suspension.
    m_tasks->start([](DetermineScreen* self, StartupContext context,
                      std::optional<QString> uid) -> QCoro::Task<void> {
        state::NavigationService& navigation = context.navigation;
        const state::ESystemStatus atStart = navigation.systemStatus.get();
        if (!uid) {
            setAnalyticsUser(context.account, QString());
            navigation.popToFirst();
            // The id is cleared before the status is set, because setting the status runs
            // homeSwitcher() through the subscription, and the sign-in page should not be built
            // with the old user still in place.
            navigation.uid.set(QString());
            navigation.systemStatus.set(state::ESystemStatus::login);
        } else {
            // Open pages are closed only when a different user arrives. A repeated event for the
            // same id leaves them alone, and so does a user change in progress.
            if (atStart != state::ESystemStatus::changingUser && *uid != navigation.uid.get())
                navigation.popToFirst();
            setAnalyticsUser(context.account, *uid);
            navigation.uid.set(*uid);
            // Registering the device runs as a separate task, so a slow reply does not delay the
            // user data. The data is awaited, which puts the version check below after it.
            self->m_tasks->start(context.userStartup.registerDevice());
            co_await core::guarded(self, context.userStartup.initializeUserData());
        }
        self->m_tasks->start(navigation.checkAppVersion());
    }(this, m_context, uid));
}

// Both calls do nothing when the route is unchanged and sign-in is already followed, so they can
// run on each return to the foreground.
void DetermineScreen::onResumed() {
    homeSwitcher();
    addAuthStateListener();
}

void DetermineScreen::push(QWidget* page) {
    m_stack->push(page);
}

void DetermineScreen::popToFirst() {
    while (m_stack->canPop())
        m_stack->pop();
    // Dialogs and sheets are routes too.
    for (ModalOverlay* overlay : ModalOverlay::openOverlays(window()))
        overlay->finish();
}

void DetermineScreen::homeSwitcher() {
    const state::ESystemStatus status = m_context.navigation.systemStatus.get();
    const QString route = state::systemStatusName(status);
    const bool statusPage = status == state::ESystemStatus::serverMaintenance ||
                            status == state::ESystemStatus::update ||
                            status == state::ESystemStatus::ban;
    // The status screen keeps its state while the status moves between its three values.
    if (route == m_route || (statusPage && qobject_cast<SystemStatusScreen*>(m_page.data()))) {
        m_route = route;
        return;
    }
    if (m_page) {
        m_home->layout()->removeWidget(m_page);
        // Deleted later and not at once, because the switch can start in a click handler of a
        // button on this very page, as the retry button does.
        m_page->deleteLater();
    }
    m_route = route;
    m_page = buildPage(route);
    m_home->layout()->addWidget(m_page);
    core::logger.info(kArea + QStringLiteral(" route: ") + route);
    emit routeChanged(route);
}

QWidget* DetermineScreen::buildPage(const QString& route) {
    using state::ESystemStatus;
    const ESystemStatus status = m_context.navigation.systemStatus.get();
    switch (status) {
    case ESystemStatus::serverMaintenance:
    case ESystemStatus::update:
    case ESystemStatus::ban:
        return new SystemStatusScreen(m_context, m_home);
    case ESystemStatus::main:
    case ESystemStatus::login:
    case ESystemStatus::registerUser:
        // The factory is optional and may also return null for a route. In both cases a plain
        // label with the route's name stands in, so homeSwitcher() gets a widget to add either
        // way.
        if (m_pages) {
            if (QWidget* page = m_pages(route, m_home))
                return page;
        }
        {
            auto* placeholder = new QLabel(route, m_home);
            placeholder->setObjectName(QStringLiteral("routePlaceholder"));
            placeholder->setAlignment(Qt::AlignCenter);
            setTextRole(placeholder, Typo::title1, Token::textPrimary);
            return placeholder;
        }
    case ESystemStatus::shouldReloadUser:
        return cannotLoadUserPage();
    case ESystemStatus::changingUser: {
        const l10n::Lt& lt = l10n::textsOf(m_context.localization);
        return new AppMainLoadingScreen(lt.changingUser_message(), m_context.account, lt, m_home);
    }
    case ESystemStatus::none:
    case ESystemStatus::cancelWithdrawal:
        return refreshPage();
    }
    // Reached only with a value outside the cases above. The refresh page then still gives the
    // user something to act on.
    return refreshPage();
}

QWidget* DetermineScreen::refreshPage() {
    auto* page = new QWidget(m_home);
    page->setObjectName(QStringLiteral("refreshPage"));
    auto* column = new QVBoxLayout(page);
    // Together with the 55 below the button this places it a little above the middle: of 600 spare
    // pixels, 270 go above and 330 below.
    column->addStretch(45);
    auto* refresh = new QToolButton(page);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    // The program's own icon: the style's standard one is read through the image plugins, which
    // would all be loaded for it before the first screen.
    refresh->setIcon(
        QIcon(renderSvgIcon(QStringLiteral("assets/icons/icon-refresh-20.svg"), QSize(32, 32),
                            tokensOf(this).textPrimary, devicePixelRatioF())));
    refresh->setIconSize(QSize(32, 32));
    refresh->setAutoRaise(true);
    refresh->setCursor(Qt::PointingHandCursor);
    refresh->setToolTip(l10n::textsOf(m_context.localization).common_tryAgain());
    connect(refresh, &QToolButton::clicked, this, [this] {
        m_tasks->start([](DetermineScreen* self, StartupContext context) -> QCoro::Task<void> {
            // Named before the first wait: the sign-out does not end with the screen.
            const core::Owner owner(self);
            // This wait is not bound to the screen, so the screen may be gone when it returns. The
            // pointer is used only after the next wait, which is guarded by the owner taken
            // beforehand.
            co_await context.account.signOut(false);
            co_await core::guarded(owner, context.userStartup.initializeUserData());
            self->homeSwitcher();
            // Makes up for a startup in which sign-in could not be followed; otherwise it returns
            // at once.
            self->addAuthStateListener();
        }(this, m_context));
    });
    column->addWidget(refresh, 0, Qt::AlignHCenter);
    column->addStretch(55);
    return page;
}

// Reads m_busy while building, so the buttons change between label and ring only when the page is
// built again. retryUserInitialization() does that before and after its work.
QWidget* DetermineScreen::cannotLoadUserPage() {
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    auto* page = new QWidget(m_home);
    page->setObjectName(QStringLiteral("cannotLoadUserPage"));
    page->setAttribute(Qt::WA_StyledBackground);
    // The selector keeps the white background on the page itself; a bare rule would spread to the
    // label and the buttons.
    page->setStyleSheet(QStringLiteral("#cannotLoadUserPage { background: white; }"));
    auto* column = new QVBoxLayout(page);
    column->setSpacing(16);
    column->addStretch(1);
    auto* message = new QLabel(lt.system_cannotFindUser(), page);
    message->setTextFormat(Qt::PlainText);
    message->setAlignment(Qt::AlignHCenter);
    setFixedTextColor(message, fixed::kInk);
    column->addWidget(message);
    auto* retry = accentButton(lt.common_tryAgain(), m_busy, page);
    retry->setObjectName(QStringLiteral("retryButton"));
    connect(retry, &QPushButton::clicked, this, &DetermineScreen::retryUserInitialization);
    column->addWidget(retry, 0, Qt::AlignHCenter);
    auto* logout = accentButton(lt.common_logout(), m_busy, page);
    logout->setObjectName(QStringLiteral("logoutButton"));
    connect(logout, &QPushButton::clicked, this, [this] {
        // Read again at the click, so the dialog uses the language of that moment and keeps no
        // reference from the time the page was built.
        const l10n::Lt& lt = l10n::textsOf(m_context.localization);
        AlertDialog extras;
        extras.buttonText2 = lt.common_logout();
        extras.onPressed2 = [this](ModalOverlay& dialog) {
            // The dialog is closed before the sign-out starts, since the route change that follows
            // may replace the page underneath.
            dialog.finish();
            m_tasks->start(m_context.account.signOut(false));
        };
        m_tasks->start(customAlertDialog(lt.common_cancel(), this, lt.system_logoutMsg(),
                                         lt.system_logout(), extras));
    });
    column->addWidget(logout, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

// Runs one retry at a time. The flag has to be set before the page is rebuilt, because the new
// page takes its rings from it.
void DetermineScreen::retryUserInitialization() {
    if (m_busy)
        return;
    m_busy = true;
    if (m_route == QLatin1String("shouldReloadUser")) {
        // homeSwitcher() returns early when the route is unchanged. An empty m_route gets past
        // that check and forces a fresh page.
        m_route.clear();
        homeSwitcher();
    }
    m_tasks->start([](DetermineScreen* self, state::UserStartup& userStartup) -> QCoro::Task<void> {
        co_await core::guarded(self, userStartup.initializeUserData());
        self->m_busy = false;
        // If the data loaded, the status has moved on and its subscription has already changed the
        // page. If the route is still this one, the retry failed, and the rebuild brings the
        // labels back in place of the rings.
        if (self->m_route == QLatin1String("shouldReloadUser")) {
            self->m_route.clear();
            self->homeSwitcher();
        }
    }(this, m_context.userStartup));
}

} // namespace mavunt::ui
