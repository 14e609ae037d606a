/*
 * Draws a long vertical list of rows of differing height from plain arrays instead of child
 * widgets. Row heights start as the delegate's estimates and are replaced by real ones in
 * measure(), which painting, visibleItems() and scrollTo() reach through measureRange(). A height
 * change marks m_offsets dirty, and the next read of an offset rebuilds the running sums.
 * m_scrollY holds the position: syncScrollBar() clamps it and copies it to the scroll bar, while
 * scrollContentsBy() brings the user's bar movements back.
 */
#include "ui/transcription/positioned_list.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace mavunt::ui {

PositionedList::PositionedList(PositionedListDelegate& delegate, QWidget* parent)
    : QAbstractScrollArea(parent), m_delegate(delegate) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    QScrollBar* bar = verticalScrollBar();
    bar->setSingleStep(24);
    // Grabbing the slider ends a running animation, whose next step would otherwise pull the
    // position away from the user's hand.
    connect(bar, &QScrollBar::sliderPressed, this, [this] {
        stopAnimation();
        emit userScrolled();
    });
    connect(bar, &QScrollBar::sliderReleased, this, &PositionedList::userScrolled);
    connect(bar, &QScrollBar::actionTriggered, this, [this](int action) {
        // A drag arrives as SliderMove and is announced by the press and release connections, so
        // just the other actions, such as a click in the groove, are announced here.
        if (action != QAbstractSlider::SliderMove && action != QAbstractSlider::SliderNoAction) {
            stopAnimation();
            emit userScrolled();
        }
    });
}

PositionedList::~PositionedList() {
    stopAnimation();
}

int PositionedList::contentWidth() const {
    return std::max(1, viewport()->width());
}

void PositionedList::resetItems() {
    stopAnimation();
    m_width = contentWidth();
    const int count = std::max(0, m_delegate.itemCount());
    m_heights.assign(static_cast<size_t>(count), 0);
    m_measured.assign(static_cast<size_t>(count), false);
    // A height of at least 1 keeps the offsets strictly rising, which firstIndexAtOrBelow() needs
    // to find one row for each y.
    for (int i = 0; i < count; ++i)
        m_heights[static_cast<size_t>(i)] = std::max(1, m_delegate.estimateHeight(i, m_width));
    m_offsetsDirty = true;
    m_scrollY = 0;
    syncScrollBar();
    viewport()->update();
}

void PositionedList::itemChanged(int index) {
    if (index < 0 || index >= static_cast<int>(m_measured.size()))
        return;
    m_measured[static_cast<size_t>(index)] = false;
    // The real height comes at the next paint when it is in view; now when it lies above, so the
    // content below the top stays put.
    if (offsetOf(index) < m_scrollY)
        measure(index);
    viewport()->update();
}

// The old heights stay in place as estimates until each row is measured again, so the total height
// and the position do not jump.
void PositionedList::allItemsChanged() {
    std::fill(m_measured.begin(), m_measured.end(), false);
    viewport()->update();
}

void PositionedList::insertItems(int at, int count) {
    const int size = static_cast<int>(m_heights.size());
    if (count <= 0 || at < 0 || at > size)
        return;
    // Decided before the insert, while the offsets still describe the old rows. With rows of 50
    // and m_scrollY at 100, two new rows of 30 at index 1 (offset 50) move the position to 160; at
    // index 2 (offset 100) it stays and they appear at the top of the view.
    const bool above = size > 0 && at < size && offsetOf(at) < m_scrollY;
    int addedHeight = 0;
    m_heights.insert(m_heights.begin() + at, static_cast<size_t>(count), 1);
    m_measured.insert(m_measured.begin() + at, static_cast<size_t>(count), false);
    for (int i = at; i < at + count; ++i) {
        // The delegate is asked with the new indexes, so its own data must hold the new items
        // before this call.
        const int height = std::max(1, m_delegate.estimateHeight(i, m_width));
        m_heights[static_cast<size_t>(i)] = height;
        addedHeight += height;
    }
    m_offsetsDirty = true;
    if (above)
        m_scrollY += addedHeight;
    syncScrollBar();
    viewport()->update();
}

void PositionedList::removeItems(int at, int count) {
    const int size = static_cast<int>(m_heights.size());
    if (count <= 0 || at < 0 || at + count > size)
        return;
    const int top = offsetOf(at);
    int removedHeight = 0;
    for (int i = at; i < at + count; ++i)
        removedHeight += m_heights[static_cast<size_t>(i)];
    m_heights.erase(m_heights.begin() + at, m_heights.begin() + at + count);
    m_measured.erase(m_measured.begin() + at, m_measured.begin() + at + count);
    m_offsetsDirty = true;
    // Only a block that ends at or above the view's top shifts the position. With rows of 50 and
    // m_scrollY at 120, removing rows 0 and 1 gives 20; removing row 2 (100 to 150) leaves 120,
    // subject to the clamp in syncScrollBar().
    if (top + removedHeight <= m_scrollY)
        m_scrollY -= removedHeight;
    syncScrollBar();
    viewport()->update();
}

