#include "ui/transcription/text_line_layout.h"

#include <algorithm>

namespace mavunt::ui {

double layOutLines(QTextLayout& layout, double width, double lineHeight) {
    layout.beginLayout();
    double y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const double height = std::max(line.height(), lineHeight);
        line.setPosition(QPointF(0, y + (height - line.height()) / 2));
        y += height;
    }
    layout.endLayout();
    return y;
}

} // namespace mavunt::ui
