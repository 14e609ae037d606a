#pragma once

#include <QString>

namespace mavunt::ui {

// The one family every text style uses: a packaged family that covers Hangul and Latin, so
// Korean and English texts share metrics and weight.
QString appFontFamily();

// Makes sure the family is known to Qt, registering the packaged files when the font
// configuration does not list it. Returns whether the family is available.
bool ensureAppFont();

} // namespace mavunt::ui
