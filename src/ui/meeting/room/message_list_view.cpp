/*
 * Shows a model's messages bottom-up with row widgets for little more than what is on screen. The
 * position is one pair, m_anchor (an item counted from the bottom) and m_shift (pixels), and
 * scrolling, model changes and setters only adjust it before a layout. layoutNow() then settles
 * the anchor, places items around it, moves widgets between m_visible and m_pool, and brings the
 * scroll bar in line. m_heights runs parallel to the model's rows, so every row signal must update
 * it before the next layout reads it.
 */
#include "ui/meeting/room/message_list_view.h"

#include "l10n/localization.h"
#include "ui/meeting/room/message_bubble.h"
#include "ui/meeting/room/room_message_model.h"
#include "ui/theme/theme.h"
#include "ui/widgets/loading_widget.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace mavunt::ui {

namespace {

// A guess for rows not measured yet: an audio card with its chips.
constexpr int kEstimatedRowHeight = 72;
// Summed horizontal and vertical movement in pixels: 6 across and 4 down still counts as holding,
// 6 and 5 ends the long press.
constexpr int kLongPressSlop = 10;

// "Uploading..." in a pill shaped like an own bubble, at the right.
class UploadingItem : public QWidget {
public:
    UploadingItem(const l10n::Lt& lt, QWidget* parent) : QWidget(parent), m_lt(lt) {
        setObjectName(QStringLiteral("uploadingItem"));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kBubbleSideMargin, 4, kBubbleSideMargin, 8);
        row->addStretch(1);
        m_pill = new QWidget(this);
        auto* inner = new QHBoxLayout(m_pill);
        inner->setContentsMargins(14, 8, 16, 8);
        inner->setSpacing(8);
        auto* spinner = new LoadingWidget(16, m_pill);
        inner->addWidget(spinner);
        m_text = new QLabel(m_pill);
        m_text->setObjectName(QStringLiteral("uploadingText"));
        setTextRole(m_text, Typo::label2, Token::textSecondary);
        inner->addWidget(m_text);
        // The pill is a plain QWidget with no paint code of its own, so its background is drawn
        // from this filter.
        m_pill->installEventFilter(this);
        row->addWidget(m_pill);
        retext();
    }
    void retext() { m_text->setText(m_lt.meetingRoom_uploading()); }

protected:
    // The filter runs before the pill handles its paint event, and the labels inside paint after
    // their parent, so the shape ends up behind them. Returning false lets the event go on as
    // usual.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_pill && event->type() == QEvent::Paint) {
            QPainter p(m_pill);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(tokenColor(tokensOf(this), Token::surfaceMuted));
            p.drawPath(bubblePath(QRectF(m_pill->rect()), true));
        }
        return false;
    }

private:
    // Kept by reference, so the texts must outlive this item; retext() reads them again after a
    // language change.
    const l10n::Lt& m_lt;
    QWidget* m_pill;
    QLabel* m_text;
};

} // namespace

// ---- MessageRow

