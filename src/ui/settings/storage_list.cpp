/*
 * Shows the meetings of the storage page as cards and turns mouse input into open and delete
 * requests. The view owns its model and delegate: setRows() fills the model and fixes the view's
 * height, and the delegate paints a row from the model and asks the view through dragOffset() how
 * far to shift it. A press records the row, the start point and whether it hit the delete mark;
 * moves update the offset, and the release clears the offset before it emits opened or
 * deleteRequested. Nothing is deleted here: the receiver of the signal decides.
 */
#include "ui/settings/storage_list.h"

#include "ui/theme/theme.h"
#include "ui/widgets/svg_icon.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace mavunt::ui {

namespace {

const QString kCloseIcon = QStringLiteral("assets/icons/icon-close-24.svg");
// Room on the right of a card for the delete mark.
constexpr int kMarkSpace = 36;
// A press that moves less than this is a tap.
constexpr int kTapSlop = 8;

} // namespace

// ---- model

void MeetingStorageListModel::setRows(QList<MeetingStorageRow> rows) {
    // The reset pair makes attached views drop their indexes and read the rows afresh; swapping
    // m_rows outside it would leave them with a stale row count.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

QStringList MeetingStorageListModel::ids() const {
    QStringList out;
    out.reserve(m_rows.size());
    for (const MeetingStorageRow& row : m_rows)
        out.append(row.meeting.id());
    return out;
}

int MeetingStorageListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is one of the rows, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MeetingStorageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const MeetingStorageRow& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return row.title;
    case Qt::ToolTipRole:
        return row.title;
    case IdRole:
        return row.meeting.id();
    default:
        return {};
    }
}

// ---- delegate

MeetingStorageDelegate::MeetingStorageDelegate(MeetingStorageListView* view)
    : QStyledItemDelegate(view), m_view(view) {}

QSize MeetingStorageDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    // The height, 84 + 8 = 92, is the same step that setRows() multiplies to size the view, so the
    // two must change together.
    return {360, kTileHeight + kGap};
}

QRect MeetingStorageDelegate::tileRect(const QRect& itemRect) {
    return QRect(itemRect.left(), itemRect.top(), itemRect.width(), kTileHeight);
}

QRect MeetingStorageDelegate::deleteMarkRect(const QRect& itemRect) {
    // In an item 360 wide at x 0, tile.right() is 359, so the mark starts at 359 - 13 - 20 = 326;
    // vertically it is centred, 32 below the top. Painting and hit-testing both use this
    // rectangle.
    const QRect tile = tileRect(itemRect);
    return QRect(tile.right() - 13 - kIconSide, tile.top() + (kTileHeight - kIconSide) / 2,
                 kIconSide, kIconSide);
}

const QPixmap& MeetingStorageDelegate::icon(const QColor& colour, qreal ratio) const {
    // Rendering an SVG per row and paint would cost more than the rest of the row.
    if (m_icon.isNull() || m_iconColour != colour || m_iconRatio != ratio) {
        // Drawn again when the theme changes the colour or the window moves to a screen with
        // another pixel ratio; otherwise the rows share one pixmap.
        m_icon = renderSvgIcon(kCloseIcon, QSize(kIconSide, kIconSide), colour, ratio);
        m_iconColour = colour;
        m_iconRatio = ratio;
    }
    return m_icon;
}

void MeetingStorageDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const auto* model = qobject_cast<const MeetingStorageListModel*>(index.model());
    if (!model || index.row() >= model->rowCount())
        return;
    const MeetingStorageRow& row = model->row(index.row());
    const AppTokens& tokens = tokensOf(m_view);
    const TypoTheme& typo = typoOf(m_view);
    const QRect item = tileRect(option.rect);
    const int offset = m_view->dragOffset(index.row());

    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    // The red ground stays at the row's resting place. It is painted before the translation below,
    // so the shifted card covers all but the strip the drag has uncovered.
    if (offset > 0) {
        p->setPen(Qt::NoPen);
        p->setBrush(tokens.danger);
        p->drawRoundedRect(QRectF(item), 12, 12);
        const qreal ratio = p->device()->devicePixelRatioF();
        const QPixmap white = renderSvgIcon(kCloseIcon, QSize(24, 24), QColor(Qt::white), ratio);
        p->drawPixmap(item.right() - 39, item.top() + (kTileHeight - 24) / 2, white);
    }
    // From here on coordinates count from the card's own top left corner, which is why the later
    // rectangles start at 0.
    p->translate(item.left() - offset, item.top());
    const int width = item.width();

    p->setPen(QPen(tokens.border, 1));
    p->setBrush(tokens.surface);
    p->drawRoundedRect(QRectF(0, 0, width, kTileHeight).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

    // The right edge of the sizes, clear of the delete mark: 360 - 36 - 8 = 316 on a card 360
    // wide.
    const int right = width - kMarkSpace - 8;
    const QFont label = typoStyle(typo, Typo::label1).font();
    const QFont caption = typoStyle(typo, Typo::caption2).font();
    const QFontMetrics labelMetrics(label);
    const QFontMetrics captionMetrics(caption);
    // Sizes on the right, the title takes what is left.
    int sizesWidth = 0;
    for (const QString& line : row.sizes)
        sizesWidth = std::max(sizesWidth, labelMetrics.horizontalAdvance(line));
    int y = 14;
    for (int i = 0; i < row.sizes.size(); ++i) {
        const QFontMetrics& metrics = i == 0 ? labelMetrics : captionMetrics;
        p->setFont(i == 0 ? label : caption);
        p->setPen(i == 0 ? tokens.textPrimary : tokens.textTertiary);
        p->drawText(QRect(right - sizesWidth, y, sizesWidth, metrics.height()),
                    Qt::AlignRight | Qt::AlignVCenter, row.sizes[i]);
        y += metrics.height() + 2;
    }
    // With right at 316 and sizes 80 wide this gives 208: the texts run from 16 to 224 and leave
    // 12 free before the sizes at 236. The floor of 40 keeps the width positive on a narrow card.
    const int textWidth = std::max(40, right - sizesWidth - 28);
    p->setFont(label);
    p->setPen(tokens.textPrimary);
    p->drawText(QRect(16, 12, textWidth, labelMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                labelMetrics.elidedText(row.title, Qt::ElideRight, textWidth));
    p->setFont(caption);
    p->setPen(tokens.textTertiary);
    const int line2 = 14 + labelMetrics.height();
    p->drawText(QRect(16, line2, textWidth, captionMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter, row.when);
    p->drawText(QRect(16, line2 + captionMetrics.height() + 2, textWidth, captionMetrics.height()),
                Qt::AlignLeft | Qt::AlignVCenter, row.files);

    const QRect mark = deleteMarkRect(QRect(0, 0, width, kTileHeight));
    p->drawPixmap(mark.topLeft(), icon(tokens.iconSecondary, p->device()->devicePixelRatioF()));
    p->restore();
}

// ---- view

MeetingStorageListView::MeetingStorageListView(QWidget* parent)
    : QListView(parent), m_delegate(this) {
    setObjectName(QStringLiteral("meetingStorageList"));
    setModel(&m_model);
    setItemDelegate(&m_delegate);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The column behind shows through between the cards.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
    viewport()->setCursor(Qt::PointingHandCursor);
    // No height until setRows() gives it one, so an unfilled list takes no room.
    setFixedHeight(0);
}

void MeetingStorageListView::setRows(QList<MeetingStorageRow> rows) {
    // A press belongs to a row number of the old list; kept, it would drag or open whichever
    // meeting now has that number.
    m_pressedRow = -1;
    m_offset = 0;
    // Counted before the move below, which may leave rows empty.
    const int count = int(rows.size());
    m_model.setRows(std::move(rows));
    setFixedHeight(count * (MeetingStorageDelegate::kTileHeight + MeetingStorageDelegate::kGap));
}

void MeetingStorageListView::repaintPressed() {
    if (m_pressedRow >= 0)
        viewport()->update(visualRect(m_model.index(m_pressedRow)));
}

void MeetingStorageListView::mousePressEvent(QMouseEvent* event) {
    // Taken here: the base class would select and start item drags.
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    // The item includes the gap of 8 under the card; a press there starts nothing.
    if (!index.isValid() || !MeetingStorageDelegate::tileRect(visualRect(index)).contains(at))
        return;
    m_pressedRow = index.row();
    m_pressAt = at;
    m_moved = false;
    m_offset = 0;
    m_onMark = MeetingStorageDelegate::deleteMarkRect(visualRect(index)).contains(at);
}

void MeetingStorageListView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (m_pressedRow < 0)
        return;
    const QPoint at = event->position().toPoint();
    // Once the pointer has travelled, in any direction, the release is no tap.
    m_moved = m_moved || (at - m_pressAt).manhattanLength() >= kTapSlop;
    // A press on the mark is a tap on it, never a drag.
    if (m_onMark)
        return;
    // Only leftward travel counts: a press at x 300 moved to 180 gives 120, and any move to the
    // right of the press gives 0.
    m_offset = std::clamp(m_pressAt.x() - at.x(), 0, viewport()->width());
    repaintPressed();
}

void MeetingStorageListView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (m_pressedRow < 0 || event->button() != Qt::LeftButton)
        return;
    const int row = m_pressedRow;
    const int dragged = m_offset;
    const bool onMark = m_onMark;
    const bool moved = m_moved;
    // Has to run while m_pressedRow is still set. It merely schedules the repaint, so by the time
    // the row is painted the offset is 0 and the card is back in place.
    repaintPressed();
    m_pressedRow = -1;
    m_offset = 0;
    m_onMark = false;
    if (row >= m_model.rowCount())
        return;
    const QPoint at = event->position().toPoint();
    const QRect item = visualRect(m_model.index(row));
    // Copied: the owner may fill the list again before the signal returns.
    const models::JMeeting meeting = m_model.row(row).meeting;
    // On a viewport 360 wide a drag of 181 deletes and one of 180 does not. A shorter drag that
    // still counts as moved does neither this nor the tap below.
    if (dragged > viewport()->width() / 2) {
        emit deleteRequested(meeting.id());
    } else if (!moved && MeetingStorageDelegate::tileRect(item).contains(at)) {
        // A press on the mark deletes only when it is also released on the mark; released
        // elsewhere on the card, it does nothing, and it never opens the meeting.
        if (onMark) {
            if (MeetingStorageDelegate::deleteMarkRect(item).contains(at))
                emit deleteRequested(meeting.id());
        } else {
            emit opened(meeting);
        }
    }
}

void MeetingStorageListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second tap is a tap, not the base class's editing.
    mousePressEvent(event);
}

} // namespace mavunt::ui
