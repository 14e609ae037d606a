#pragma once

#include <QColor>
#include <QString>

#include <optional>

namespace mavunt::ui {

// The named colour tokens, in their fixed order: name, light value, dark value. Every screen
// takes its colours from here; the list drives the struct, the style sheet and interpolation.
#define MAVUNT_APP_TOKENS(X)                                                                       \
    X(background, argb(0xFFFFFFFF), argb(0xFF000000))                                              \
    X(surface, argb(0xFFFDFDFE), argb(0xFF1B1B1D))                                                 \
    X(surfaceMuted, argb(0xFFF0F0F3), argb(0xFF2F3033))                                            \
    X(overlay, argb(0xCCFFFFFF), argb(0x99000000))                                                 \
    X(dangerFill, argb(0xFFE13F42), argb(0xFFBA0A0D))                                              \
    X(brandFill, argb(0xFF8668FF), argb(0xFF8668FF))                                               \
    X(border, argb(0xFFE2E2E5), argb(0x33FFFFFF))                                                  \
    X(borderStrong, argb(0xFFC6C6C9), argb(0x66FFFFFF))                                            \
    X(borderFocused, argb(0xFF2F3033), argb(0xCCFFFFFF))                                           \
    X(textPrimary, argb(0xFF000000), argb(0xFFFFFFFF))                                             \
    X(textSecondary, argb(0xFF2F3033), argb(0xCCFFFFFF))                                           \
    X(textTertiary, argb(0xFF4D4E61), argb(0x99FFFFFF))                                            \
    X(textDisabled, argb(0xFF909093), argb(0x66FFFFFF))                                            \
    X(textInverse, argb(0xFFFFFFFF), argb(0xFF000000))                                             \
    X(textInverseDisabled, argb(0x66FFFFFF), argb(0xFF909093))                                     \
    X(textBrand, argb(0xFF8668FF), argb(0xFF9E86FF))                                               \
    X(textBrandLight, argb(0xFF9E86FF), argb(0xFFB4A4FF))                                          \
    X(textDanger, argb(0xFFFF787A), argb(0xFFBA0A0D))                                              \
    X(textOnColor, argb(0xFFFFFFFF), argb(0xFFFFFFFF))                                             \
    X(textOnInverse, argb(0xFFFFFFFF), argb(0xFF000000))                                           \
    X(textOnColorSecondary, argb(0xCCFFFFFF), argb(0x66FFFFFF))                                    \
    X(textOnBrand, argb(0xFFFFFFFF), argb(0xFFFFFFFF))                                             \
    X(textFaint, blackAlpha(0.01), argb(0x33FFFFFF))                                               \
    X(buttonFill, argb(0xFF000000), argb(0xFFFFFFFF))                                              \
    X(buttonFillDisabled, argb(0xFFC6C6C9), argb(0xFF2F3033))                                      \
    X(danger, argb(0xFFE13F42), argb(0xFFE13F42))                                                  \
    X(primary, argb(0xFF8668FF), argb(0xFF8668FF))                                                 \
    X(primaryContainer, argb(0xFFCCBEFF), argb(0xFF433480))                                        \
    X(iconPrimary, argb(0xFF1B1B1D), argb(0xFFFFFFFF))                                             \
    X(iconSecondary, argb(0xFF4D4E61), argb(0x99FFFFFF))                                           \
    X(iconBrand, argb(0xFF8668FF), argb(0xFF8668FF))                                               \
    X(onPrimary, argb(0xFFFFFFFF), argb(0xFFFFFFFF))                                               \
    X(subtleFill, blackAlpha(0.04), argb(0x33FFFFFF))

// One colour token set. Value type: the two sets are constants, a lerp makes a new one.
struct AppTokens {
#define MAVUNT_TOKEN_MEMBER(name, light, dark) QColor name;
    MAVUNT_APP_TOKENS(MAVUNT_TOKEN_MEMBER)
#undef MAVUNT_TOKEN_MEMBER

    static const AppTokens& light();
    static const AppTokens& dark();