MessageRow::MessageRow(std::shared_ptr<const MessageBubbleEnv> env, QString userId, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("messageRow"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new QLabel(this);
    m_header->setObjectName(QStringLiteral("dateHeader"));
    m_header->setAlignment(Qt::AlignCenter);
    m_header->setContentsMargins(0, 8, 0, 8);
    // The header keeps its own height; the bubble takes the rest of the row.
    m_header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setTextRole(m_header, Typo::caption2, Token::textDisabled);
    column->addWidget(m_header);
    m_frame = new MessageBubbleWithTimestamp(std::move(env), std::move(userId), this);
    column->addWidget(m_frame);
    m_pressTimer.setSingleShot(true);
    m_pressTimer.setInterval(kLongPressMs);
    // Runs while the button is still down. m_pressFired lets the release that follows be told
    // apart from a tap.
    connect(&m_pressTimer, &QTimer::timeout, this, [this] {
        m_pressFired = true;
        emit actionsRequested(m_frame->message());
    });
    // Called last, when the header and the frame exist, so that the walk reaches them; parts added
    // later come in through ChildAdded.
    watch(this);
}

const models::JMeetingMessage& MessageRow::message() const {
    return m_frame->message();
}

// Asks isHidden(), not isVisible(): the answer must not depend on whether the row itself is on
// screen.
QString MessageRow::headerText() const {
    return m_header->isHidden() ? QString() : m_header->text();
}

void MessageRow::bind(const models::JMeetingMessage& message, const QString& header) {
    m_header->setText(header);
    m_header->setVisible(!header.isEmpty());
    m_frame->setMessage(message);
    // A press that began on the previous message must not ask for the new one's actions.
    m_pressTimer.stop();
    m_pressFired = false;
}

int MessageRow::heightFor(int width) {
    // A rebound row holds parts built after its own polish: their fonts come from the style
    // sheet only once polished, and the height depends on them.
    ensurePolished();
    for (QWidget* part : findChildren<QWidget*>())
        part->ensurePolished();
    // Rows are also measured while they are hidden, when isVisible() would be false for every
    // child; isHidden() tells only whether the header itself was switched off.
    int height = m_header->isHidden() ? 0 : m_header->sizeHint().height();
    height += m_frame->heightForWidth(width);
    return height;
}

// Puts this row's filter on the object and on all widgets below it, so a press is noticed
// whichever part is under the pointer. Qt keeps one entry per filter object, so watching a part
// twice does not deliver its events twice.
void MessageRow::watch(QObject* object) {
    object->installEventFilter(this);
    for (QObject* child : object->children()) {
        if (child->isWidgetType())
            watch(child);
    }
}

// Sees the events of the row and of its parts before they do. Apart from the release after a long
// press, everything is passed on, so buttons and links inside a bubble keep working. A press that
// a part ignores travels to its parent and is seen again here, which only restarts the timer from
// the same point.
bool MessageRow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded: {
        // Bubbles build parts of themselves later (a recording's pill becomes a card).
        QObject* child = static_cast<QChildEvent*>(event)->child();
        if (child->isWidgetType())
            watch(child);
        break;
    }
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            m_pressAt = mouse->globalPosition().toPoint();
            m_pressFired = false;
            m_pressTimer.start();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_pressTimer.isActive() &&
            (mouse->globalPosition().toPoint() - m_pressAt).manhattanLength() > kLongPressSlop)
            m_pressTimer.stop();
        break;
    }
    case QEvent::LayoutRequest:
        // A part of the bubble changed its size (a picture arrived, a card changed its form):
        // told once per turn, however many parts asked.
        if (!m_resizePending) {
            m_resizePending = true;
            QTimer::singleShot(0, this, [this] {
                // Cleared before the signal, so a request caused by the signal's handlers is
                // reported in a later turn and not lost.
                m_resizePending = false;
                emit contentResized(this);
            });
        }
        break;
    case QEvent::MouseButtonRelease:
        // A release before the interval is up leaves an ordinary click.
        m_pressTimer.stop();
        if (m_pressFired) {
            // The press opened the sheet: its release is not also a tap.
            m_pressFired = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void MessageRow::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    emit actionsRequested(m_frame->message());
}

// ---- MessageListView

MessageListView::MessageListView(RoomMessageModel& model,
                                 std::shared_ptr<const MessageBubbleEnv> env, QString userId,
                                 QWidget* parent)
    : QAbstractScrollArea(parent), m_model(model), m_env(std::move(env)),
      m_userId(std::move(userId)) {
    setObjectName(QStringLiteral("messageList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFillRole(viewport(), Token::background);
    // Both extra items exist for the whole life of the view and stay hidden until showPlaced()
    // finds them among the placed items.
    m_uploadingItem =
        new UploadingItem(l10n::textsOf(m_env ? m_env->localization : nullptr), viewport());
    m_uploadingItem->hide();
    m_spacerItem = new QWidget(viewport());
    m_spacerItem->setObjectName(QStringLiteral("listSpacer"));
    m_spacerItem->hide();
    // One slot per model row, -1 meaning not measured. itemHeight() indexes this vector by model
    // row without a bounds check, so the handlers connected below have to keep its size and order
    // equal to the model's.
    m_heights.assign(size_t(m_model.rowCount()), -1);

    connect(&m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { onRowsInserted(first, last); });
    connect(&m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex&, int first, int last) { onRowsRemoved(first, last); });
    connect(&m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& first, const QModelIndex& last) {
                onDataChanged(first.row(), last.row());
            });
    // After a reset no old row can be matched to a new one: all heights are forgotten, the widgets
    // go to the pool for reuse, and the view returns to the bottom.
    connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
        m_heights.assign(size_t(m_model.rowCount()), -1);
        for (MessageRow* row : std::as_const(m_visible)) {
            row->hide();
            m_pool.push_back(row);
        }
        m_visible.clear();
        m_anchor = 0;
        m_shift = 0;
        scheduleLayout();
    });
    if (m_env && m_env->localization) {
        connect(m_env->localization, &l10n::Localization::textsChanged, this, [this] {
            // The member is a plain QWidget pointer because UploadingItem is known only inside
            // this source file; the constructor creates no other type for it.
            static_cast<UploadingItem*>(m_uploadingItem)->retext();
            scheduleLayout();
        });
    }
    scheduleLayout();
}

