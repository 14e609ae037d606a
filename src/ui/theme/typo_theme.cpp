/*
 * Builds the program's text styles from one table and derives variants, fonts and blends from
 * them. Each macro pass over MAVUNT_TYPO_STYLES generates the code for all styles, so a new row
 * reaches creation, interpolation and lookup together. Styles are plain values: deriving one
 * leaves its source unchanged.
 */
#include "ui/theme/typo_theme.h"

#include "ui/theme/fonts.h"

#include <QStringList>

#include <cmath>

namespace mavunt::ui {

// Out-of-range weights are pulled to the nearest end, 1000 to 900 and 0 to 100; values between,
// such as 650, pass unchanged. The cast relies on QFont::Weight using the CSS scale.
QFont::Weight qtWeight(int cssWeight) {
    return QFont::Weight(std::clamp(cssWeight, 100, 900));
}

TypoStyle TypoStyle::withColor(QColor c) const {
    TypoStyle s = *this;
    s.color = std::move(c);
    return s;
}

TypoStyle TypoStyle::withWeight(int w) const {
    TypoStyle s = *this;
    s.weight = w;
    return s;
}

// Passing no value returns the style to the font's own line height.
TypoStyle TypoStyle::withLineHeight(std::optional<double> h) const {
    TypoStyle s = *this;
    s.lineHeight = h;
    return s;
}

TypoStyle TypoStyle::withItalic(bool on) const {
    TypoStyle s = *this;
    s.italic = on;
    return s;
}

// Colour and line height have no place in a QFont, so whoever paints or lays out text must apply
// them separately. Pixel sizes are whole numbers: 17.5 becomes 18.
QFont TypoStyle::font() const {
    QFont f(family);
    f.setPixelSize(int(std::lround(size)));
    f.setWeight(qtWeight(weight));
    f.setItalic(italic);
    return f;
}

TypoTheme TypoTheme::fromTokens(const AppTokens& tokens) {
    TypoTheme theme;
    const QString family = appFontFamily();
// A table height of 0, as for input, becomes an empty optional rather than a line height of zero.
#define MAVUNT_TYPO_MAKE(name, sz, wt, height)                                                     \
    theme.name.family = family;                                                                    \
    theme.name.size = sz;                                                                          \
    theme.name.weight = wt;                                                                        \
    theme.name.lineHeight =                                                                        \
        (height) > 0 ? std::optional<double>(height) : std::optional<double>();                    \
    theme.name.color = tokens.textPrimary;
    MAVUNT_TYPO_STYLES(MAVUNT_TYPO_MAKE)
#undef MAVUNT_TYPO_MAKE
    return theme;
}

namespace {

// Size, weight and colour move steadily, while family and italic switch at t = 0.5. From size 16,
// weight 400 to size 19, weight 600, t = 0.25 gives 16.75 and 450. The numbers computed here are
// not clamped, so a t outside 0..1 overshoots.
TypoStyle lerpStyle(const TypoStyle& a, const TypoStyle& b, double t) {
    TypoStyle out = t < 0.5 ? a : b;
    out.size = a.size + (b.size - a.size) * t;
    out.weight = int(std::lround(a.weight + (b.weight - a.weight) * t));
    // If either side lacks a line height there is nothing to interpolate, and the value of the
    // side chosen above stands.
    if (a.lineHeight && b.lineHeight)
        out.lineHeight = *a.lineHeight + (*b.lineHeight - *a.lineHeight) * t;
    out.color = lerpColor(a.color, b.color, t);
    return out;
}

} // namespace

TypoTheme TypoTheme::lerp(const TypoTheme* other, double t) const {
    if (!other)
        return *this;
    TypoTheme out;
#define MAVUNT_TYPO_LERP(name, sz, wt, height) out.name = lerpStyle(name, other->name, t);
    MAVUNT_TYPO_STYLES(MAVUNT_TYPO_LERP)
#undef MAVUNT_TYPO_LERP
    return out;
}

// Expands to a chain of exact, case-sensitive comparisons: "body1" returns a copy of that style,
// "Body1" returns nothing.
std::optional<TypoStyle> TypoTheme::byName(const QString& name) const {
#define MAVUNT_TYPO_BY_NAME(style, sz, wt, height)                                                 \
    if (name == QLatin1String(#style))                                                             \
        return style;
    MAVUNT_TYPO_STYLES(MAVUNT_TYPO_BY_NAME)
#undef MAVUNT_TYPO_BY_NAME
    return std::nullopt;
}

// Built on the first call and shared afterwards, in table order; each entry is a name byName()
// accepts.
const QStringList& TypoTheme::names() {
    static const QStringList list = {
#define MAVUNT_TYPO_NAME(name, sz, wt, height) QStringLiteral(#name),
        MAVUNT_TYPO_STYLES(MAVUNT_TYPO_NAME)
#undef MAVUNT_TYPO_NAME
    };
    return list;
}

} // namespace mavunt::ui
