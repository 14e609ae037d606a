/*
 * Draws the chat bubbles of the meeting room and places each one in its row beside a small status
 * widget. A row does without a Qt layout: bubbleRect works out the bubble's rectangle from the
 * row's width, and both the height report and the actual placement rely on it, so the two agree.
 * The box keeps its content in a column layout, while one outline serves for its fill, its border
 * and its optional clipping mask. Size changes in a part reach the row as layout requests, which
 * make it place everything again.
 */
#include "ui/meeting/room/bubbles/bubble_parts.h"

#include "l10n/lt.h"
#include "ui/meeting/room/message_bubble.h"
#include "ui/widgets/svg_icon.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

// Counted into the width bubbleRect reserves and again when place positions the status, so both
// must use the same value.
constexpr int kStatusGap = 8;

} // namespace

int bubbleWindowWidth(int rowWidth) {
    return rowWidth + 2 * kBubbleSideMargin;
}

// ---- BubbleBox

BubbleBox::BubbleBox(Look look, QWidget* parent) : QWidget(parent), m_look(std::move(look)) {
    setAttribute(Qt::WA_StyledBackground, false);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(m_look.padding, m_look.padding, m_look.padding, m_look.padding);
    m_column->setSpacing(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void BubbleBox::setBorderShown(bool shown) {
    if (m_borderShown == shown)
        return;
    m_borderShown = shown;
    // The border takes no layout space, so a repaint is enough and the geometry stays as it is.
    update();
}

QPainterPath BubbleBox::outline() const {
    // A 1 px pen is centred on its path; the half pixel inset keeps the whole stroke inside the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_look.chatCorners)
        return bubblePath(box, m_look.own);
    QPainterPath path;
    path.addRoundedRect(box, m_look.radius, m_look.radius);
    return path;
}

int BubbleBox::heightForWidth(int width) const {
    return m_column->totalHeightForWidth(width);
}

void BubbleBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const AppTokens& t = tokensOf(this);
    const QPainterPath path = outline();
    // A fixed colour wins over a token. Tokens are looked up at each paint, and with neither set
    // that part is not drawn.
    std::optional<QColor> fill = m_look.fillColor;
    if (!fill && m_look.fill)
        fill = tokenColor(t, *m_look.fill);
    if (fill)
        p.fillPath(path, *fill);
    std::optional<QColor> border = m_look.borderColor;
    if (!border && m_look.border)
        border = tokenColor(t, *m_look.border);
    if (border && m_borderShown) {
        p.setPen(QPen(*border, 1));
        p.drawPath(path);
    }
}

void BubbleBox::mouseReleaseEvent(QMouseEvent* event) {
    // Dragging out of the box before letting go cancels the click. The test is against the
    // rectangle, not the rounded outline.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
    QWidget::mouseReleaseEvent(event);
}

void BubbleBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The mask depends on the size, so it is rebuilt here. setClipsChildren only stores its flag,
    // which takes effect at the next resize.
    if (m_clips)
        setMask(QRegion(outline().toFillPolygon().toPolygon()));
}

// ---- BubbleRow

BubbleRow::BubbleRow(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void BubbleRow::setParts(Shape shape, QWidget* bubble, QWidget* status) {
    m_shape = shape;
    m_bubble = bubble;
    m_status = status;
    if (m_bubble)
        m_bubble->setParent(this);
    if (m_status)
        m_status->setParent(this);
    place();
    updateGeometry();
}

QRect BubbleRow::bubbleRect(int width) const {
    if (!m_bubble)
        return {};
    const int statusWidth = m_status ? m_status->sizeHint().width() + kStatusGap : 0;
    // The bubble gets the smaller of its window share and what the status leaves free: a 400 px
    // window at 0.65 allows 260. The floor of 40 also keeps the bounds of the clamp below valid in
    // a very narrow row.
    const int cap = std::max(
        40, std::min(int(bubbleWindowWidth(width) * m_shape.widthShare), width - statusWidth));
    int bubbleWidth = cap;
    if (!m_shape.fill) {
        const int natural = m_natural ? m_natural(cap) : m_bubble->sizeHint().width();
        bubbleWidth = std::clamp(natural, 1, cap);
    }
    // Wrapped text changes height with width, so the height is asked for only once the width is
    // settled.
    const int height = m_bubble->hasHeightForWidth() ? m_bubble->heightForWidth(bubbleWidth)
                                                     : m_bubble->sizeHint().height();
    // The bubble and its status line stand together at one edge.
    const int groupLeft = m_shape.right ? width - bubbleWidth - statusWidth : 0;
    // With a width of 360, a bubble of 200 and a status of 52 plus the gap, a right-hand group
    // starts at 100 and its bubble at 160.
    const int x = m_shape.statusFirst ? groupLeft + statusWidth : groupLeft;
    return {x, m_shape.verticalMargin, bubbleWidth, height};
}

int BubbleRow::heightForWidth(int width) const {
    const QRect box = bubbleRect(width);
    int height = box.height();
    // A status taller than the bubble sets the row's height, so it is not cut off.
    if (m_status)
        height = std::max(height, m_status->sizeHint().height());
    return height + 2 * m_shape.verticalMargin;
}

QSize BubbleRow::sizeHint() const {
    const int width = 360;
    return {width, heightForWidth(width)};
}

void BubbleRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool BubbleRow::event(QEvent* event) {
    // A part that changed its size moves the others.
    if (event->type() == QEvent::LayoutRequest) {
        // Without a layout on the row, Qt posts this request to it when a child's size hint
        // changes; updateGeometry then passes the news up to the row's own parent.
        place();
        updateGeometry();
    }
    return QWidget::event(event);
}

void BubbleRow::place() {
    const QRect box = bubbleRect(width());
    if (m_bubble)
        m_bubble->setGeometry(box);
    if (!m_status)
        return;
    const QSize hint = m_status->sizeHint();
    // QRect::bottom() is the last row inside the box, hence the + 1. This lines up the lower
    // edges; a taller status starts at the top margin instead.
    const int y = box.bottom() + 1 - hint.height();
    const bool left = m_shape.statusFirst;
    const int x = left ? box.left() - kStatusGap - hint.width() : box.right() + 1 + kStatusGap;
    m_status->setGeometry(x, std::max(m_shape.verticalMargin, y), hint.width(), hint.height());
}

QLabel* bubbleLabel(const QString& text, Typo typo, Token tone, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // QLabel's default format detects markup by itself, so text containing tags would otherwise be
    // rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setTextRole(label, typo, tone);
    return label;
}

QWidget* viewDetailsRow(const l10n::Lt& lt, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("viewDetails"));
    row->setCursor(Qt::PointingHandCursor);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(2);
    line->addStretch(1);
    auto* text = bubbleLabel(lt.meetingRoom_viewDetails(), Typo::label2, Token::textBrand, row);
    // bubbleLabel turns wrapping on; here the text must stay on one line beside the chevron.
    text->setWordWrap(false);
    line->addWidget(text);
    auto* chevron =
        new SvgIcon(QStringLiteral("assets/icons/icon-chevron-right-20.svg"), QSize(16, 16), row);
    chevron->setTint(Token::iconBrand);
    line->addWidget(chevron);
    return row;
}

} // namespace mavunt::ui