MessageListView::~MessageListView() = default;

void MessageListView::setShowsUploading(bool shown) {
    if (shown == m_uploading)
        return;
    // The indicator takes index 0, so showing or hiding it moves the index of every other item by
    // one. Hiding it while it is the anchor itself gives -1, which settleAnchor() clamps to 0.
    m_uploading = shown;
    // Keep the place of a reader who scrolled up; at the bottom the indicator simply shows.
    if (!isAtBottom())
        m_anchor += shown ? 1 : -1;
    scheduleLayout();
}

void MessageListView::setShowsSpacer(bool shown) {
    if (shown == m_spacer)
        return;
    // The spacer has the highest index, so no other item's index changes and the anchor can stay
    // as it is.
    m_spacer = shown;
    scheduleLayout();
}

void MessageListView::setInputAreaHeight(int height) {
    if (height == m_inputAreaHeight)
        return;
    // This moves the bottom line that placement starts from. Anchor and shift are kept, so the
    // messages move up or down together with the line.
    m_inputAreaHeight = height;
    scheduleLayout();
}

int MessageListView::itemCount() const {
    return m_model.rowCount() + (m_uploading ? 1 : 0) + (m_spacer ? 1 : 0);
}

// With both extras on and three messages, index 0 is the uploading item, 1 to 3 are messages and 4
// is the spacer. An index out of range comes out as a message; modelRowAt() is what turns it into
// -1.
MessageListView::ItemKind MessageListView::itemKindAt(int index) const {
    if (m_uploading && index == 0)
        return ItemKind::uploading;
    const int m = index - (m_uploading ? 1 : 0);
    if (m_spacer && m == m_model.rowCount())
        return ItemKind::spacer;
    return ItemKind::message;
}

// The model has its newest message last while items count from the bottom, so the order is
// reversed. With three rows and the uploading item shown, index 1 is row 2 and index 3 is row 0.
int MessageListView::modelRowAt(int index) const {
    if (itemKindAt(index) != ItemKind::message)
        return -1;
    const int m = index - (m_uploading ? 1 : 0);
    const int n = m_model.rowCount();
    return m >= 0 && m < n ? n - 1 - m : -1;
}

// The hash has no order, so the rows are sorted by their y. Until a pending layout has run, this
// gives the rows and places known so far.
QList<MessageRow*> MessageListView::visibleRows() const {
    QList<MessageRow*> rows = m_visible.values();
    std::sort(rows.begin(), rows.end(),
              [](const MessageRow* a, const MessageRow* b) { return a->y() > b->y(); });
    return rows;
}

MessageRow* MessageListView::visibleRowOf(const QString& messageId) const {
    return m_visible.value(messageId);
}

// Several changes in one turn of the event loop share one layout. The call is bound to this
// object, so Qt drops it if the view is destroyed first.
void MessageListView::scheduleLayout() {
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct layoutNow() in between has already done the work and cleared the flag.
            if (m_layoutPending)
                layoutNow();
        },
        Qt::QueuedConnection);
}

// Never measures, so it is cheap enough to call for the whole list: a known height if there is
// one, otherwise the guess.
int MessageListView::estimatedHeight(int index) const {
    switch (itemKindAt(index)) {
    case ItemKind::uploading:
        return kUploadingHeight;
    case ItemKind::spacer:
        return kSpacerHeight;
    case ItemKind::message: {
        const int row = modelRowAt(index);
        const int known = row >= 0 && row < int(m_heights.size()) ? m_heights[size_t(row)] : -1;
        return known >= 0 ? known : kEstimatedRowHeight;
    }
    }
    return kEstimatedRowHeight;
}