    // Every token interpolated channel by channel; without another set, this one unchanged.
    AppTokens lerp(const AppTokens* other, double t) const;

    // The token of that name; none for an unknown name.
    std::optional<QColor> byName(const QString& name) const;
    // The token names in their fixed order.
    static const QStringList& names();

    bool operator==(const AppTokens&) const = default;
};

// Colours the design fixes regardless of the theme: the always-light dialogs and sheet, the pane
// dividers, the button borders and the start-up screens. Kept beside the tokens so no screen
// spells a colour itself.
namespace fixed {
// QColor::fromRgba is not constexpr; this is, so the colours are built by the compiler.
constexpr QColor argb(QRgb value) {
    return QColor(qRed(value), qGreen(value), qBlue(value), qAlpha(value));
}

inline constexpr QColor kDialogTitle = argb(0xFF1B1B1D);
inline constexpr QColor kDialogBody = argb(0xFF4E4B51);
inline constexpr QColor kDialogBackground = argb(0xFFFFFFFF);
inline constexpr QColor kWhite = argb(0xFFFFFFFF);
inline constexpr QColor kBlack = argb(0xFF000000);
inline constexpr QColor kInk = argb(0xFF1B1B1D);
inline constexpr QColor kInactiveFill = argb(0xFFC6C6C9);
inline constexpr QColor kInactiveText = argb(0xFFB4B1B7);
inline constexpr QColor kPaneDivider = argb(0xFFE0E0E0);
inline constexpr QColor kAvatarBorder = argb(0xFF909093);
inline constexpr QColor kSheetFill = argb(0xFFF8F8F8);
inline constexpr QColor kSheetTitle = argb(0xFF909093);
inline constexpr QColor kSheetDivider = argb(0xFFE2E2E5);
inline constexpr QColor kSystemBlue = argb(0xFF007AFF);
// The dimmed layer behind dialogs and sheets.
inline constexpr QColor kScrim = argb(0x8A000000);
// The start-up screens (system status, user loading): accent text and buttons, the spinner, the
// secondary text and the notice box behind it.
inline constexpr QColor kStartupAccent = argb(0xFF7743F1);
inline constexpr QColor kStartupProgress = argb(0xFF5B0FE3);
inline constexpr QColor kStartupMuted = argb(0xFF7A7A7E);
inline constexpr QColor kStartupBox = argb(0xFFF4F4F6);
// The live-caption pill over the recording: always dark, a little lighter and more opaque in the
// dark theme so it stands off the background; its text and its status dot (no state yet,
// captions on, connecting, paused).
inline constexpr QColor kLivePillLight = argb(0xE11F2124);
inline constexpr QColor kLivePillDark = argb(0xEB2B2D31);
inline constexpr QColor kLiveText = argb(0xFFF5F6F7);
inline constexpr QColor kLiveIdle = argb(0xFF9E9E9E);
inline constexpr QColor kLiveOn = argb(0xFF2EB86E);
inline constexpr QColor kLiveConnecting = argb(0xFFF5A623);
inline constexpr QColor kLivePaused = argb(0xFFE5484D);
// The picture screens (the crop screen and the full-size viewer) show the picture on black: the
// dimmed area outside the crop frame, the frame's line, the back button and the viewer's backdrop.
inline constexpr QColor kCropMask = argb(0x99000000);
inline constexpr QColor kCropFrame = argb(0xC8FFFFFF);
inline constexpr QColor kCropButton = argb(0xFF2F3033);
inline constexpr QColor kViewerBackdrop = argb(0xE6000000);
// The wash of a cover without a picture, from the light brand colour to the brand colour.
inline constexpr QColor kCoverWashFrom = argb(0xFFCCBEFF);
inline constexpr QColor kCoverWashTo = argb(0xFF8668FF);
} // namespace fixed

// Linear interpolation of two colours, channel by channel including alpha.
QColor lerpColor(const QColor& a, const QColor& b, double t);

} // namespace mavunt::ui