int PositionedList::totalHeight() {
    rebuildOffsets();
    return m_offsets.empty() ? 0 : m_offsets.back();
}

void PositionedList::rebuildOffsets() {
    if (!m_offsetsDirty)
        return;
    // Running sums with an extra last entry for the total: heights 30, 20, 50 give 0, 30, 50, 100.
    m_offsets.resize(m_heights.size() + 1);
    int y = 0;
    for (size_t i = 0; i < m_heights.size(); ++i) {
        m_offsets[i] = y;
        y += m_heights[i];
    }
    m_offsets[m_heights.size()] = y;
    m_offsetsDirty = false;
}

int PositionedList::offsetOf(int index) {
    rebuildOffsets();
    return m_offsets[static_cast<size_t>(std::clamp(index, 0, int(m_heights.size())))];
}

int PositionedList::firstIndexAtOrBelow(int y) {
    rebuildOffsets();
    if (m_heights.empty())
        return -1;
    // The end entry is left out of the search, so a y past the content gives the last row, and a
    // negative y gives row 0. With offsets 0, 30, 50 and end 100, y = 30 finds row 1 and y = 29
    // row 0.
    const auto it = std::upper_bound(m_offsets.begin(), m_offsets.end() - 1, y);
    return std::max(0, static_cast<int>(it - m_offsets.begin()) - 1);
}

void PositionedList::measure(int index) {
    const auto i = static_cast<size_t>(index);
    if (m_measured[i])
        return;
    // Top and old height are read before the change, since the test below asks where the row was.
    // With m_scrollY at 200, a row from 100 to 160 that turns out 90 high moves the position to
    // 230; a row crossing the top grows downwards instead.
    const int top = offsetOf(index);
    const int old = m_heights[i];
    const int height = std::max(1, m_delegate.layoutHeight(index, m_width));
    m_measured[i] = true;
    if (height == old)
        return;
    m_heights[i] = height;
    m_offsetsDirty = true;
    // An item wholly above the top moves the content, not the view.
    if (top + old <= m_scrollY)
        m_scrollY += height - old;
}

void PositionedList::measureRange(int fromY, int toY) {
    if (m_heights.empty())
        return;
    int index = firstIndexAtOrBelow(std::max(0, fromY));
    const int count = static_cast<int>(m_heights.size());
    // The offset is read anew on each pass because a measured row moves those after it: when rows
    // shrink, more are measured to fill the range.
    while (index >= 0 && index < count && offsetOf(index) < toY) {
        measure(index);
        ++index;
    }
}

void PositionedList::setScrollY(int y) {
    const int max = std::max(0, totalHeight() - viewport()->height());
    m_scrollY = std::clamp(y, 0, max);
    syncScrollBar();
    viewport()->update();
}

void PositionedList::syncScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const int max = std::max(0, totalHeight() - viewport()->height());
    m_scrollY = std::clamp(m_scrollY, 0, max);
    // setRange() may pull the bar's old value into the new range, which reaches
    // scrollContentsBy(). Without the flag, a bar at 500 with a new maximum of 300 would write 300
    // over an m_scrollY of 50 before setValue() runs.
    m_settingBar = true;
    bar->setRange(0, max);
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setValue(m_scrollY);
    m_settingBar = false;
}

void PositionedList::scrollContentsBy(int, int) {
    if (m_settingBar)
        return;
    m_scrollY = verticalScrollBar()->value();
    viewport()->update();
}

void PositionedList::stopAnimation() {
    if (m_animation) {
        m_animation->stop();
        // Deleted at once, not left to DeleteWhenStopped, so the QPointer is null on return and no
        // later step can run.
        delete m_animation;
    }
}

bool PositionedList::isAnimating() const {
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void PositionedList::scrollTo(int index, double alignment, int durationMs,
                              const QEasingCurve& curve) {
    const int count = static_cast<int>(m_heights.size());
    if (index < 0 || index >= count)
        return;
    emit scrollRequested(index, alignment, durationMs);
    stopAnimation();
    const int viewHeight = viewport()->height();
    // Real heights around the target, so it lands where asked.
    measureRange(offsetOf(index) - viewHeight, offsetOf(index) + 2 * viewHeight);
    auto target = [this, index, alignment, viewHeight] {
        const int max = std::max(0, totalHeight() - viewHeight);
        // With a viewport of 400, alignment 0.25 and the item at 1000, the target is 900; if the
        // content is 1200 high, the clamp makes it 800.
        const int y = offsetOf(index) - static_cast<int>(std::lround(alignment * viewHeight));
        return std::clamp(y, 0, max);
    };
    if (durationMs <= 0 || !isVisible()) {
        setScrollY(target());
        return;
    }
    const int start = m_scrollY;
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(durationMs);
    animation->setEasingCurve(curve);
    // The target is read at every step: items measured on the way move it.
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this, start, target](const QVariant& value) {
                const double t = value.toDouble();
                setScrollY(start + static_cast<int>(std::lround((target() - start) * t)));
            });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QList<VisibleItem> PositionedList::visibleItems() {
    QList<VisibleItem> items;
    const int viewHeight = viewport()->height();
    if (m_heights.empty() || viewHeight <= 0)
        return items;
    measureRange(m_scrollY, m_scrollY + viewHeight);
    syncScrollBar();
    const int count = static_cast<int>(m_heights.size());
    for (int i = firstIndexAtOrBelow(m_scrollY); i >= 0 && i < count; ++i) {
        const int top = offsetOf(i) - m_scrollY;
        if (top >= viewHeight)
            break;
        const int bottom = top + m_heights[static_cast<size_t>(i)];
        if (bottom <= 0)
            continue;
        // A row cut by an edge has fractions outside 0 to 1: with m_scrollY at 130 and a viewport
        // of 400, a row from 100 to 180 gives -0.075 and 0.125.
        items.append({i, double(top) / viewHeight, double(bottom) / viewHeight});
    }
    return items;
}

