#pragma once

#include "core/instant.h"
#include "core/task_scope.h"
#include "ui/shell/desktop_shell_context.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class TapIcon;

// One meeting of the list: its title and participant line at the left, its time label at the
// right. The title and the names are worked out again only when the participant count, the
// update time or the guest count changes. Its own texts are read from `lt`.
class MeetingItem : public QWidget {
    Q_OBJECT
public:
    MeetingItem(std::function<QCoro::Task<QStringList>(models::JMeeting, QString)> names,
                QString selfId, const l10n::Lt& lt, QWidget* parent = nullptr);

    void setMeeting(const models::JMeeting& meeting, const QString& timeLabel);
    const models::JMeeting& meeting() const { return m_meeting; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QString titleText() const;
    QString participantText() const;
    QString timeText() const;
    // How often the title and names were worked out.
    int refreshCount() const { return m_refreshes; }

signals:
    void tapped();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QCoro::Task<void> refreshNames(models::JMeeting meeting);
    void showNames();

    std::function<QCoro::Task<QStringList>(models::JMeeting, QString)> m_names;
    QString m_selfId;
    const l10n::Lt& m_lt;
    core::TaskScope m_tasks;
    models::JMeeting m_meeting;
    bool m_hasMeeting = false;
    bool m_selected = false;
    int m_refreshes = 0;
    QStringList m_participantNames;
    QLabel* m_title;
    QLabel* m_participants;
    QLabel* m_time;
};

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
// a meeting recording at once. The search runs 250 ms after the last keystroke and filters the
// list without reordering it. It starts the meetings listener once the user id is known.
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
    QList<MeetingItem*> rows() const;
    bool isSearching() const { return m_searching; }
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
    void rebuildRows();
    // Makes the rows stand for the listed meetings in their order: new meetings get a hidden row,
    // the rows of meetings no longer listed go.
    void placeRows(const QList<models::JMeeting>& all, qint64 nowMicros);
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
    QSet<QString> m_matching;
    std::unique_ptr<core::TimerSource::Handle> m_debounce;
    int m_searchRuns = 0;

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
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rowsHost = nullptr;
    QVBoxLayout* m_rowLayout = nullptr;
    // A row per listed meeting, in the list's order, hidden while a search leaves its meeting
    // out; m_order holds the shown ones.
    QHash<QString, MeetingItem*> m_rows;
    QList<MeetingItem*> m_placed;
    QList<MeetingItem*> m_order;
    QWidget* m_create = nullptr;
    QPointer<QWidget> m_defaults;
};

} // namespace mavunt::ui
