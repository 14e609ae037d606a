/*
 * Gives action buttons their click handling, their spinner timing and the colour choices for their
 * fills. The spinner clock runs only while the button is both busy and visible: setBusy and the
 * show and hide events switch it, and paintSpinnerAt draws its current phase.
 */
#include "ui/widgets/painted_button.h"

#include "ui/theme/app_tokens.h"

#include <cmath>

namespace mavunt::ui {

PaintedButton::PaintedButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent), m_clock(this) {
    setText(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The action is read at click time, so setOnTap can set or replace it after construction.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (m_action && acceptsTap())
            m_action();
    });
}

void PaintedButton::setBusy(bool busy) {
    if (busy == m_busy)
        return;
    m_busy = busy;
    m_clock.setRunning(busy && isVisible());
    update();
}

void PaintedButton::paintSpinnerAt(QPainter& painter, const QRectF& box, const QColor& color,
                                   qreal stroke) {
    paintSpinner(painter, box, color, stroke, m_clock.phase());
}

void PaintedButton::showEvent(QShowEvent*) {
    m_clock.setRunning(m_busy);
}

void PaintedButton::hideEvent(QHideEvent*) {
    m_clock.setRunning(false);
}

double relativeLuminance(const QColor& color) {
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

// The limit works out at a luminance of about 0.337. Mid grey (128, 128, 128) has about 0.216,
// giving 0.071, so it counts as dark.
bool fillCountsAsLight(const QColor& fill) {
    const double l = relativeLuminance(fill);
    return (l + 0.05) * (l + 0.05) > 0.15;
}

QColor spinnerColor(const QColor& fill) {
    return relativeLuminance(fill) > 0.8 ? fixed::kInk : fixed::kWhite;
}

} // namespace mavunt::ui
