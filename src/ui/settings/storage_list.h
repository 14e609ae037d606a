#pragma once

#include "models/meeting/meeting.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPixmap>
#include <QStringList>
#include <QStyledItemDelegate>

namespace mavunt::ui {

// One meeting's line in the storage list, with its texts made once when the list is filled.
struct MeetingStorageRow {
    models::JMeeting meeting;
    QString title;
    QString when;
    QString files;
    // The total first, then the audio and image parts that are not empty.
    QStringList sizes;
};

// The meetings of the storage screen, in the order shown.
class MeetingStorageListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    void setRows(QList<MeetingStorageRow> rows);
    const MeetingStorageRow& row(int index) const { return m_rows.at(index); }
    QStringList ids() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<MeetingStorageRow> m_rows;
};

class MeetingStorageListView;

// Paints a row as a bordered card: title, date and file count on the left, sizes and the delete
// mark on the right; while the row is dragged, the red delete ground shows beside it.
class MeetingStorageDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kTileHeight = 84;
    static constexpr int kGap = 8;
    static constexpr int kIconSide = 20;

    explicit MeetingStorageDelegate(MeetingStorageListView* view);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // The card of a row's rectangle, and the delete mark in it when the row is not dragged.
    static QRect tileRect(const QRect& itemRect);
    static QRect deleteMarkRect(const QRect& itemRect);

private:
    const QPixmap& icon(const QColor& colour, qreal ratio) const;

    MeetingStorageListView* m_view;
    mutable QPixmap m_icon;
    mutable QColor m_iconColour;
    mutable qreal m_iconRatio = 0;
};

// The list of the storage screen: one view painting only the rows in sight. A drag to the left
// past half the width deletes the row's files (after the owner asks); the row always springs
// back, the owner's reload fills the list again. A tap opens the meeting, a tap on the mark
// deletes.
class MeetingStorageListView : public QListView {
    Q_OBJECT
public:
    explicit MeetingStorageListView(QWidget* parent = nullptr);

    MeetingStorageListModel& rows() { return m_model; }
    // Fills the list and makes the view as tall as its rows: the screen's column scrolls it.
    void setRows(QList<MeetingStorageRow> rows);
    // How far the row is dragged to the left now.
    int dragOffset(int row) const { return row == m_pressedRow ? m_offset : 0; }

signals:
    void deleteRequested(const QString& meetingId);
    void opened(const models::JMeeting& meeting);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void repaintPressed();

    MeetingStorageListModel m_model;
    MeetingStorageDelegate m_delegate;
    int m_pressedRow = -1;
    QPoint m_pressAt;
    bool m_moved = false;
    int m_offset = 0;
    bool m_onMark = false;
};

} // namespace mavunt::ui
