#pragma once

#include "ui/transcription/positioned_list.h"

#include <QFont>
#include <QHash>
#include <QPixmap>
#include <QRectF>
#include <QTextLayout>

#include <memory>

namespace mavunt::ui {

class TranscriptionWidget;

// Lays out and paints the transcript view's paragraphs: the speaker chip over a change of
// speaker, the text (playing, search matches, selection) and the translation under it. Layouts
// are kept for the items in view and dropped when what they show changes.
class TranscriptItems : public PositionedListDelegate {
public:
    static constexpr int kSideMargin = 16;
    static constexpr int kTextPadding = 10;
    static constexpr int kChipHeight = 26;

    explicit TranscriptItems(const TranscriptionWidget& view);
    ~TranscriptItems() override;

    int itemCount() const override;
    int estimateHeight(int index, int width) const override;
    int layoutHeight(int index, int width) override;
    void paintItem(QPainter& painter, int index, const QRect& rect) override;
    QVariantMap describeItem(int index) const override;

    // What every item shows changed (a search, the speaker names).
    void invalidateAll();
    // The theme changed: fonts and colours too.
    void invalidateStyle();
    void invalidate(int index);

    // Where a point of an item falls: on its chip, or on a character of its text (-1: neither).
    bool hitsChip(int index, int width, const QPoint& inItem);
    int textPositionAt(int index, int width, const QPoint& inItem, bool clampToText);

private:
    struct Layout;
    Layout& layoutFor(int index, int width);
    void refreshFonts() const;

    const TranscriptionWidget& m_view;
    QHash<int, std::shared_ptr<Layout>> m_layouts;
    mutable bool m_fontsReady = false;
    mutable QFont m_textFont;
    mutable QFont m_chipFont;
    mutable QFont m_translationFont;
    mutable double m_textLineHeight = 0;
    mutable double m_translationLineHeight = 0;
    mutable double m_averageCharWidth = 0;
    QHash<QRgb, QPixmap> m_editIcons;
};

} // namespace mavunt::ui
