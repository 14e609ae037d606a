#pragma once

#include "ui/theme/theme.h"
#include "ui/widgets/svg_icon.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace mavunt::ui {

class CustomAppBar;

// What the settings pages share: their frame, plain labels, the rounded card and a tappable icon.

// Plain text (never read as rich text) in a text role.
QLabel* plainLabel(const QString& text, Typo typo, Token tone, QWidget* parent);

// A page's frame: its object name, the background, and a column without spacing whose first item
// is the app bar with the title; bottomMargin is kept free below the column.
struct PageFrame {
    QVBoxLayout* column = nullptr;
    CustomAppBar* appBar = nullptr;
};
PageFrame buildPageFrame(QWidget* page, const QString& objectName, const QString& title,
                         int bottomMargin = 0);

// A box with a rounded border in the theme's border colour, filled with a colour of the theme
// (none: the parent shows through).
class RoundedCard : public QWidget {
public:
    explicit RoundedCard(std::optional<Token> fill, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Token> m_fill;
};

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
