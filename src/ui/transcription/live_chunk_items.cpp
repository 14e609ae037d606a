/*
 * Supplies, measures and paints the rows of the live transcription list. Final and interim chunks
 * sit in two sorted collections; a display index runs through the finals and then the interims,
 * and a list index is one higher because the head is item 0. Text layouts are built on demand and
 * cached by chunk id, serving both measuring and painting. A change that affects a chunk's look
 * must therefore drop its layout before the list is told. Fonts are prepared on first use and
 * again after invalidateStyle().
 */
#include "ui/transcription/live_chunk_items.h"

#include "state/audio_player/transcript_tools.h"
#include "state/live_transcription/live_panel_rules.h"
#include "ui/theme/theme.h"
#include "ui/transcription/speaker_palette.h"
#include "ui/transcription/text_line_layout.h"
#include "ui/widgets/loading_widget.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace mavunt::ui {

namespace {

constexpr int kLabelHeight = 24;
constexpr int kLabelGap = 6;
constexpr int kLabelPadding = 10;
constexpr int kItemBottom = 12;
constexpr int kTranslationGap = 8;
constexpr int kTranslationIndent = 12;
constexpr int kTranslationNameHeight = 20;
constexpr double kLineHeightFactor = 1.5;

// A negative index means the key has no palette entry, and the speaker is shown in grey.
QColor paletteColor(const QString& key) {
    const int entry = state::live::speakerPaletteIndex(key);
    return entry < 0 ? kSpeakerGrey : speakerColor(entry, tokensOf().primary);
}

} // namespace

// One chunk measured for one width. The vertical positions count from the item's top, so scrolling
// leaves them valid; height includes the gap below the item.
struct LiveChunkItems::Layout {
    int width = 0;
    int height = 0;
    bool label = false;
    QString labelText;
    QColor labelColor;
    double labelWidth = 0;
    QTextLayout text;
    double textTop = 0;
    bool translation = false;
    QString translationName;
    double translationTop = 0;
    double translationHeight = 0;
    QTextLayout translationText;
};

LiveChunkItems::LiveChunkItems() = default;
LiveChunkItems::~LiveChunkItems() = default;

// Const with mutable fields because estimateHeight() is const and needs the font metrics too. The
// results stay until invalidateStyle() clears the flag.
void LiveChunkItems::refreshFonts() const {
    if (m_fontsReady)
        return;
    const TypoStyle& body = typoStyle(typoOf(), Typo::body1);
    m_textFont = body.font();
    m_textFont.setWeight(QFont::Normal);
    m_labelFont = typoStyle(typoOf(), Typo::label1).font();
    m_labelFont.setWeight(QFont::DemiBold);
    m_translationFont = m_textFont;
    m_translationFont.setItalic(true);
    m_translationNameFont = typoStyle(typoOf(), Typo::caption1).font();
    // Uses this list's own factor, not the style's line height: a body size of 16 gives lines of
    // 24 px.
    m_lineHeight = body.size * kLineHeightFactor;
    m_averageCharWidth = QFontMetricsF(m_textFont).averageCharWidth();
    m_fontsReady = true;
}

// Cached layouts hold fonts and label colours of the old theme, so they go along with the fonts.
void LiveChunkItems::invalidateStyle() {
    m_fontsReady = false;
    m_layouts.clear();
    if (m_list)
        m_list->allItemsChanged();
}

// The index must lie in 0..chunkCount()-1; nothing is checked here. With three finals, index 4 is
// the interim at position 1.
const LiveChunkItems::Chunk& LiveChunkItems::chunkAt(int displayIndex) const {
    return displayIndex < m_finals.size() ? m_finals.at(displayIndex)
                                          : m_interims.at(displayIndex - m_finals.size());
}

int LiveChunkItems::displayIndexOf(const QString& id) const {
    const int final = m_finals.indexOf(id);
    if (final >= 0)
        return final;
    const int interim = m_interims.indexOf(id);
    return interim >= 0 ? m_finals.size() + interim : -1;
}

// Labels a final chunk only where the speaker changes: speakers A, A, B give labels at 0 and 2.
// The answer depends on the chunk before, which is why upsert() also refreshes followers. Finals
// come first, so a final's predecessor is itself final.
bool LiveChunkItems::showsLabel(int displayIndex) const {
    const Chunk& chunk = chunkAt(displayIndex);
    if (!chunk.isFinal())
        return false;
    return displayIndex == 0 ||
           state::liveSpeakerKey(chunkAt(displayIndex - 1)) != state::liveSpeakerKey(chunk);
}

// Nothing is shown when no language is chosen, when the chunk has no text or an empty one for it,
// or when it is the chunk's own language.
std::optional<QString> LiveChunkItems::shownTranslation(const Chunk& chunk) const {
    if (!m_translation)
        return std::nullopt;
    const auto it = chunk.texts().constFind(*m_translation);
    if (it == chunk.texts().constEnd() || it->isEmpty() || it.key() == chunk.language())
        return std::nullopt;
    return *it;
}

