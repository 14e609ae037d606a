/*
 * Paints a rounded button whose size follows the window's width and whose fill fades when the
 * enabled state changes. The size name picks a base size, which sizeHint scales and updateSize
 * pins at construction, on show and when the watched window resizes. Colours are worked out from
 * the current state at paint time, so the setters only store a value and ask for a repaint. While
 * the fade runs, it replaces the fill alone; border and text take their new colours at once.
 */
#include "ui/widgets/bottom_button.h"

#include "ui/theme/responsive.h"
#include "ui/theme/theme.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace mavunt::ui {

namespace {
constexpr qreal kRadius = 8.0;
constexpr int kAnimationMs = 200;
} // namespace

BottomButton::BottomButton(const QString& text, QString sizeName, QWidget* parent)
    : PaintedButton(text, parent), m_sizeName(std::move(sizeName)) {
    m_fillAnimation.setDuration(kAnimationMs);
    connect(&m_fillAnimation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    updateSize();
}

QSize BottomButton::baseSize(const QString& name) {
    if (name == QLatin1String("L"))
        return {350, 56};
    if (name == QLatin1String("ML"))
        return {169, 52};
    if (name == QLatin1String("M"))
        return {131, 52};
    if (name == QLatin1String("MS"))
        return {169, 44};
    if (name == QLatin1String("SS"))
        return {82, 36};
    return {109, 44};
}

QSize BottomButton::scaledSize(const QString& name, double screenWidth) {
    const QSize base = baseSize(name);
    return {int(std::lround(Responsive::scale(base.width(), screenWidth))),
            int(std::lround(Responsive::scale(base.height(), screenWidth)))};
}

void BottomButton::setFill(std::optional<QColor> fill) {
    m_fill = std::move(fill);
    update();
}

void BottomButton::setTextColor(std::optional<QColor> color) {
    m_textColor = std::move(color);
    update();
}

QColor BottomButton::currentFill() const {
    const AppTokens& t = tokensOf(this);
    if (!isEnabled())
        return t.buttonFillDisabled;
    return m_fill.value_or(t.buttonFill);
}

QColor BottomButton::currentBorder() const {
    return isEnabled() ? fixed::kInk : fixed::kInactiveFill;
}

QColor BottomButton::currentTextColor() const {
    // A colour set by the caller wins even while the button is disabled. Without one, enabled text
    // is black or white according to the settled fill, not the blend a running fade shows.
    if (m_textColor)
        return *m_textColor;
    if (!isEnabled())
        return tokensOf(this).textTertiary;
    return fillCountsAsLight(currentFill()) ? fixed::kBlack : fixed::kWhite;
}

QSize BottomButton::sizeHint() const {
    return scaledSize(m_sizeName, Responsive(this).width());
}

void BottomButton::updateSize() {
    const QSize size = sizeHint();
    // The minimum is compared too, because a button can happen to have the right size without
    // being fixed to it.
    if (size != this->size() || minimumSize() != size)
        setFixedSize(size);
}

void BottomButton::changeEvent(QEvent* event) {
    // Qt sends this event after the state has flipped, so currentFill is already the target and
    // the start colour is that of the opposite state. A hidden button skips the fade and simply
    // paints its new fill when shown.
    if (event->type() == QEvent::EnabledChange && isVisible()) {
        const QColor target = currentFill();
        const QColor from = isEnabled() ? tokensOf(this).buttonFillDisabled
                                        : m_fill.value_or(tokensOf(this).buttonFill);
        m_fillAnimation.stop();
        m_fillAnimation.setStartValue(from);
        m_fillAnimation.setEndValue(target);
        m_fillAnimation.start();
    }
    PaintedButton::changeEvent(event);
}

void BottomButton::showEvent(QShowEvent* event) {
    // Reparenting can put the button into another window, so the filter is moved here, before the
    // size is taken again.
    if (QWidget* win = window(); win != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = win;
        if (win != this)
            win->installEventFilter(this);
    }
    updateSize();
    PaintedButton::showEvent(event);
}

bool BottomButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        updateSize();
    return PaintedButton::eventFilter(watched, event);
}

void BottomButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor fill = m_fillAnimation.state() == QAbstractAnimation::Running
                            ? m_fillAnimation.currentValue().value<QColor>()
                            : currentFill();
    // The half-pixel inset keeps the 1-wide border inside the widget: at 109 x 44 the box runs
    // from 0.5 to 108.5 and its stroke from 0 to 109.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(currentBorder(), 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, kRadius, kRadius);
    if (isBusy()) {
        const QRectF spin(QPointF(width() / 2.0 - 12, height() / 2.0 - 12), QSizeF(24, 24));
        paintSpinnerAt(painter, spin, spinnerColor(fill), 2.5);
        return;
    }
    painter.setFont(typoOf(this).buttonSmall.font());
    painter.setPen(currentTextColor());
    painter.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignCenter | Qt::TextSingleLine, text());
}

} // namespace mavunt::ui
