/*
 * Expands the token list MAVUNT_APP_TOKENS once per job: filling the light and the dark set,
 * blending two sets, finding a colour by its name and listing the names. Because each expansion
 * walks the same list, a token added there reaches all of them, in the same order.
 */
#include "ui/theme/app_tokens.h"

#include <QStringList>

namespace mavunt::ui {

namespace {

// Keeps the alpha byte, which QColor's own QRgb constructor drops: 0x33FFFFFF becomes white with
// alpha 51 of 255, or 0.2.
QColor argb(quint32 value) {
    return QColor::fromRgba(value);
}

QColor blackAlpha(double alpha) {
    return QColor::fromRgbF(0, 0, 0, float(alpha));
}

AppTokens makeLight() {
    AppTokens t;
#define MAVUNT_TOKEN_LIGHT(name, light, dark) t.name = light;
    MAVUNT_APP_TOKENS(MAVUNT_TOKEN_LIGHT)
#undef MAVUNT_TOKEN_LIGHT
    return t;
}

AppTokens makeDark() {
    AppTokens t;
#define MAVUNT_TOKEN_DARK(name, light, dark) t.name = dark;
    MAVUNT_APP_TOKENS(MAVUNT_TOKEN_DARK)
#undef MAVUNT_TOKEN_DARK
    return t;
}

} // namespace

// t is not clamped: 0 gives a, 1 gives b, and 0.5 between channel values 0.2 and 0.6 gives 0.4.
QColor lerpColor(const QColor& a, const QColor& b, double t) {
    const auto mix = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                            mix(a.blueF(), b.blueF()), mix(a.alphaF(), b.alphaF()));
}

const AppTokens& AppTokens::light() {
    static const AppTokens tokens = makeLight();
    return tokens;
}

const AppTokens& AppTokens::dark() {
    static const AppTokens tokens = makeDark();
    return tokens;
}

AppTokens AppTokens::lerp(const AppTokens* other, double t) const {
    if (!other)
        return *this;
    AppTokens out;
#define MAVUNT_TOKEN_LERP(name, light, dark) out.name = lerpColor(name, other->name, t);
    MAVUNT_APP_TOKENS(MAVUNT_TOKEN_LERP)
#undef MAVUNT_TOKEN_LERP
    return out;
}

std::optional<QColor> AppTokens::byName(const QString& name) const {
// The macro parameter is called token because a parameter called name would also replace the
// function's argument in the comparison.
#define MAVUNT_TOKEN_BY_NAME(token, light, dark)                                                   \
    if (name == QLatin1String(#token))                                                             \
        return token;
    MAVUNT_APP_TOKENS(MAVUNT_TOKEN_BY_NAME)
#undef MAVUNT_TOKEN_BY_NAME
    return std::nullopt;
}

const QStringList& AppTokens::names() {
    static const QStringList list = {
#define MAVUNT_TOKEN_NAME(name, light, dark) QStringLiteral(#name),
        MAVUNT_APP_TOKENS(MAVUNT_TOKEN_NAME)
#undef MAVUNT_TOKEN_NAME
    };
    return list;
}

} // namespace mavunt::ui