void LiveChunkItems::reset(const QList<Chunk>& chunks) {
    QList<Chunk> finals;
    QList<Chunk> interims;
    for (const Chunk& chunk : chunks)
        (chunk.isFinal() ? finals : interims).append(chunk);
    m_finals.reset(std::move(finals));
    m_interims.reset(std::move(interims));
    m_layouts.clear();
    if (m_list)
        m_list->resetItems();
}

// Drops the layout of a chunk whose label may have changed and has the list measure it again. The
// range check lets upsert() name a follower without knowing whether one exists.
void LiveChunkItems::forget(int displayIndex) {
    if (displayIndex < 0 || displayIndex >= chunkCount())
        return;
    m_layouts.remove(chunkAt(displayIndex).id());
    if (m_list)
        m_list->itemChanged(itemIndexOf(displayIndex));
}

// A known chunk is taken out and put in again, so its place, its state and the list's items change
// in step. Take finals a and b and an interim c at item 3: when c turns final and sorts between
// them, item 3 is removed, item 2 is inserted, and b is laid out again because it now follows c.
void LiveChunkItems::upsert(const Chunk& chunk) {
    const int before = displayIndexOf(chunk.id());
    if (before >= 0) {
        m_layouts.remove(chunk.id());
        // The chunk's place may change (an interim turning final moves up among the finals).
        (before < m_finals.size() ? m_finals : m_interims).remove(chunk.id());
        if (m_list)
            m_list->removeItems(itemIndexOf(before), 1);
        forget(before); // its old follower now follows another chunk
    }
    // The returned position counts within one collection, so an interim's is shifted by the number
    // of finals.
    const auto move = (chunk.isFinal() ? m_finals : m_interims).upsert(chunk);
    const int after = chunk.isFinal() ? move.to : m_finals.size() + move.to;
    if (m_list)
        m_list->insertItems(itemIndexOf(after), 1);
    // The chunk after the inserted one has a new predecessor and may gain or lose its label.
    forget(after + 1);
}

void LiveChunkItems::setLoadingMore(bool loading) {
    if (m_loadingMore == loading)
        return;
    m_loadingMore = loading;
    if (m_list)
        m_list->itemChanged(0);
}

// The minimum is applied before the comparison, so asking for 90 while the head is at 120 changes
// nothing.
void LiveChunkItems::setHeadHeight(int height) {
    height = std::max(int(kHeadHeight), height);
    if (m_headHeight == height)
        return;
    m_headHeight = height;
    if (m_list)
        m_list->itemChanged(0);
}

// Any layout may contain a translation or now need one, so all are dropped.
void LiveChunkItems::setTranslationCode(std::optional<QString> code) {
    if (m_translation == code)
        return;
    m_translation = std::move(code);
    m_layouts.clear();
    if (m_list)
        m_list->allItemsChanged();
}

QVariantMap LiveChunkItems::describeItem(int index) const {
    if (index == 0 || index == footIndex())
        return {};
    const Chunk& chunk = chunkAt(index - 1);
    return {{QStringLiteral("text"), chunk.text()}, {QStringLiteral("final"), chunk.isFinal()}};
}

// A cheap guess from the character count, made without laying out text. At width 440 the text gets
// 400 px; 100 characters of 8 px need two lines, so with 24 px lines an interim chunk gets 48 + 12
// = 60 and a final one 72. Translations are not counted; layoutHeight() gives the measured height.
int LiveChunkItems::estimateHeight(int index, int width) const {
    if (index == 0)
        return m_headHeight;
    if (index == footIndex())
        return kFootHeight;
    refreshFonts();
    const Chunk& chunk = chunkAt(index - 1);
    // The floor of 40 px keeps the division below valid when the list is narrower than its insets.
    const double textWidth = std::max(40, width - 2 * kSideInset);
    // An empty text still counts as one line.
    const double lines =
        std::max(1.0, std::ceil(chunk.text().size() * m_averageCharWidth / textWidth));
    // Finals get half a label's height, since only some of them carry one.
    return int(lines * m_lineHeight) + kItemBottom + (chunk.isFinal() ? kLabelHeight / 2 : 0);
}

