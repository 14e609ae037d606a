/*
 * Paints and drives two custom toolbar controls, a sliding switch with a sparkle on its knob and a
 * badge that names a model. The switch keeps its logical value apart from its animated position:
 * setValue changes the value and starts the slide, and painting reads only the position. Mouse
 * input does not change either control's state; it calls the callbacks, and the owner answers with
 * setValue or setLabel.
 */
#include "ui/meeting/room/room_toolbar.h"

#include "ui/theme/theme.h"
#include "ui/widgets/liquid_button_container.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace mavunt::ui {

namespace {

// The knob's diameter. Painted 3 from the top, it sits evenly in a track 28 high: 3 + 22 + 3.
constexpr qreal kKnob = 22;
const QColor kTrackOff(0x48, 0x48, 0x4A);
const QColor kTrackOn(0x8B, 0x5C, 0xF6);

// Blends each channel linearly: t = 0 gives a, t = 1 gives b. t is not clamped, so callers must
// keep it between 0 and 1.
QColor mix(const QColor& a, const QColor& b, qreal t) {
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t),
                            float(a.alphaF() + (b.alphaF() - a.alphaF()) * t));
}

// A four-pointed sparkle inside the box.
void drawSparkle(QPainter& p, const QRectF& box, const QColor& ink) {
    const QPointF c = box.center();
    const qreal r = box.width() / 2;
    // Sets how far the curves' control points lie from the centre. They are much nearer to it than
    // the tips, which bends the sides inward: a box 10 wide has tips 5 out and control points 0.56
    // out on each axis.
    const qreal w = r * 0.28;
    QPainterPath path;
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + w * 0.4, c.y() - w * 0.4, c.x() + r, c.y());
    path.quadTo(c.x() + w * 0.4, c.y() + w * 0.4, c.x(), c.y() + r);
    path.quadTo(c.x() - w * 0.4, c.y() + w * 0.4, c.x() - r, c.y());
    path.quadTo(c.x() - w * 0.4, c.y() - w * 0.4, c.x(), c.y() - r);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPath(path);
}

} // namespace

// ---- AiSparkleSwitch

AiSparkleSwitch::AiSparkleSwitch(QSize size, QWidget* parent)
    : QWidget(parent), m_size(size), m_animation(this) {
    setObjectName(QStringLiteral("aiSparkleSwitch"));
    setFixedSize(size);
    setCursor(Qt::PointingHandCursor);
    m_animation.setDuration(kAnimationMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_position = value.toReal();
        update();
    });
}

// Does not call m_onChanged, so an owner can set the value from that callback without a loop.
void AiSparkleSwitch::setValue(bool on) {
    if (on == m_value)
        return;
    m_value = on;
    m_animation.stop();
    // Starts from where the knob is now, so a change in mid-slide turns back without a jump: at
    // 0.4 on the way to 1, switching off slides from 0.4 to 0.
    m_animation.setStartValue(m_position);
    m_animation.setEndValue(on ? 1.0 : 0.0);
    if (isVisible()) {
        m_animation.start();
    } else {
        // A hidden switch skips the slide and is already in place when shown.
        m_position = on ? 1.0 : 0.0;
        update();
    }
}

void AiSparkleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, m_size.width(), m_size.height());
    QColor fill = mix(kTrackOff, kTrackOn, m_position);
    fill.setAlphaF(0.5f);
    paintGlass(p, track, track.height() / 2, fill);
    // Position 0 puts the knob 3 from the left edge, position 1 the same distance from the right:
    // in a width of 50 its left side moves from 3 to 25, and 25 + 22 + 3 = 50.
    const QRectF knob(3 + (m_size.width() - kKnob - 6) * m_position, 3, kKnob, kKnob);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(knob);
    const QRectF icon(knob.center().x() - 7, knob.center().y() - 7, 14, 14);
    drawSparkle(p, icon.adjusted(2, 2, -2, -2),
                m_position > 0.5 ? kTrackOn : QColor(0x90, 0x90, 0x93));
}

// Starts the wait for a long press. A timer still running from an earlier press is stopped first,
// so that only one can fire.
void AiSparkleSwitch::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_longPressed = false;
    if (m_pressTimer)
        killTimer(m_pressTimer);
    m_pressTimer = startTimer(kLongPressMs);
    event->accept();
}

void AiSparkleSwitch::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    if (m_pressTimer) {
        killTimer(m_pressTimer);
        m_pressTimer = 0;
    }
    event->accept();
    // A long press has already had its own callback, and letting go outside the switch cancels the
    // click.
    if (m_longPressed || !rect().contains(event->position().toPoint()))
        return;
    // Reports the wanted value; m_value itself changes only in setValue.
    if (m_onChanged)
        m_onChanged(!m_value);
}

void AiSparkleSwitch::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_pressTimer)
        return QWidget::timerEvent(event);
    // QObject timers repeat, so this one is stopped at its first tick. The flag is set before the
    // callback, so the release that follows is not taken as a click.
    killTimer(m_pressTimer);
    m_pressTimer = 0;
    m_longPressed = true;
    if (m_onLongPress)
        m_onLongPress();
}

// ---- ModelBadge

ModelBadge::ModelBadge(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("modelBadge"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(28);
}

// The fixed width must follow the text, or a longer label would be cut off.
void ModelBadge::setLabel(const QString& label) {
    m_label = label;
    setFixedWidth(sizeHint().width());
    update();
}

QSize ModelBadge::sizeHint() const {
    QFont bold = font();
    bold.setBold(true);
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("Model ")) +
                      QFontMetrics(bold).horizontalAdvance(m_label);
    // Left margin 12, text, gap 4, arrow 14, right margin 10: text 80 wide gives 120. paintEvent
    // steps through the same numbers, so change both together.
    return {12 + width + 4 + 14 + 10, 28};
}

void ModelBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = brightnessOf(this) == Brightness::dark;
    p.setPen(Qt::NoPen);
    p.setBrush(dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xE5, 0xE5, 0xEA));
    p.drawRoundedRect(QRectF(rect()), 14, 14);
    const QColor ink = tokensOf(this).textPrimary;
    p.setPen(ink);
    const QString prefix = QStringLiteral("Model ");
    int x = 12;
    p.drawText(QRect(x, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, prefix);
    // Measured in the regular font, before the painter turns bold for the label, just as sizeHint
    // does.
    x += fontMetrics().horizontalAdvance(prefix);
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QRect(x, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft, m_label);
    x += QFontMetrics(bold).horizontalAdvance(m_label) + 4;
    p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal cy = height() / 2.0;
    p.drawPolyline(
        QPolygonF({QPointF(x + 3, cy - 2), QPointF(x + 7, cy + 2), QPointF(x + 11, cy - 2)}));
}

// Without a callback, or when released outside, the event goes to the base class.
void ModelBadge::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        m_onTap) {
        event->accept();
        m_onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace mavunt::ui
