#pragma once

#include "ui/theme/theme.h"
#include "ui/widgets/tap_icon.h"

#include <QWidget>

#include <optional>

class QLabel;
class QVBoxLayout;

namespace mavunt::ui {

class CustomAppBar;

// What the settings pages share: their frame, plain labels and the rounded card (and, from the
// widget kit, the tappable icon).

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

} // namespace mavunt::ui
