#pragma once

#include "core/instant.h"
#include "core/task_scope.h"
#include "models/meeting/meeting.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPersistentModelIndex>
#include <QSet>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

// The meetings the list shows, in the service's order: all of them, or those a search matched.
// A row holds the meeting, its display title, participant line and time label, and whether it
// is the current meeting. The title and the names are worked out again only when the
// participant count, the update time or the guest count changes; the title when first read, the
// names asked for the first time a row is read, so that a long list works out only what is
// looked at. What a meeting's row worked out stays while a search hides it.
//
// A new list is followed row by row: rows that stay keep their place, the others are removed
// and inserted. A new filter over the same list is one step whatever it changes: the shown rows
// are swapped in a layout change, the rows that stay keep their persistent indexes, and nothing
// is done when the same rows show. Neither asks more of the meetings than the rows it shows.
class MeetingListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        ParticipantsRole,
        TimeRole,
        SelectedRole,
        RefreshCountRole,
    };
    using Names = std::function<QCoro::Task<QStringList>(models::JMeeting, QString)>;
    // A meeting's time label for its update time at a given now (microseconds).
    using Label = std::function<QString(const core::Instant& updatedAt, qint64 nowMicros)>;

    MeetingListModel(Names names, std::function<QString()> selfId,
                     std::function<const l10n::Lt&()> texts, Label label,
                     QObject* parent = nullptr);

    // Shows `all`, in its order, kept to the ids of `only` when given, with the current meeting
    // marked and the time labels told against `nowMicros`. Only what changed is told; the same
    // list (shared, not copied anew) with an equal filter changes no row.
    void show(const QList<models::JMeeting>& all, const std::optional<QSet<QString>>& only,
              const QString& currentId, qint64 nowMicros);
    // The texts changed language: the rows are read again.
    void retranslate();

    const models::JMeeting& meeting(int row) const { return m_all.at(m_shown.at(row)); }
    int rowOf(const QString& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    // What one meeting's row worked out, kept while the meeting is listed.
    struct Row {
        // The meeting as it was when its title and names were last worked out.
        models::JMeeting basis;
        mutable QString title;
        mutable bool titleKnown = false;
        QStringList names;
        bool namesKnown = false;
        bool namesAsked = false;
        int namesSerial = 0;
        int refreshes = 0;
        // The time label, worked out when first read at a new now.
        mutable QString label;
        mutable qint64 labelAt = -1;
        mutable core::Instant labelFor;
    };

    static bool needsRefresh(const models::JMeeting& before, const models::JMeeting& after);
    // A new list: rows removed and inserted where they differ.
    void followList(const QList<models::JMeeting>& all, const std::optional<QSet<QString>>& only,
                    QList<int>& changed);
    // The steps of a new list. The rows of meetings that left, or that the new order moves
    // before one kept earlier, are removed; gives each shown row's new place.
    QList<int> removeLeavingRows(const QHash<QString, int>& placeOf,
                                 const std::optional<QSet<QString>>& only);
    // The rows follow their meetings to the new places; gives the places whose meeting changed
    // what its row shows.
    QList<int> carryRows(const QList<models::JMeeting>& all, const QHash<QString, int>& placeOf);
    // Inserts the wanted places that have no row yet, in order.
    void insertWantedRows(const QList<int>& wanted);
    // Changed rows work out their title again and ask for their names again when read.
    void refreshNames(const QList<int>& refreshed);
    // The same list, other rows shown: one layout change.
    void swapShown(QList<int> shown);
    // The shown row of a place in m_all, or -1.
    int shownRowOf(int place) const;
    void refresh(Row& row, const models::JMeeting& meeting);
    void startNames(int place);
    QCoro::Task<void> fetchNames(QString id, int serial, models::JMeeting meeting);
    void askWantedNames();
    const QString& titleOf(const Row& row) const;
    QString participantLine(const Row& row) const;
    QString timeLabel(int place) const;

    Names m_names;
    std::function<QString()> m_selfId;
    std::function<const l10n::Lt&()> m_texts;
    Label m_label;
    // The list and one row state for each of its meetings, in its order.
    QList<models::JMeeting> m_all;
    QList<Row> m_rows;
    QHash<QString, int> m_placeOf;
    std::optional<QSet<QString>> m_only;
    // The places in m_all of the shown rows, ascending.
    QList<int> m_shown;
    QString m_currentId;
    qint64 m_now = 0;
    // Numbers the names questions, so that only a row's latest answer counts.
    int m_namesSerial = 0;
    // Rows read before their names were asked for: asked on the next turn of the event loop.
    mutable QSet<QString> m_wanted;
    mutable bool m_askScheduled = false;
    core::TaskScope m_tasks;
};

// Paints one row of the meeting list: the title on one line and the participant line below it,
// each cut with an ellipsis, the time label at the right; the current meeting on a filled ground
// with an accent bar along its left edge.
class MeetingItem : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kLeft = 20;
    static constexpr int kRight = 16;
    static constexpr int kVertical = 12;
    static constexpr int kGap = 8;
    static constexpr int kLineGap = 2;

    explicit MeetingItem(QWidget* view);

    // Every row has the same height: both lines of text and the margins.
    int rowHeight() const;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    QWidget* m_view;
};

// The list of meetings: one view that paints only the rows in sight. It scrolls a little past the
// last row, so that the floating button does not cover it, and tells the program's widget map of
// the rows it shows.
class MeetingListView : public QListView {
    Q_OBJECT
public:
    MeetingListView(int bottomSpace, QWidget* parent = nullptr);

    MeetingItem* item() const { return m_item; }
    // The rows in sight, in this view's coordinates: "name" ("meetingItem"), "id", "text" (the
    // title), "participants", "time", "selected" and the place ("x", "y", "w", "h").
    Q_INVOKABLE QVariantList shownItems() const;

protected:
    void updateGeometries() override;

private:
    MeetingItem* m_item;
    int m_bottomSpace;
};

// One shown row of the list, as tests and benchmarks read it.
class MeetingRow {
public:
    MeetingRow(const MeetingListModel* model, int row);

    const models::JMeeting& meeting() const;
    bool isSelected() const;
    QString titleText() const;
    QString participantText() const;
    QString timeText() const;
    // How often the title and names were worked out.
    int refreshCount() const;
    int row() const { return m_index.row(); }

    bool operator==(const MeetingRow& other) const { return m_index == other.m_index; }

private:
    QVariant value(int role) const;

    const MeetingListModel* m_model;
    QPersistentModelIndex m_index;
};

} // namespace mavunt::ui