QVariantList PositionedList::shownItems() {
    QVariantList shown;
    const QPoint origin = viewport()->mapTo(this, QPoint(0, 0));
    for (const VisibleItem& item : visibleItems()) {
        const QRect rect = itemRect(item.index).translated(origin);
        QVariantMap described = m_delegate.describeItem(item.index);
        described.insert(QStringLiteral("x"), rect.x());
        described.insert(QStringLiteral("y"), rect.y());
        described.insert(QStringLiteral("w"), rect.width());
        described.insert(QStringLiteral("h"), rect.height());
        shown.append(described);
    }
    return shown;
}

int PositionedList::indexAt(const QPoint& viewportPoint, QPoint* inItem) {
    const int y = m_scrollY + viewportPoint.y();
    const int index = firstIndexAtOrBelow(y);
    // firstIndexAtOrBelow() settles for the first or last row when y is outside the content, so
    // such points are refused here; inItem is then left untouched.
    if (index < 0 || y < 0 || y >= totalHeight())
        return -1;
    if (inItem)
        *inItem = QPoint(viewportPoint.x(), y - offsetOf(index));
    return index;
}

QRect PositionedList::itemRect(int index) {
    if (index < 0 || index >= static_cast<int>(m_heights.size()))
        return {};
    return QRect(0, offsetOf(index) - m_scrollY, contentWidth(),
                 m_heights[static_cast<size_t>(index)]);
}

void PositionedList::paintEvent(QPaintEvent*) {
    const int viewHeight = viewport()->height();
    // Measured before the loop, because real heights and the clamp can change both the offsets and
    // the m_scrollY that the rows are placed by.
    measureRange(m_scrollY, m_scrollY + viewHeight);
    syncScrollBar();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const int count = static_cast<int>(m_heights.size());
    for (int i = firstIndexAtOrBelow(m_scrollY); i >= 0 && i < count; ++i) {
        const QRect rect = itemRect(i);
        if (rect.top() >= viewHeight)
            break;
        if (rect.bottom() < 0)
            continue;
        painter.save();
        m_delegate.paintItem(painter, i, rect);
        painter.restore();
    }
}

void PositionedList::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    const int width = contentWidth();
    if (width != m_width && !m_heights.empty()) {
        // Keep the item at the top where it is, at the same share of its height.
        const int top = firstIndexAtOrBelow(m_scrollY);
        // A row from 100 to 180 with m_scrollY at 120 gives 0.25; if it then lies at 150 and is
        // 120 high, the new position is 180.
        const double share =
            double(m_scrollY - offsetOf(top)) / std::max(1, m_heights[static_cast<size_t>(top)]);
        m_width = width;
        for (size_t i = 0; i < m_heights.size(); ++i) {
            m_measured[i] = false;
            m_heights[i] = std::max(1, m_delegate.estimateHeight(static_cast<int>(i), width));
        }
        m_offsetsDirty = true;
        // Needs m_width and the dirty flag set above. Any shift measure() makes to m_scrollY is
        // overwritten by the next line.
        measure(top);
        m_scrollY = offsetOf(top) + static_cast<int>(share * m_heights[static_cast<size_t>(top)]);
    }
    m_width = width;
    syncScrollBar();
}

void PositionedList::wheelEvent(QWheelEvent* event) {
    stopAnimation();
    emit userScrolled();
    QAbstractScrollArea::wheelEvent(event);
}

void PositionedList::keyPressEvent(QKeyEvent* event) {
    QScrollBar* bar = verticalScrollBar();
    switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End: {
        stopAnimation();
        emit userScrolled();
        const int step = event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown
                             ? bar->pageStep()
                             : bar->singleStep();
        // End passes the full height and relies on setScrollY() to clamp it to the last screenful.
        if (event->key() == Qt::Key_Home)
            setScrollY(0);
        else if (event->key() == Qt::Key_End)
            setScrollY(totalHeight());
        else
            setScrollY(m_scrollY + ((event->key() == Qt::Key_PageUp || event->key() == Qt::Key_Up)
                                        ? -step
                                        : step));
        event->accept();
        return;
    }
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

} // namespace mavunt::ui