// Gives a hidden row that may still hold another message, so the caller must bind it. New rows are
// children of the viewport, which deletes them; m_pool and m_allRows only point to them.
MessageRow* MessageListView::takeRow() {
    if (!m_pool.empty()) {
        MessageRow* row = m_pool.back();
        m_pool.pop_back();
        return row;
    }
    auto* row = new MessageRow(m_env, m_userId, viewport());
    row->hide();
    connect(row, &MessageRow::actionsRequested, this, &MessageListView::actionsRequested);
    connect(row, &MessageRow::contentResized, this, &MessageListView::onRowContentResized);
    m_allRows.push_back(row);
    return row;
}

void MessageListView::bindRow(MessageRow* row, int modelRow) {
    row->bind(m_model.messageAt(modelRow), m_model.headerAt(modelRow));
}

// Gives the remembered height, or with measure set finds the real one by asking a widget bound to
// the message. If the message has no widget, one is borrowed and entered in m_visible, even if it
// turns out to lie off screen; showPlaced() then returns it to the pool.
int MessageListView::itemHeight(int index, bool measure) {
    const int row = modelRowAt(index);
    if (row < 0 || !measure || m_heights[size_t(row)] >= 0)
        return estimatedHeight(index);
    const QString& id = m_model.messageAt(row).id();
    MessageRow* widget = m_visible.value(id);
    const bool borrowed = widget == nullptr;
    if (borrowed) {
        widget = takeRow();
        bindRow(widget, row);
    }
    const int height = widget->heightFor(viewport()->width());
    m_heights[size_t(row)] = height;
    if (borrowed) {
        // Measured on the way to the rows on screen: kept bound, so showing it costs nothing.
        m_visible.insert(id, widget);
    }
    return height;
}

void MessageListView::layoutNow() {
    m_layoutPending = false;
    const int width = viewport()->width();
    // Text wraps differently at another width, so no measured height holds any more. The initial
    // -1 makes the first layout take this path too.
    if (width != m_measuredWidth) {
        std::fill(m_heights.begin(), m_heights.end(), -1);
        m_measuredWidth = width;
    }
    showPlaced(placeItems(), width);
    // Comes last because placement may settle the anchor anew and replace guessed heights by
    // measured ones, and the bar is computed from both.
    syncScrollBarToItems();
}

// Turns a shift of any size or sign into an anchor and a rest. With heights 72 and 48 from the
// bottom, anchor 0 and shift 100 become anchor 1 and shift 28; anchor 2 and shift -10 become
// anchor 1 and shift 38. The count must be above zero, or the clamp would have an empty range.
void MessageListView::settleAnchor(int count) {
    m_anchor = std::clamp(m_anchor, 0, count - 1);
    // The anchor is the lowest item whose bottom edge is at or above the bottom line.
    for (;;) {
        if (m_shift < 0) {
            // Nothing lies below the newest item, so scrolling down ends here.
            if (m_anchor == 0) {
                m_shift = 0;
                break;
            }
            --m_anchor;
            m_shift += itemHeight(m_anchor, true);
            continue;
        }
        const int h = itemHeight(m_anchor, true);
        // Rows of no height (kinds without a bubble) are passed only when scrolled past.
        if (m_shift > 0 && m_shift >= h && m_anchor + 1 < count) {
            m_shift -= h;
            ++m_anchor;
            continue;
        }
        break;
    }
}

