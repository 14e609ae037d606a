#pragma once

// Reading the program's window from its pictures: colours, stretches of matching pixels, and the
// buttons, boxes and cards found by them.
#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <functional>
#include <optional>

// Each test program has its own copy; unused helpers cost nothing.
namespace {

// The sign-in screen's ink and the terms sheet's fill.
constexpr QRgb kInk = 0xFF1B1B1D;
constexpr QRgb kSheetFill = 0xFFF8F8F8;
// The sample photo: a face-like disc on a purple background.
constexpr QRgb kPhotoBackground = 0xFF8668FF;
constexpr QRgb kPhotoFace = 0xFFFFD8B0;

inline bool near(QRgb pixel, QRgb colour, int tolerance = 8) {
    return std::abs(qRed(pixel) - qRed(colour)) <= tolerance &&
           std::abs(qGreen(pixel) - qGreen(colour)) <= tolerance &&
           std::abs(qBlue(pixel) - qBlue(colour)) <= tolerance;
}
inline bool isWhite(QRgb pixel) {
    return qRed(pixel) >= 250 && qGreen(pixel) >= 250 && qBlue(pixel) >= 250;
}
inline bool isDark(QRgb pixel) {
    return qRed(pixel) < 0x40 && qGreen(pixel) < 0x40 && qBlue(pixel) < 0x40;
}
// The primary purple of buttons, links and the default pictures, light or strong.
inline bool isPurple(QRgb pixel) {
    return qBlue(pixel) > 180 && qBlue(pixel) - qGreen(pixel) > 40 && qBlue(pixel) > qRed(pixel);
}
// The system blue of action-sheet entries.
inline bool isSheetBlue(QRgb pixel) {
    return qBlue(pixel) > 180 && qBlue(pixel) - qRed(pixel) > 100 && qGreen(pixel) > 80;
}

// A stretch of rows (or columns) that match, both ends included.
struct Run {
    int from = 0;
    int to = 0;
    int mid() const { return (from + to) / 2; }
    int length() const { return to - from + 1; }
};

// The stretches of rows between yFrom and yTo (top down) where some pixel in [xFrom, xTo] matches.
inline QList<Run> rowRuns(const QImage& image, int xFrom, int xTo, int yFrom, int yTo,
                          const std::function<bool(QRgb)>& matches) {
    QList<Run> runs;
    xFrom = std::max(0, xFrom);
    xTo = std::min(image.width() - 1, xTo);
    yFrom = std::max(0, yFrom);
    yTo = std::min(image.height() - 1, yTo);
    for (int y = yFrom; y <= yTo; ++y) {
        bool hit = false;
        for (int x = xFrom; x <= xTo && !hit; ++x)
            hit = matches(image.pixel(x, y));
        if (!hit)
            continue;
        if (!runs.isEmpty() && runs.back().to == y - 1)
            runs.back().to = y;
        else
            runs.append(Run{y, y});
    }
    return runs;
}

// The stretches of one row between xFrom and xTo where the pixel matches.
inline QList<Run> columnRuns(const QImage& image, int y, int xFrom, int xTo,
                             const std::function<bool(QRgb)>& matches) {
    QList<Run> runs;
    if (y < 0 || y >= image.height())
        return runs;
    xFrom = std::max(0, xFrom);
    xTo = std::min(image.width() - 1, xTo);
    for (int x = xFrom; x <= xTo; ++x) {
        if (!matches(image.pixel(x, y)))
            continue;
        if (!runs.isEmpty() && runs.back().to == x - 1)
            runs.back().to = x;
        else
            runs.append(Run{x, x});
    }
    return runs;
}

inline int countMatching(const QImage& image, const QRect& area,
                         const std::function<bool(QRgb)>& matches) {
    int count = 0;
    const QRect bounded = area.intersected(image.rect());
    for (int y = bounded.top(); y <= bounded.bottom(); ++y) {
        for (int x = bounded.left(); x <= bounded.right(); ++x)
            count += matches(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

// The bounds of the matching pixels in the area; none when there are none.
inline std::optional<QRect> boundsOf(const QImage& image, const QRect& area,
                                     const std::function<bool(QRgb)>& matches) {
    QRect bounds;
    const QRect bounded = area.intersected(image.rect());
    for (int y = bounded.top(); y <= bounded.bottom(); ++y) {
        for (int x = bounded.left(); x <= bounded.right(); ++x) {
            if (matches(image.pixel(x, y)))
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds.isNull() ? std::nullopt : std::optional<QRect>(bounds);
}

inline bool isFace(QRgb pixel) {
    return near(pixel, kPhotoFace, 24);
}

// The profile page's save text: purple in the right half of the top bar.
inline std::optional<QRect> saveText(const QImage& image) {
    if (!isWhite(image.pixel(4, 4)))
        return std::nullopt;
    return boundsOf(image, QRect(image.width() / 2, 0, image.width() / 2, 52), isPurple);
}

// The profile page's cover: the first tall purple stretch down the middle of the window.
inline std::optional<Run> coverOf(const QImage& image) {
    const int x = image.width() / 2;
    for (const Run& run : rowRuns(image, x, x, 0, image.height() / 2, isPurple)) {
        if (run.length() >= 80)
            return run;
    }
    return std::nullopt;
}

// The big dark button at the foot of a page: its rectangle, found from the bottom up.
inline std::optional<QRect> footButton(const QImage& image) {
    const int x = image.width() / 2;
    int y = image.height() - 1;
    while (y > image.height() / 2 && !isDark(image.pixel(x, y)))
        --y;
    if (y <= image.height() / 2)
        return std::nullopt;
    const int bottom = y;
    // Above the rounded corners and below the label.
    y = bottom - 12;
    const QList<Run> across = columnRuns(image, y, 0, image.width() - 1, isDark);
    for (const Run& run : across) {
        if (run.from > x || run.to < x)
            continue;
        int top = y;
        while (top > 0 && isDark(image.pixel(run.from + 2, top - 1)))
            --top;
        return QRect(QPoint(run.from, top), QPoint(run.to, bottom));
    }
    return std::nullopt;
}

// Boxes (text fields, small buttons) of a column of content whose right edge is x, between yFrom
// and yTo, top down, as stretches of rows. A box has an edge line down that column and a border
// or fill line across its top, which no letter has.
inline QList<Run> boxesEndingAt(const QImage& image, int x, int yFrom, int yTo) {
    const auto notWhite = [](QRgb pixel) { return !isWhite(pixel); };
    QList<Run> boxes;
    for (const Run& run : rowRuns(image, x - 2, x, yFrom, yTo, notWhite)) {
        if (run.length() < 24)
            continue;
        // The edge line starts below the rounded corner.
        bool topLine = false;
        for (int y = run.from - 16; y <= run.from + 3 && !topLine; ++y) {
            const QList<Run> across = columnRuns(image, y, x - 30, x - 10, notWhite);
            topLine = across.size() == 1 && across.front().length() == 21;
        }
        if (topLine)
            boxes.append(run);
    }
    return boxes;
}

// The photo a newcomer picks: what a camera would give, as a file.
inline QByteArray samplePhoto() {
    QImage image(480, 480, QImage::Format_RGB32);
    image.fill(kPhotoBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(kPhotoFace));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(240, 240), 150, 170);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The dark theme's page and the light dialogs over it.
inline bool isBlack(QRgb pixel) {
    return qRed(pixel) < 8 && qGreen(pixel) < 8 && qBlue(pixel) < 8;
}

// The settings page in the light theme: its first card holding a switch, found down a column of
// the right pane clear of the rows' texts. A card's top and bottom border are thin stretches of
// that column; the switch is the one long stretch across the card's middle row.
struct SettingsLayout {
    QRect themeSwitch;
    // The card after the theme's: the account card, the ID its first row.
    Run accountCard;
};

inline std::optional<SettingsLayout> settingsLayout(const QImage& image) {
    if (!isWhite(image.pixel(image.width() * 3 / 4, image.height() / 2)))
        return std::nullopt;
    const int x = image.width() * 78 / 100;
    const auto notWhite = [](QRgb pixel) { return !isWhite(pixel); };
    QList<Run> borders;
    for (const Run& run : rowRuns(image, x, x, 60, image.height() - 1, notWhite)) {
        if (run.length() <= 3)
            borders.append(run);
    }
    for (qsizetype i = 0; i + 3 < borders.size(); ++i) {
        const Run card{borders[i].from, borders[i + 1].to};
        if (card.length() < 40)
            continue;
        for (const Run& across :
             columnRuns(image, card.mid(), image.width() * 6 / 10, image.width() - 16, notWhite)) {
            if (across.length() < 30 || across.length() > 80)
                continue;
            // The account card: the next pair of borders as tall as two rows.
            for (qsizetype j = i + 2; j + 1 < borders.size(); ++j) {
                const Run account{borders[j].from, borders[j + 1].to};
                if (account.length() >= 80)
                    return SettingsLayout{QRect(QPoint(across.from, card.mid() - 8),
                                                QPoint(across.to, card.mid() + 8)),
                                          account};
            }
        }
    }
    return std::nullopt;
}

// The light dialog card in the middle of a dark page, and its last button: the bottom-most long
// dark stretch down the column at `share` of the card's width.
inline std::optional<QPoint> dialogButtonAt(const QImage& image, int share) {
    const QRect middle(image.width() / 4, image.height() / 8, image.width() * 3 / 4,
                       image.height() * 3 / 4);
    const std::optional<QRect> card = boundsOf(image, middle, isWhite);
    // A card is mostly white; the light texts of a dark page are not.
    if (!card || card->width() < 200 || card->height() < 100 ||
        countMatching(image, *card, isWhite) * 2 < card->width() * card->height())
        return std::nullopt;
    const int x = card->left() + card->width() * share / 100;
    // The button's light label cuts its stretch; the pieces are joined again.
    QList<Run> down;
    for (const Run& run : rowRuns(image, x, x, card->top(), card->bottom(), isDark)) {
        if (!down.isEmpty() && run.from - down.back().to <= 8)
            down.back().to = run.to;
        else
            down.append(run);
    }
    if (down.isEmpty() || down.back().length() < 30)
        return std::nullopt;
    return QPoint(x, down.back().mid());
}

// The widest stretch of purple in a row of the area that is wider than minWidth: a filled
// purple button (an icon beside it is narrower); its centre.
inline std::optional<QPoint> widePurpleButton(const QImage& image, const QRect& area,
                                              int minWidth) {
    std::optional<QPoint> best;
    int widest = minWidth;
    for (int y = std::max(0, area.top()); y <= std::min(image.height() - 1, area.bottom()); ++y) {
        for (const Run& run : columnRuns(image, y, area.left(), area.right(), isPurple)) {
            if (run.length() > widest) {
                widest = run.length();
                best = QPoint(run.mid(), y);
            }
        }
    }
    return best;
}

// The create button: the purple disc floating at the foot of the meeting list.
inline std::optional<QRect> createButton(const QImage& image) {
    return boundsOf(image, QRect(80, image.height() - 120, 270, 120), isPurple);
}

} // namespace
