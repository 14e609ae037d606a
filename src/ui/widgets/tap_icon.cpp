/*
 * Makes a tinted square SVG icon clickable: accepting the press keeps it from the parent widget,
 * and a release within the icon's bounds runs the callback.
 */
#include "ui/widgets/tap_icon.h"

#include <QMouseEvent>

namespace mavunt::ui {

TapIcon::TapIcon(const QString& asset, int side, Token tint, std::function<void()> onTap,
                 QWidget* parent)
    : SvgIcon(asset, QSize(side, side), parent), m_onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
    setTint(tint);
}

void TapIcon::mousePressEvent(QMouseEvent* event) {
    event->accept();
}

void TapIcon::mouseReleaseEvent(QMouseEvent* event) {
    if (isEnabled() && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

} // namespace mavunt::ui