// Works out the items' places without touching their geometry. The anchor's bottom edge is put
// m_shift pixels below the base line, and its neighbours are stacked from there until the viewport
// is filled both ways. A second pass runs only if the first left a gap above the oldest item.
std::vector<MessageListView::Placed> MessageListView::placeItems() {
    const int height = viewport()->height();
    const int count = itemCount();
    // A viewport 600 high with an input area of 100 has a bottom padding of 144, so the base line
    // is at 456.
    const int base = height - bottomPadding();
    std::vector<Placed> placed;
    for (int pass = 0; pass < 2; ++pass) {
        placed.clear();
        if (count == 0) {
            m_anchor = 0;
            m_shift = 0;
            break;
        }
        settleAnchor(count);
        // Below the anchor, downwards.
        int y = base + m_shift;
        // These items lie under the base line, in the strip of the bottom padding, and are placed
        // down to the viewport's lower edge.
        for (int i = m_anchor - 1; i >= 0 && y < height; --i) {
            const int h = itemHeight(i, true);
            placed.push_back({i, y, h});
            y += h;
        }
        // The anchor and above, upwards.
        y = base + m_shift;
        int i = m_anchor;
        for (; i < count && y > 0; ++i) {
            const int h = itemHeight(i, true);
            placed.push_back({i, y - h, h});
            y -= h;
        }
        // The oldest item may not come down past the top padding unless everything fits.
        const bool reachedTop = i == count;
        const int gap = y - kTopPadding;
        // If the oldest item's top stands at 80, the gap to the padding of 52 is 28, and the shift
        // is reduced by that. When the whole list is shorter than the view, the shift goes below
        // zero and settleAnchor() ends at the bottom, which is why a view already there is left
        // alone.
        if (pass == 0 && reachedTop && gap > 0 && (m_anchor > 0 || m_shift > 0)) {
            m_shift -= gap;
            continue;
        }
        break;
    }
    return placed;
}

// Rows still needed move from m_visible to the new hash; whatever remains has left the screen. The
// pool never holds a row that is in m_visible, so taking one for a new message cannot steal the
// widget of another placed message.
void MessageListView::showPlaced(const std::vector<Placed>& placed, int width) {
    QHash<QString, MessageRow*> shown;
    bool uploadingShown = false;
    bool spacerShown = false;
    for (const Placed& p : placed) {
        const QRect box(0, p.top, width, p.height);
        switch (itemKindAt(p.index)) {
        case ItemKind::uploading:
            m_uploadingItem->setGeometry(box);
            uploadingShown = true;
            break;
        case ItemKind::spacer:
            m_spacerItem->setGeometry(box);
            spacerShown = true;
            break;
        case ItemKind::message: {
            const int row = modelRowAt(p.index);
            const QString& id = m_model.messageAt(row).id();
            MessageRow* widget = m_visible.value(id);
            // Happens when the height was already known, for example after scrolling back to a
            // message whose widget went to the pool.
            if (!widget) {
                widget = takeRow();
                bindRow(widget, row);
            }
            m_visible.remove(id);
            shown.insert(id, widget);
            widget->setGeometry(box);
            if (widget->isHidden())
                widget->show();
            break;
        }
        }
    }
    for (MessageRow* left : std::as_const(m_visible)) {
        left->hide();
        m_pool.push_back(left);
    }
    m_visible = shown;
    m_uploadingItem->setVisible(uploadingShown);
    m_spacerItem->setVisible(spacerShown);
}

// Adds up the content from known and guessed heights, so the bar's range shifts a little as more
// rows are measured. What lies below is the shift plus all items under the anchor: shift 28 over
// one item of 72 gives 100.
void MessageListView::syncScrollBarToItems() {
    const int count = itemCount();
    int total = kTopPadding + bottomPadding();
    int below = m_shift;
    for (int i = 0; i < count; ++i) {
        const int h = estimatedHeight(i);
        total += h;
        if (i < m_anchor)
            below += h;
    }
    syncScrollBar(total, below);
}

// The bar counts from the top and the view from the bottom, hence the subtraction: a total of 2000
// in a viewport of 600 gives a maximum of 1400, and 100 pixels below give the value 1300.
void MessageListView::syncScrollBar(int total, int below) {
    QScrollBar* bar = verticalScrollBar();
    const int maximum = std::max(0, total - viewport()->height());
    m_syncingBar = true;
    bar->setRange(0, maximum);
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(40);
    bar->setValue(std::clamp(maximum - below, 0, maximum));
    m_syncingBar = false;
}

void MessageListView::scrollToBottom() {
    m_anchor = 0;
    m_shift = 0;
    layoutNow();
}

void MessageListView::scrollBy(int dy) {
    if (dy == 0)
        return;
    const int height = std::max(1, viewport()->height());
    if (std::abs(dy) > 3 * height) {
        // A long jump (the scroll bar dragged): place it by the estimates, not by measuring
        // every row on the way.
        const QScrollBar* bar = verticalScrollBar();
        int target = std::max(0, bar->maximum() - bar->value() + dy);
        const int count = itemCount();
        int anchor = 0;
        while (anchor + 1 < count && target >= estimatedHeight(anchor)) {
            target -= estimatedHeight(anchor);
            ++anchor;
        }
        m_anchor = anchor;
        m_shift = target;
    } else {
        // No limits are checked here: settleAnchor() and placeItems() bring a shift past either
        // end back into the list.
        m_shift += dy;
    }
    layoutNow();
}

