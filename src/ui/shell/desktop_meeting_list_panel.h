#pragma once

#include "core/instant.h"
#include "core/task_scope.h"
#include "ui/shell/desktop_shell_context.h"
#include "ui/shell/meeting_list_model.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class TapIcon;

// Light/dark on a click, the system's scheme on a long press ("Theme: Follow System").
class ThemeSwitcherButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLongPressMs = 500;

    ThemeSwitcherButton(std::function<void(AppThemePreference)> setPreference,
                        std::shared_ptr<core::TimerSource> timers, QWidget* parent = nullptr);

    QSize sizeHint() const override { return {36, 36}; }

signals:
    void snackbarShown(const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void(AppThemePreference)> m_setPreference;
    std::shared_ptr<core::TimerSource> m_timers;
    std::unique_ptr<core::TimerSource::Handle> m_longPress;
    bool m_longPressed = false;
};

// The 280-pixel list of the signed-in user's meetings, newest change first as the service orders
// them: a header with the search, the theme switcher and the meeting defaults, the search bar in
// search mode, one row per meeting with the current one marked, and a floating button that starts
// a meeting recording at once. The rows are a model painted by one view, so a long list costs only
// the rows in sight. The search runs 250 ms after the last keystroke, away from the UI thread; it
// filters the list without reordering it, shows what it finds as it comes, and the next keystroke
// makes a running one count no more. It starts the meetings listener once the user id is known.
class DesktopMeetingListPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    static constexpr int kSearchDelayMs = 250;

    DesktopMeetingListPanel(MeetingSource& meetings, core::Observable<QString>& uid,
                            MeetingListServices services = {}, QWidget* parent = nullptr);
    ~DesktopMeetingListPanel() override;

    // The label of a row's update time `nowMicros` later: "HH:mm" within a day, "Yesterday" in
    // the second day, a weekday up to a week (or in the future), else "M/d".
    static QString formatTime(const core::Instant& time, qint64 nowMicros);

    int rowCount() const;
    QList<MeetingRow> rows() const;
    MeetingListView* listView() const { return m_list; }
    MeetingListModel* model() const { return m_model; }
    bool isSearching() const { return m_searching; }
    // A search started and not yet answered.
    bool isSearchRunning() const { return m_searchRunning; }
    const QSet<QString>& matchingIds() const { return m_matching; }
    QLineEdit* searchField() const { return m_field; }
    QWidget* clearButton() const;
    QWidget* searchButton() const;
    QWidget* cancelButton() const;
    QWidget* settingsButton() const;
    QWidget* createButton() const { return m_create; }
    ThemeSwitcherButton* themeSwitcher() const { return m_theme; }
    // The empty state shown instead of rows: the start prompt or "No meetings match your
    // search."; "" while rows show.
    QString emptyText() const;
    // Search runs so far (blank queries included).
    int searchRuns() const { return m_searchRuns; }

    void startSearch();
    void stopSearch();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildSearchBar();
    QWidget* buildEmptyPage(const QString& icon, const QString& text, QLabel** label);
    void onSearchChanged(const QString& text);
    void runSearch(QString text);
    QCoro::Task<void> searchFor(quint64 search, QString query);
    void rebuildRows();
    // Shows one of the start prompt, the no-match text and the rows.
    void showPage(QWidget* page);
    void startListening(const QString& uid);
    void openDefaults();
    void placeCreateButton();

    MeetingSource& m_meetings;
    core::Observable<QString>& m_uid;
    MeetingListServices m_services;
    QString m_listeningFor;
    bool m_searching = false;
    // What the list is kept to, and what the last whole search run found (kept when a later one
    // fails).
    QSet<QString> m_matching;
    QSet<QString> m_lastFound;
    std::unique_ptr<core::TimerSource::Handle> m_debounce;
    int m_searchRuns = 0;
    // Moves on with every keystroke: a search of an older number is no longer shown.
    quint64 m_search = 0;
    bool m_searchRunning = false;
    core::TaskScope m_tasks;

    QLabel* m_title = nullptr;
    TapIcon* m_searchIcon = nullptr;
    TapIcon* m_settingsIcon = nullptr;
    ThemeSwitcherButton* m_theme = nullptr;
    QWidget* m_searchBar = nullptr;
    QLineEdit* m_field = nullptr;
    TapIcon* m_clear = nullptr;
    TapIcon* m_cancel = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_promptPage = nullptr;
    QWidget* m_noMatchPage = nullptr;
    QLabel* m_promptText = nullptr;
    QLabel* m_noMatchText = nullptr;
    MeetingListModel* m_model = nullptr;
    MeetingListView* m_list = nullptr;
    QWidget* m_create = nullptr;
    QPointer<QWidget> m_defaults;
};

} // namespace mavunt::ui
