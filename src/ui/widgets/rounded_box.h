#pragma once

#include "ui/theme/theme.h"

#include <QColor>
#include <QWidget>

#include <variant>

namespace mavunt::ui {

// A plain box with rounded corners: a fixed fill (the always-light dialogs and sheet) or a theme
// token read at paint time (toasts).
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    RoundedBox(std::variant<QColor, Token> fill, qreal radius, QWidget* parent = nullptr);
    void setFill(std::variant<QColor, Token> fill);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::variant<QColor, Token> m_fill;
    qreal m_radius;
};

} // namespace mavunt::ui
