#pragma once

#include <QTextLayout>

namespace mavunt::ui {

// Lines placed one under the other at the style's line height, each centred in it when the font's
// own line is shorter; returns the height used.
double layOutLines(QTextLayout& layout, double width, double lineHeight);

} // namespace mavunt::ui
