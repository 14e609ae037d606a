/*
 * Wraps a toolbar control in a translucent pill and, when given an action, runs it on a left
 * click. The theme's muted surface colour, made partly transparent, is the tint handed to the
 * shared glass painter.
 */
#include "ui/widgets/liquid_button_container.h"

#include "ui/theme/theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace mavunt::ui {

// Leaves its pen and brush set on the painter, so a caller that goes on drawing must set its own.
void paintGlass(QPainter& p, const QRectF& box, qreal radius, const QColor& tint) {
    p.setPen(QPen(QColor(255, 255, 255, 90), 1));
    p.setBrush(tint);
    p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

LiquidButtonContainer::LiquidButtonContainer(QWidget* child, std::function<void()> onTap,
                                             int height, QWidget* parent)
    : QWidget(parent), m_child(child), m_onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("liquidButtonContainer"));
    setFixedHeight(height);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    // The layout makes the child a child widget of this container, which then owns it.
    row->addWidget(child, 0, Qt::AlignVCenter);
    if (m_onTap)
        setCursor(Qt::PointingHandCursor);
}

void LiquidButtonContainer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor tint = tokensOf(this).surfaceMuted;
    tint.setAlphaF(0.75f);
    // Half the height as radius makes the ends full half circles: 18 for the default height of 36.
    paintGlass(p, QRectF(rect()), height() / 2.0, tint);
}

void LiquidButtonContainer::mouseReleaseEvent(QMouseEvent* event) {
    // A press dragged off the pill before its release runs nothing; without an action the event
    // takes the default path.
    if (m_onTap && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        event->accept();
        m_onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

} // namespace mavunt::ui
