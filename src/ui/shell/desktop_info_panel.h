#pragma once

#include "ui/shell/desktop_shell_context.h"
#include "ui/widgets/page_stack.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedWidget;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class InfoTabStrip;

// The handle of the info panel's page stack, owned by the main screen: whoever holds it reaches
// the stack while the panel is shown and finds none otherwise.
class InfoPanelNavigatorKey {
public:
    PageStack* currentState() const { return m_stack.data(); }
    // Replaces the top page with the detail view; false (and the page is deleted) when no panel
    // is shown.
    bool replaceTop(QWidget* page) const;
    // Puts the panel's first page back in place of a detail view; false without a panel.
    bool showFirstPage() const;

private:
    friend class DesktopInfoPanel;
    QPointer<PageStack> m_stack;
    std::function<void()> m_firstPage;
};

// The 360-pixel panel right of the meeting room: a page stack whose first page is a hint without
// a current meeting, or the summary, script and e-mail tabs.
class DesktopInfoPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    // The panel's stack is reachable through `key` while it lives; its texts are read from `lt`.
    DesktopInfoPanel(MeetingSource& meetings, InfoPanelNavigatorKey& key, const l10n::Lt& lt,
                     QWidget* parent = nullptr);
    ~DesktopInfoPanel() override;

    PageStack* stack() const { return m_stack; }
    // The tabs page when shown, for tests and screenshots.
    void selectTab(int index);
    int currentTab() const;

private:
    QWidget* buildInitialPage();
    QWidget* buildHint();
    QWidget* buildTabs();
    void onCurrentMeetingChanged();
    void onMeetingsChanged();
    bool isListed(const QString& meetingId) const;

    MeetingSource& m_meetings;
    InfoPanelNavigatorKey& m_key;
    const l10n::Lt& m_lt;
    PageStack* m_stack;
    // The meeting the stack's pages belong to (empty: none), and whether the meetings list has
    // held it since.
    QString m_stackMeetingId;
    bool m_stackMeetingListed = false;
    QPointer<InfoTabStrip> m_strip;
    QPointer<QStackedWidget> m_pages;
};

} // namespace mavunt::ui
