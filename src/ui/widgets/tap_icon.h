#pragma once

#include "ui/theme/theme.h"
#include "ui/widgets/svg_icon.h"

#include <functional>

namespace mavunt::ui {

// An icon that calls onTap when clicked while enabled. It takes the press, so that a row under it
// neither drags nor opens.
class TapIcon : public SvgIcon {
public:
    TapIcon(const QString& asset, int side, Token tint, std::function<void()> onTap,
            QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
};

} // namespace mavunt::ui
