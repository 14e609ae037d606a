#pragma once

#include "ui/theme/app_tokens.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

namespace mavunt::ui {

// The fifteen text styles in their fixed order: name, size, weight, line height (0: the font's
// own).
#define MAVUNT_TYPO_STYLES(X)                                                                      \
    X(headline1, 30, 700, 1.3)                                                                     \
    X(headline2, 26, 700, 1.3)                                                                     \
    X(headline3, 22, 700, 1.3)                                                                     \
    X(title1, 19, 600, 1.3)                                                                        \
    X(title2, 16, 600, 1.3)                                                                        \
    X(body1, 16, 400, 1.3)                                                                         \
    X(body2, 15, 400, 1.3)                                                                         \
    X(bodyLarge, 17, 400, 1.3)                                                                     \
    X(label1, 14, 600, 1.3)                                                                        \
    X(button, 17, 600, 1.3)                                                                        \
    X(label2, 14, 500, 1.3)                                                                        \
    X(buttonSmall, 16, 600, 1.3)                                                                   \
    X(caption1, 13, 700, 1.3)                                                                      \
    X(caption2, 13, 400, 1.3)                                                                      \
    X(input, 16, 500, 0)

// One text style. Screens derive copies with another colour, weight or line height.
struct TypoStyle {
    QString family;
    double size = 14;
    int weight = 400;
    std::optional<double> lineHeight; // a multiple of the size; none: the font's own
    QColor color;
    bool italic = false;

    TypoStyle withColor(QColor c) const;
    TypoStyle withWeight(int w) const;
    TypoStyle withLineHeight(std::optional<double> h) const;
    TypoStyle withItalic(bool on) const;
    // The font for painting and for widgets; sizes are logical pixels.
    QFont font() const;

    bool operator==(const TypoStyle&) const = default;
};

struct TypoTheme {
#define MAVUNT_TYPO_MEMBER(name, size, weight, height) TypoStyle name;
    MAVUNT_TYPO_STYLES(MAVUNT_TYPO_MEMBER)
#undef MAVUNT_TYPO_MEMBER

    // The styles of the table, coloured with the textPrimary of the given tokens.
    static TypoTheme fromTokens(const AppTokens& tokens);
    // Sizes, weights and colours interpolated; without another theme, this one unchanged.
    TypoTheme lerp(const TypoTheme* other, double t) const;

    std::optional<TypoStyle> byName(const QString& name) const;
    static const QStringList& names();

    bool operator==(const TypoTheme&) const = default;
};

// Qt's weight for a CSS-style weight (100..900).
QFont::Weight qtWeight(int cssWeight);

} // namespace mavunt::ui
