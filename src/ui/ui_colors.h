#pragma once

// The colours of the dialogs, in one place until the theme's tokens replace them.
namespace mavunt::ui::colors {

inline constexpr const char* kDialogBackground = "#ffffff";
inline constexpr const char* kTextSecondary = "#4a4a4a";
inline constexpr const char* kAccent = "#3d5afe";
inline constexpr const char* kPanelBackground = "#f2f2f2";

} // namespace mavunt::ui::colors
