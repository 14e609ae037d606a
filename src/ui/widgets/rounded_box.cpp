/*
 * Paints the whole widget as one borderless rounded rectangle, its colour either held directly or
 * looked up in the theme.
 */
#include "ui/widgets/rounded_box.h"

#include <QPainter>

namespace mavunt::ui {

RoundedBox::RoundedBox(std::variant<QColor, Token> fill, qreal radius, QWidget* parent)
    : QWidget(parent), m_fill(std::move(fill)), m_radius(radius) {}

// The new fill may be of the other kind, a token for a colour or the reverse; paintEvent() checks
// which one is held.
void RoundedBox::setFill(std::variant<QColor, Token> fill) {
    m_fill = std::move(fill);
    update();
}

void RoundedBox::paintEvent(QPaintEvent*) {
    const QColor fill = std::holds_alternative<QColor>(m_fill)
                            ? std::get<QColor>(m_fill)
                            : tokenColor(tokensOf(this), std::get<Token>(m_fill));
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(rect(), m_radius, m_radius);
}

} // namespace mavunt::ui