void MessageListView::scrollContentsBy(int, int dy) {
    // Setting the bar's range and value in syncScrollBar() leads back here; acting on it would
    // scroll the view again from inside its own layout.
    if (m_syncingBar)
        return;
    scrollBy(dy);
}

void MessageListView::wheelEvent(QWheelEvent* event) {
    const QPoint pixels = event->pixelDelta();
    // Exact pixels are used when the device reports them. Otherwise a usual wheel notch of 120
    // units becomes 40 pixels, the same as the bar's single step; multiplying first keeps half a
    // notch at 20.
    const int dy = !pixels.isNull() ? pixels.y() : event->angleDelta().y() * 40 / 120;
    scrollBy(dy);
    event->accept();
}

void MessageListView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Done at once, so the rows do not wait a turn at the old width.
    layoutNow();
}

bool MessageListView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Show)
        scheduleLayout();
    return QAbstractScrollArea::viewportEvent(event);
}

void MessageListView::onRowContentResized(MessageRow* row) {
    // The signal comes a turn after the change, and by then the row may be in the pool or show
    // another message. An unmeasured height needs no work either, since the next layout measures
    // it if the row is needed.
    if (m_visible.value(row->message().id()) != row)
        return;
    const int modelRow = m_model.rowOf(row->message().id());
    if (modelRow < 0 || size_t(modelRow) >= m_heights.size() || m_heights[size_t(modelRow)] < 0)
        return;
    // Measured again only when it really changed, so the layout cannot feed itself.
    const int height = row->heightFor(viewport()->width());
    if (height == m_heights[size_t(modelRow)])
        return;
    m_heights[size_t(modelRow)] = height;
    scheduleLayout();
}

void MessageListView::onRowsInserted(int first, int last) {
    const int added = last - first + 1;
    // New slots go in at the same place as the new rows, so the heights already measured stay with
    // their messages.
    m_heights.insert(m_heights.begin() + first, size_t(added), -1);
    if (!isAtBottom()) {
        // Counted from the bottom, the rows under the anchor moved up: keep what is on screen.
        const int n = m_model.rowCount();
        // The model already contains the new rows here. Two rows appended to ten give n = 12, last
        // = 11 and lowest item 0, so the anchor moves up by two. Five older rows put in front of
        // ten give lowest item 10, and an anchor of 3 stays.
        const int lowestItem = (n - 1 - last) + (m_uploading ? 1 : 0);
        if (lowestItem <= m_anchor)
            m_anchor += added;
    }
    scheduleLayout();
}

void MessageListView::onRowsRemoved(int first, int last) {
    const int removed = last - first + 1;
    m_heights.erase(m_heights.begin() + first, m_heights.begin() + last + 1);
    if (!isAtBottom()) {
        // The rows are already gone, so the old count is rebuilt to get the old item indexes.
        // Removing rows 7 and 8 of ten frees items 1 and 2: an anchor of 5 becomes 3, and an
        // anchor of 2 moves to item 1, now the next older message, with no shift. An anchor below
        // them stays.
        const int nBefore = m_model.rowCount() + removed;
        const int lowestItem = (nBefore - 1 - last) + (m_uploading ? 1 : 0);
        const int highestItem = (nBefore - 1 - first) + (m_uploading ? 1 : 0);
        if (m_anchor > highestItem) {
            m_anchor -= removed;
        } else if (m_anchor >= lowestItem) {
            m_anchor = lowestItem;
            m_shift = 0;
        }
    }
    scheduleLayout();
}

// Only a row that has a widget is bound again; others just lose their height and are measured when
// next needed. A message whose id changed is not found here: the next layout binds a widget under
// the new id and pools the old one.
void MessageListView::onDataChanged(int first, int last) {
    for (int row = std::max(0, first); row <= last && row < m_model.rowCount(); ++row) {
        m_heights[size_t(row)] = -1;
        if (MessageRow* widget = m_visible.value(m_model.messageAt(row).id()))
            bindRow(widget, row);
    }
    scheduleLayout();
}

} // namespace mavunt::ui
