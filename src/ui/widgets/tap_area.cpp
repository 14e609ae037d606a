/*
 * Runs a stored callback when a left button release meets the position rule chosen at
 * construction.
 */
#include "ui/widgets/tap_area.h"

#include <QMouseEvent>

namespace mavunt::ui {

TapArea::TapArea(std::function<void()> onTap, QWidget* parent, Release release)
    : QWidget(parent), m_onTap(std::move(onTap)), m_release(release) {
    setCursor(Qt::PointingHandCursor);
}

// A tap made from code obeys the enabled state too, and an empty callback does nothing.
void TapArea::tap() {
    if (m_onTap && isEnabled())
        m_onTap();
}

void TapArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton &&
        (m_release == Release::anywhere || rect().contains(event->position().toPoint())))
        tap();
}

} // namespace mavunt::ui
