/*
 * Builds the signed-in window in two stages, then swaps panes as the tab index changes. The
 * constructor puts up just a loading page. Once the event loop runs, the window is fitted to its
 * screen, and a short timer later the sidebar and pane row are created, the tab index is
 * subscribed to and the first tab is shown. A tab change deletes the old panes and creates new
 * ones from m_context, so no pane widget survives a switch. m_row and m_sidebar stay null until
 * the second stage, and showTab needs both.
 */
#include "ui/shell/desktop_main_screen.h"

#include "core/logger.h"
#include "l10n/localization.h"
#include "ui/shell/desktop_info_panel.h"
#include "ui/shell/desktop_meeting_list_panel.h"
#include "ui/shell/desktop_meeting_view_panel.h"
#include "ui/shell/desktop_profile_panels.h"
#include "ui/shell/desktop_settings_panels.h"
#include "ui/shell/desktop_sidebar_navigation.h"
#include "ui/theme/theme.h"
#include "ui/widgets/loading_widget.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QStackedLayout>
#include <QTimer>

namespace mavunt::ui {

namespace {

// Leaves the window system time to apply the new geometry, which can happen after setGeometry has
// returned, before the panes are built.
constexpr int kSettleMs = 100;

// The fixed 1-pixel line between panes, the same in both themes.
class PaneDivider : public QWidget {
public:
    explicit PaneDivider(QWidget* parent) : QWidget(parent) { setFixedWidth(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), fixed::kPaneDivider); }
};

} // namespace

DesktopMainScreen::DesktopMainScreen(DesktopShellContext context, QWidget* parent)
    : QWidget(parent), m_context(withDefaults(std::move(context))), m_loading(new QWidget(this)) {
    setObjectName(QStringLiteral("desktopMainScreen"));
    setFillRole(this, Token::background);
    auto* stack = new QStackedLayout(this);
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addWidget(new LoadingWidget(36, m_loading), 0, Qt::AlignCenter);
    stack->addWidget(m_loading);
    // After the caller has placed the screen in its window.
    QTimer::singleShot(0, this, &DesktopMainScreen::resizeWindowForMain);
}

// Member objects die before the QWidget base deletes its children. Left to the base, the info
// panel would still hold a reference to m_infoPanelKey after that was gone.
DesktopMainScreen::~DesktopMainScreen() {
    // Panels go before the context they point into.
    clearTab();
}

void DesktopMainScreen::clearTab() {
    // Right to left, so no panel outlives one it shows beside.
    while (!m_panes.isEmpty())
        delete m_panes.takeLast();
    // Takes the dividers along. Before the first tab the pointer is null and this does nothing.
    delete m_tabContent.data();
}

void DesktopMainScreen::resizeWindowForMain() {
    QWidget* win = window();
    if (!win) {
        core::logger.error(QStringLiteral("[DesktopMainScreen] Failed to resize window: "),
                           QStringLiteral("no window"));
    } else {
        fitWindowToScreen(win, kWindowSize);
    }
    QTimer::singleShot(kSettleMs, this, [this] {
        core::logger.debug(QStringLiteral("[DesktopMainScreen] Window sized for the main screen"));
        auto* content = new QWidget(this);
        m_row = new QHBoxLayout(content);
        m_row->setContentsMargins(0, 0, 0, 0);
        m_row->setSpacing(0);
        m_sidebar = new DesktopSidebarNavigation(m_context, content);
        m_row->addWidget(m_sidebar);
        m_row->addWidget(new PaneDivider(content));
        auto* stack = static_cast<QStackedLayout*>(layout());
        stack->addWidget(content);
        stack->setCurrentWidget(content);
        m_ready = true;
        // Subscribed here rather than in the constructor, since showTab uses m_row and m_sidebar.
        m_context.desktopTabIndex->subscribe(this, [this](int) { showTab(); });
        showTab();
        emit ready();
    });
}

// Example: with 1472 x 900 wanted, a free area of 1366 x 768 at 0, 0 and a 30-pixel title bar, the
// result is 1366 x 738. On 1920 x 1080 the full size fits and its top left lands at 224, 105. The
// 1 x 1 minimum covers a frame that leaves no room.
QRect fittedWindowGeometry(QSize wanted, const QRect& available, const QMargins& decoration) {
    const QRect inside = available.marginsRemoved(decoration);
    const QSize size = wanted.boundedTo(inside.size()).expandedTo(QSize(1, 1));
    QRect placed(QPoint(), size);
    placed.moveCenter(inside.center());
    return placed;
}

void fitWindowToScreen(QWidget* window, QSize wanted) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        window->resize(wanted);
        return;
    }
    // What the window manager adds around the client area, once the window has been shown.
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    // right() and bottom() are inclusive on both rectangles, so that one-pixel offset cancels out
    // in the differences.
    const QMargins decoration(client.left() - frame.left(), client.top() - frame.top(),
                              frame.right() - client.right(), frame.bottom() - client.bottom());
    window->setGeometry(fittedWindowGeometry(wanted, screen->availableGeometry(), decoration));
}

void DesktopMainScreen::showTab() {
    clearTab();
    const int index = m_context.desktopTabIndex->get();
    // Another index leaves this area empty: the sidebar alone.
    auto* tab = new QWidget(m_sidebar->parentWidget());
    auto* row = new QHBoxLayout(tab);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Relies on clearTab having emptied m_panes: that is how the first pane is recognised and gets
    // no divider on its left.
    const auto add = [&](QWidget* pane, int stretch) {
        if (!m_panes.isEmpty())
            row->addWidget(new PaneDivider(tab));
        row->addWidget(pane, stretch);
        m_panes.append(pane);
    };
    switch (index) {
    case 0:
        add(new DesktopMeetingListPanel(m_context.meetings, *m_context.uid, m_context.meetingList,
                                        tab),
            0);
        // Stretch 1 hands this pane the width that its two neighbours leave.
        add(new DesktopMeetingViewPanel(m_context.meetings, m_context.screens,
                                        l10n::textsOf(m_context.localization), tab),
            1);
        add(new DesktopInfoPanel(m_context.meetings, m_infoPanelKey,
                                 l10n::textsOf(m_context.localization), tab),
            0);
        break;
    case 1:
        add(new DesktopProfileListPanel(m_context, tab), 0);
        add(new DesktopProfileViewPanel(m_context, tab), 1);
        break;
    case 2:
        add(new DesktopSettingsListPanel(tab), 0);
        add(new DesktopSettingsViewPanel(m_context, tab), 1);
        break;
    }
    m_row->addWidget(tab, 1);
    m_tabContent = tab;
}

} // namespace mavunt::ui
