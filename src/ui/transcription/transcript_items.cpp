/*
 * Turns the paragraphs of a TranscriptionWidget into items for a positioned list: heights,
 * painting and hit tests. estimateHeight guesses from character counts, while layoutFor builds the
 * exact geometry for an index and width and keeps it. Painting and hit tests read that same
 * layout, so a tap lands on what was painted. Names, texts and match highlights are baked into it
 * and need an invalidate call when they change; playing state, selection and the tint behind the
 * current result are read from the view at each paint.
 */
#include "ui/transcription/transcript_items.h"

#include "ui/theme/theme.h"
#include "ui/transcription/speaker_palette.h"
#include "ui/transcription/text_line_layout.h"
#include "ui/transcription/transcription_widget.h"
#include "ui/widgets/svg_icon.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextCharFormat>

#include <algorithm>
#include <cmath>

namespace mavunt::ui {

namespace {

constexpr int kHeaderTop = 14;
constexpr int kPlainTop = 4;
constexpr int kChipGap = 8;
constexpr int kTextVerticalPadding = 8;
constexpr int kTranslationGap = 2;
constexpr int kBottom = 4;
constexpr int kChipSidePadding = 10;
constexpr int kEditIconSize = 12;
// The test runs before an insert, so 401 layouts can be held; the next miss then drops them all,
// and items still in view are laid out again.
constexpr int kMaxKeptLayouts = 400;
constexpr int kNormalWeight = 500;
constexpr int kMatchWeight = 700;
constexpr double kPlayingOpacity = 0.2;
constexpr double kCurrentMatchOpacity = 0.6;
constexpr double kOtherMatchOpacity = 0.3;
constexpr double kChipFillOpacity = 0.1;
constexpr double kResultItemOpacity = 0.08;

QColor withAlpha(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return colour;
}

} // namespace

// Geometry of one item, measured from the item's own top left corner. width is what the layout was
// built for and decides whether it can be reused; chip and chipText are filled only when header is
// true.
struct TranscriptItems::Layout {
    int width = 0;
    int height = 0;
    bool header = false;
    QString chipText;
    QRectF chip;
    QRectF textBox;
    QPointF textOrigin;
    QTextLayout text;
    bool hasTranslation = false;
    QPointF translationOrigin;
    QTextLayout translation;
};

TranscriptItems::TranscriptItems(const TranscriptionWidget& view) : m_view(view) {}

TranscriptItems::~TranscriptItems() = default;

// Does its work on first use after construction or invalidateStyle; the fonts are mutable so that
// the const estimateHeight can fill them. A line height is the font size times the style's factor,
// 1.3 when it has none: size 14 gives 18.2.
void TranscriptItems::refreshFonts() const {
    if (m_fontsReady)
        return;
    const TypoTheme& typo = typoOf();
    m_textFont = typo.body2.withWeight(kNormalWeight).font();
    m_chipFont = typo.label2.withWeight(600).font();
    m_chipFont.setPixelSize(13);
    m_translationFont = typo.caption2.withItalic(true).font();
    m_textLineHeight = typo.body2.size * typo.body2.lineHeight.value_or(1.3);
    m_translationLineHeight = typo.caption2.size * typo.caption2.lineHeight.value_or(1.3);
    m_averageCharWidth = QFontMetricsF(m_textFont).averageCharWidth();
    m_fontsReady = true;
}

void TranscriptItems::invalidateAll() {
    m_layouts.clear();
}

void TranscriptItems::invalidateStyle() {
    m_layouts.clear();
    m_fontsReady = false;
    m_editIcons.clear();
}

// The item after this one takes its header from this one's speaker, so a change of speaker has to
// drop index + 1 as well.
void TranscriptItems::invalidate(int index) {
    m_layouts.remove(index);
}

int TranscriptItems::itemCount() const {
    return static_cast<int>(m_view.mergedUtterances().size());
}

QVariantMap TranscriptItems::describeItem(int index) const {
    const MergedUtterance& u = m_view.mergedUtterances().at(index);
    return {{QStringLiteral("text"), u.transcript},
            {QStringLiteral("start"), u.startSeconds},
            {QStringLiteral("playing"), m_view.isPlaying(index)}};
}

// A guess by character count. At width 400 the text gets 348; 200 characters of average width 7
// need 1400, so 5 lines. With lines of 20 that makes 48 + 16 + 100 + 4 = 168 with a chip and 124
// without. The real layout may differ, since words wrap whole.
int TranscriptItems::estimateHeight(int index, int width) const {
    refreshFonts();
    const QList<MergedUtterance>& merged = m_view.mergedUtterances();
    const MergedUtterance& u = merged.at(index);
    const bool header = index == 0 || merged.at(index - 1).speaker != u.speaker;
    // The floor of 40 keeps a very narrow list from dividing by zero or by a negative width.
    const double textWidth = std::max(40, width - 2 * (kSideMargin + kTextPadding));
    const double lines =
        std::max(1.0, std::ceil(u.transcript.size() * m_averageCharWidth / textWidth));
    double height = (header ? kHeaderTop + kChipHeight + kChipGap : kPlainTop) +
                    2 * kTextVerticalPadding + lines * m_textLineHeight + kBottom;
    if (!u.translatedText.isEmpty())
        height +=
            kTranslationGap +
            m_translationLineHeight *
                std::max(1.0, std::ceil(u.translatedText.size() * m_averageCharWidth / textWidth));
    return static_cast<int>(std::ceil(height));
}

// Returns the kept layout when the width still fits, otherwise builds one from the top down, with
// y as the running bottom edge. The reference lasts only until the entry is dropped or replaced,
// so use it before asking for another item.
TranscriptItems::Layout& TranscriptItems::layoutFor(int index, int width) {
    const auto found = m_layouts.constFind(index);
    if (found != m_layouts.cend() && found.value()->width == width)
        return *found.value();
    if (m_layouts.size() > kMaxKeptLayouts)
        m_layouts.clear();
    refreshFonts();
    auto layout = std::make_shared<Layout>();
    const QList<MergedUtterance>& merged = m_view.mergedUtterances();
    const MergedUtterance& u = merged.at(index);
    layout->width = width;
    layout->header = index == 0 || merged.at(index - 1).speaker != u.speaker;
    double y = layout->header ? kHeaderTop : kPlainTop;
    if (layout->header) {
        layout->chipText = speakerName(u.speaker, m_view.inputs().speakerTags);
        const double textWidth = QFontMetricsF(m_chipFont).horizontalAdvance(layout->chipText);
        const double maxWidth = width - 2 * kSideMargin;
        // A name 60 wide gives 20 + 60 + 4 + 12 = 96; a longer one is capped at the room between
        // the margins and elided when painted.
        const double chipWidth =
            std::min(maxWidth, kChipSidePadding * 2 + textWidth + 4 + kEditIconSize);
        layout->chip = QRectF(kSideMargin, y, chipWidth, kChipHeight);
        y += kChipHeight + kChipGap;
    }
    const double boxWidth = std::max(40, width - 2 * kSideMargin);
    const double textWidth = boxWidth - 2 * kTextPadding;
    layout->text.setText(u.transcript);
    layout->text.setFont(m_textFont);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->text.setTextOption(option);
    const AppTokens& tokens = tokensOf();
    QList<QTextLayout::FormatRange> formats;
    // Formats go in before the lines are made, because the bolder matches are wider and can move a
    // line break.
    for (const TranscriptionWidget::MatchSpan& span : m_view.matchSpans(index)) {
        QTextLayout::FormatRange range;
        range.start = span.start;
        range.length = span.length;
        range.format.setFontWeight(kMatchWeight);
        range.format.setBackground(span.current
                                       ? withAlpha(tokens.primary, kCurrentMatchOpacity)
                                       : withAlpha(tokens.textPrimary, kOtherMatchOpacity));
        formats.append(range);
    }
    layout->text.setFormats(formats);
    const double textHeight = layOutLines(layout->text, textWidth, m_textLineHeight);
    layout->textBox = QRectF(kSideMargin, y, boxWidth, textHeight + 2 * kTextVerticalPadding);
    layout->textOrigin = QPointF(kSideMargin + kTextPadding, y + kTextVerticalPadding);
    y += layout->textBox.height();
    if (!u.translatedText.isEmpty()) {
        layout->hasTranslation = true;
        y += kTranslationGap;
        layout->translation.setText(u.translatedText);
        layout->translation.setFont(m_translationFont);
        layout->translation.setTextOption(option);
        layout->translationOrigin = QPointF(kSideMargin + kTextPadding, y);
        y += layOutLines(layout->translation, textWidth, m_translationLineHeight);
    }
    y += kBottom;
    layout->height = static_cast<int>(std::ceil(y));
    m_layouts.insert(index, layout);
    return *layout;
}

int TranscriptItems::layoutHeight(int index, int width) {
    return layoutFor(index, width).height;
}

bool TranscriptItems::hitsChip(int index, int width, const QPoint& inItem) {
    const Layout& layout = layoutFor(index, width);
    return layout.header && layout.chip.contains(inItem);
}

// With clampToText a point above the text gives 0 and one below it gives the text's length;
// without it a point outside the box gives -1, though the padding inside the box still counts as
// text.
int TranscriptItems::textPositionAt(int index, int width, const QPoint& inItem, bool clampToText) {
    Layout& layout = layoutFor(index, width);
    const QPointF local = QPointF(inItem) - layout.textOrigin;
    if (!clampToText && !layout.textBox.contains(inItem))
        return -1;
    const int count = layout.text.lineCount();
    if (count == 0)
        return 0;
    if (local.y() < 0)
        return 0;
    for (int i = 0; i < count; ++i) {
        const QTextLine line = layout.text.lineAt(i);
        // Only the bottom edge is tested, so a gap between two lines belongs to the lower one; the
        // last line takes whatever is left.
        if (local.y() < line.rect().bottom() || i == count - 1) {
            if (local.y() > line.rect().bottom())
                return static_cast<int>(m_view.mergedUtterances().at(index).transcript.size());
            return line.xToCursor(local.x());
        }
    }
    return 0;
}

// Paints from back to front: result tint, chip, playing fill, text, translation. The painter comes
// back moved to the item's corner and with another pen and brush, so a caller that paints several
// items has to restore it between them.
void TranscriptItems::paintItem(QPainter& painter, int index, const QRect& rect) {
    Layout& layout = layoutFor(index, rect.width());
    const AppTokens& tokens = tokensOf();
    const MergedUtterance& u = m_view.mergedUtterances().at(index);
    painter.translate(rect.topLeft());

    const int current = m_view.currentSearchIndex();
    const auto& results = m_view.searchResults();
    if (!m_view.matchSpans(index).isEmpty() && current >= 0 && current < results.size() &&
        results.at(current).utteranceIndex == index)
        painter.fillRect(QRect(0, 0, rect.width(), layout.height),
                         withAlpha(tokens.primary, kResultItemOpacity));

    if (layout.header) {
        const QColor colour = speakerColor(u.speaker, tokens.primary);
        const double radius = layout.chip.height() / 2;
        painter.setPen(QPen(colour, 1));
        painter.setBrush(withAlpha(colour, kChipFillOpacity));
        painter.drawRoundedRect(layout.chip.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
        painter.setFont(m_chipFont);
        const QRectF textRect =
            layout.chip.adjusted(kChipSidePadding, 0, -(kChipSidePadding + 4 + kEditIconSize), 0);
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetricsF(m_chipFont)
                             .elidedText(layout.chipText, Qt::ElideRight, textRect.width()));
        // operator[] adds a null pixmap for a new colour, which is then rendered once and reused
        // until the style changes.
        QPixmap& icon = m_editIcons[colour.rgba()];
        if (icon.isNull())
            icon = renderSvgIcon(QStringLiteral("assets/icons/icon-edit-12.svg"),
                                 QSize(kEditIconSize, kEditIconSize), colour,
                                 painter.device()->devicePixelRatioF());
        painter.drawPixmap(QPointF(layout.chip.right() - kChipSidePadding - kEditIconSize,
                                   layout.chip.center().y() - kEditIconSize / 2.0),
                           icon);
    }

    const bool playing = m_view.isPlaying(index);
    if (playing) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(tokens.primary, kPlayingOpacity));
        painter.drawRoundedRect(layout.textBox, 8, 8);
    }
    painter.setPen(playing ? tokens.textPrimary : tokens.textSecondary);
    painter.setBrush(Qt::NoBrush);
    QList<QTextLayout::FormatRange> selections;
    // The range is half open and selects nothing when from equals to. It is handed to draw() and
    // not stored in the layout, so a moving selection needs no new layout.
    const auto [from, to] = m_view.selectionIn(index);
    if (to > from) {
        QTextLayout::FormatRange selection;
        selection.start = from;
        selection.length = to - from;
        selection.format.setBackground(m_view.palette().highlight());
        selection.format.setForeground(m_view.palette().highlightedText());
        selections.append(selection);
    }
    layout.text.draw(&painter, layout.textOrigin, selections);

    if (layout.hasTranslation) {
        painter.setPen(tokens.textTertiary);
        layout.translation.draw(&painter, layout.translationOrigin);
    }
}

} // namespace mavunt::ui
