/*
 * Draws an on/off switch and turns each click into a request for the opposite value. Painting
 * follows m_value alone, not the button's own checked state, and a click does not change it.
 */
#include "ui/widgets/toggle_switch.h"

#include "ui/theme/theme.h"

#include <QPainter>

namespace mavunt::ui {

ToggleSwitch::ToggleSwitch(bool value, QWidget* parent) : QAbstractButton(parent), m_value(value) {
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] { emit toggledByUser(!m_value); });
}

void ToggleSwitch::setValue(bool value) {
    if (value == m_value)
        return;
    m_value = value;
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    const AppTokens& t = tokensOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel off each side leaves room for the outer half of the 2-pixel border.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal radius = track.height() / 2;
    if (m_value) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(t.textBrand);
    } else {
        painter.setPen(QPen(t.borderStrong, 2));
        painter.setBrush(t.surfaceMuted);
    }
    painter.drawRoundedRect(track, radius, radius);
    // At 52 by 32 the track is 50 by 30: on, the knob is 22 wide with its centre at x 36; off, it
    // is 16 wide with its centre at x 16.
    const qreal knob = m_value ? track.height() - 8 : track.height() - 14;
    const qreal cx = m_value ? track.right() - 4 - knob / 2 : track.left() + 7 + knob / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_value ? t.onPrimary : t.textDisabled);
    painter.drawEllipse(QPointF(cx, track.center().y()), knob / 2, knob / 2);
}

} // namespace mavunt::ui
