/*
 * Draws an open arc and turns it by a phase that a timer moves on. SpinnerClock keeps the phase
 * and repaints its target at each tick; LoadingWidget runs the clock only while it is shown and
 * draws the arc at the current phase.
 */
#include "ui/widgets/loading_widget.h"

#include "ui/theme/theme.h"

namespace mavunt::ui {

void paintSpinner(QPainter& painter, const QRectF& box, const QColor& color, qreal stroke,
                  qreal phase) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on its path, so half the stroke inward keeps the arc within the box.
    const QRectF arc = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    // Qt angles are in sixteenths of a degree, counter-clockwise from three o'clock.
    const int start = int(90 * 16 - phase * 360 * 16);
    // The negative span draws three quarters of a circle clockwise. Phase 0 starts at twelve
    // o'clock, phase 0.25 at angle 0, three o'clock.
    painter.drawArc(arc, start, -270 * 16);
    painter.restore();
}

SpinnerClock::SpinnerClock(QWidget* target) : QObject(target), m_target(target) {
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_phase += 16.0 / 1000.0; // one turn a second
        // Subtracting keeps the remainder: after 63 ticks the phase is 1.008 and goes on from
        // 0.008, without a jump.
        if (m_phase >= 1.0)
            m_phase -= 1.0;
        m_target->update();
    });
}

void SpinnerClock::setRunning(bool running) {
    // Starting an active timer again would restart its interval, so it is left alone. Stopping
    // keeps the phase.
    if (running && !m_timer.isActive())
        m_timer.start();
    else if (!running)
        m_timer.stop();
}

// The stroke is a twelfth of the side but at least 2: a side of 48 gives 4, one of 20 gives 2.
LoadingWidget::LoadingWidget(int side, QWidget* parent)
    : QWidget(parent), m_clock(this), m_stroke(std::max(2.0, side / 12.0)) {
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
}

void LoadingWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSpinner(painter, rect(), m_color.value_or(tokensOf(this).primary), m_stroke,
                 m_clock.phase());
}

void LoadingWidget::showEvent(QShowEvent*) {
    m_clock.setRunning(true);
}

void LoadingWidget::hideEvent(QHideEvent*) {
    m_clock.setRunning(false);
}

} // namespace mavunt::ui
