#include "ui/theme/responsive.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace mavunt::ui {

Responsive::Responsive(const QWidget* context) : m_width(kBaseWidth) {
    // A widget not yet placed in a window measures against the screen, not against itself.
    if (context && context->window() != context)
        m_width = context->window()->width();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        m_width = screen->size().width();
}

double Responsive::scale(double x, double screenWidth) {
    const double factor = screenWidth / kBaseWidth;
    return factor > kMaxFactor ? x * kMaxFactor : x * factor;
}

} // namespace mavunt::ui
