#pragma once

#include "ui/shell/desktop_info_panel.h"
#include "ui/shell/desktop_shell_context.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;

namespace mavunt::ui {

class DesktopSidebarNavigation;

// The main window's content once a user is signed in: the 72-pixel sidebar beside the panels of
// the selected tab (meetings: list 280, room, info 360; profile: list 400, view; settings: list
// 280, view), each pane separated by a 1-pixel divider. It first sizes the window to 1472 x 900
// (less where the screen is smaller) and centres it, showing a progress indicator until then.
class DesktopMainScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kWindowSize{1472, 900};

    explicit DesktopMainScreen(DesktopShellContext context, QWidget* parent = nullptr);
    ~DesktopMainScreen() override;

    bool isReady() const { return m_ready; }
    DesktopShellContext& context() { return m_context; }
    DesktopSidebarNavigation* sidebar() const { return m_sidebar; }
    // The panes right of the sidebar, left to right (dividers not counted).
    QList<QWidget*> panes() const { return m_panes; }
    // The info panel's page stack while the panel is shown.
    InfoPanelNavigatorKey& infoPanelNavigatorKey() { return m_infoPanelKey; }

signals:
    void ready();

private:
    void resizeWindowForMain();
    void showTab();
    void clearTab();

    DesktopShellContext m_context;
    InfoPanelNavigatorKey m_infoPanelKey;
    bool m_ready = false;
    QWidget* m_loading;
    DesktopSidebarNavigation* m_sidebar = nullptr;
    QPointer<QWidget> m_tabContent;
    QList<QWidget*> m_panes;
    QHBoxLayout* m_row = nullptr;
};

// Where a window that wants `wanted` goes on a screen's free area when its frame adds
// `decoration`: its client area, cut to what fits with the frame and centred.
QRect fittedWindowGeometry(QSize wanted, const QRect& available, const QMargins& decoration = {});
// Sizes and centres a top-level window on its screen (the primary one without) so that all of
// it, frame included, is on that screen's free area.
void fitWindowToScreen(QWidget* window, QSize wanted);

} // namespace mavunt::ui