// The reference stays valid only until the chunk's cache entry is dropped or rebuilt, so callers
// should use it at once and not keep it.
LiveChunkItems::Layout& LiveChunkItems::layoutFor(int displayIndex, int width) {
    refreshFonts();
    const Chunk& chunk = chunkAt(displayIndex);
    auto& slot = m_layouts[chunk.id()];
    if (slot && slot->width == width)
        return *slot;
    // A new width starts from a fresh Layout, so no label or translation flag is left over from
    // the old one.
    slot = std::make_shared<Layout>();
    Layout& layout = *slot;
    layout.width = width;
    const double textWidth = std::max(40, width - 2 * kSideInset);
    // y runs down the item as parts are added. A label takes 24 + 6 = 30; if the text then takes
    // 48, the height with the bottom gap is 90. A translation whose text takes 24 adds 8 + 20 +
    // 24, making 142.
    double y = 0;
    layout.label = showsLabel(displayIndex);
    if (layout.label) {
        const QString key = state::liveSpeakerKey(chunk);
        layout.labelText = state::liveSpeakerLabel(key);
        layout.labelColor = paletteColor(key);
        layout.labelWidth =
            QFontMetricsF(m_labelFont).horizontalAdvance(layout.labelText) + 2 * kLabelPadding;
        y += kLabelHeight + kLabelGap;
    }
    layout.textTop = y;
    layout.text.setText(chunk.text());
    layout.text.setFont(m_textFont);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.text.setTextOption(option);
    y += layOutLines(layout.text, textWidth, m_lineHeight);
    if (const auto translated = shownTranslation(chunk)) {
        layout.translation = true;
        // Reading m_translation is valid here because shownTranslation() returns a text only when
        // a language is set.
        layout.translationName = state::live::displayLanguage(*m_translation);
        y += kTranslationGap;
        layout.translationTop = y;
        layout.translationText.setText(*translated);
        layout.translationText.setFont(m_translationFont);
        layout.translationText.setTextOption(option);
        // The wrap width shrinks by the same indent paintItem() draws with; change both together
        // or the lines run past the right inset.
        const double height =
            layOutLines(layout.translationText, textWidth - kTranslationIndent, m_lineHeight);
        layout.translationHeight = kTranslationNameHeight + height;
        y += layout.translationHeight;
    }
    // Rounded up so that a fraction of a pixel is not cut off the last line.
    layout.height = int(std::ceil(y)) + kItemBottom;
    return layout;
}

// The head and foot contain no wrapped text, so their estimates are already exact.
int LiveChunkItems::layoutHeight(int index, int width) {
    if (index == 0 || index == footIndex())
        return estimateHeight(index, width);
    return layoutFor(index - 1, width).height;
}

void LiveChunkItems::paintItem(QPainter& painter, int index, const QRect& rect) {
    const AppTokens& tokens = tokensOf();
    if (index == 0) {
        if (!m_loadingMore)
            return;
        refreshFonts();
        const QString text = QStringLiteral("Loading older messages...");
        painter.setFont(m_labelFont);
        const double textWidth = QFontMetricsF(m_labelFont).horizontalAdvance(text);
        // Centres spinner, gap and text as one group: a text of 160 px makes 188 in all, starting
        // 94 px left of the centre.
        const double left = rect.center().x() - (20 + 8 + textWidth) / 2;
        // Placed from the bottom edge, so the notice moves down when the head grows.
        const QRectF spinner(left, rect.bottom() - 36, 20, 20);
        paintSpinner(painter, spinner, tokens.primary, 2.0, 0.0);
        painter.setPen(tokens.textTertiary);
        painter.drawText(QRectF(spinner.right() + 8, spinner.top(), textWidth + 4, 20),
                         Qt::AlignVCenter | Qt::AlignLeft, text);
        return;
    }
    if (index == footIndex())
        return;
    const int displayIndex = index - 1;
    const Chunk& chunk = chunkAt(displayIndex);
    // Painting at the width last measured reuses that layout; another width builds a new one here.
    Layout& layout = layoutFor(displayIndex, rect.width());
    const double left = rect.left() + kSideInset;
    const double top = rect.top();
    if (layout.label) {
        const QRectF chip(left, top, layout.labelWidth, kLabelHeight);
        // The tint is set on a copy, so the label's text keeps the full colour.
        QColor fill = layout.labelColor;
        fill.setAlphaF(0.1F);
        QPainterPath path;
        path.addRoundedRect(chip, 6, 6);
        painter.fillPath(path, fill);
        painter.setFont(m_labelFont);
        painter.setPen(layout.labelColor);
        painter.drawText(chip, Qt::AlignCenter, layout.labelText);
    }
    // The layout stores no text colour; the pen set here colours it, and interim text appears
    // dimmed.
    painter.setPen(chunk.isFinal() ? tokens.textPrimary : tokens.textDisabled);
    layout.text.draw(&painter, QPointF(left, top + layout.textTop));
    if (layout.translation) {
        const double y = top + layout.translationTop;
        // The bar at the left edge spans both the language name and the translated lines.
        painter.fillRect(QRectF(left, y, 2, layout.translationHeight), tokens.borderStrong);
        painter.setFont(m_translationNameFont);
        painter.setPen(tokens.textSecondary);
        painter.drawText(QRectF(left + kTranslationIndent, y, rect.width(), kTranslationNameHeight),
                         Qt::AlignVCenter | Qt::AlignLeft, layout.translationName);
        painter.setPen(tokens.textSecondary);
        layout.translationText.draw(&painter,
                                    QPointF(left + kTranslationIndent, y + kTranslationNameHeight));
    }
}

} // namespace mavunt::ui
