#pragma once

#include <QAbstractScrollArea>
#include <QEasingCurve>
#include <QList>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

class QVariantAnimation;

namespace mavunt::ui {

// What a PositionedList shows: item heights and painting. Heights are asked only for items that
// come into view or are scrolled to; the others take a cheap estimate, so a long list opens fast.
class PositionedListDelegate {
public:
    virtual ~PositionedListDelegate() = default;
    virtual int itemCount() const = 0;
    virtual int estimateHeight(int index, int width) const = 0;
    virtual int layoutHeight(int index, int width) = 0;
    // rect is in viewport coordinates, its width the viewport's.
    virtual void paintItem(QPainter& painter, int index, const QRect& rect) = 0;
    // What an item shows, for readers that cannot see the painting (the widget map): "text"
    // and whatever else tells the item apart.
    virtual QVariantMap describeItem(int index) const {
        Q_UNUSED(index);
        return {};
    }
};

// A visible item: its edges as fractions of the viewport height (0 top, 1 bottom).
struct VisibleItem {
    int index = 0;
    double leadingEdge = 0;
    double trailingEdge = 0;
};

// A vertical list of variable-height items that scrolls an item to a place in the viewport over a
// duration and tells which items are visible. Items above the top that get their real height keep
// what is on screen where it is. The wheel, the scroll bar and the scroll keys are the user's
// scrolls and are announced; scrolls the program asks for are not.
class PositionedList : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PositionedList(PositionedListDelegate& delegate, QWidget* parent = nullptr);
    ~PositionedList() override;

    // The items were replaced: every height is forgotten and the list shows its top.
    void resetItems();
    // The item looks different (its height may change).
    void itemChanged(int index);
    // Every item looks different, the order and count stay (a search, a theme).
    void allItemsChanged();
    // Items came in before `at` or were taken out from it; the content on screen stays where it
    // is unless the change lies above it.
    void insertItems(int at, int count);
    void removeItems(int at, int count);

    // Brings the item's leading edge to alignment × viewport height (clamped to the list's
    // extent) over the duration.
    void scrollTo(int index, double alignment, int durationMs, const QEasingCurve& curve);
    bool isAnimating() const;

    // The items in view, in order, with their real heights.
    QList<VisibleItem> visibleItems();
    // The item under a viewport point, or -1; inItem gets the point relative to the item.
    int indexAt(const QPoint& viewportPoint, QPoint* inItem = nullptr);
    // The item's rectangle in viewport coordinates (it may lie outside the viewport).
    QRect itemRect(int index);
    int scrollY() const { return m_scrollY; }
    // The items in view as the widget map lists them: each its delegate's description with "x",
    // "y", "w", "h" (in the list's own coordinates).
    Q_INVOKABLE QVariantList shownItems();

signals:
    // The user scrolled (wheel, scroll bar drag or click, scroll keys).
    void userScrolled();
    // The program asked for a scroll: the item, the alignment and the duration in milliseconds.
    void scrollRequested(int index, double alignment, int durationMs);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    int contentWidth() const;
    int totalHeight();
    void rebuildOffsets();
    int offsetOf(int index);
    int firstIndexAtOrBelow(int y);
    // Gives the items over [from, to) of the content their real heights, keeping the content at
    // the top of the viewport in place.
    void measureRange(int fromY, int toY);
    void measure(int index);
    void setScrollY(int y);
    void syncScrollBar();
    void stopAnimation();

    PositionedListDelegate& m_delegate;
    std::vector<int> m_heights;
    std::vector<bool> m_measured;
    std::vector<int> m_offsets; // m_offsets[i] = top of item i; one more entry for the end
    bool m_offsetsDirty = true;
    int m_width = -1;
    int m_scrollY = 0;
    bool m_settingBar = false;
    QPointer<QVariantAnimation> m_animation;
};

} // namespace mavunt::ui
