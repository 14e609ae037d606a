#pragma once

#include "state/live_transcription/sorted_chunks.h"
#include "ui/transcription/positioned_list.h"

#include <QFont>
#include <QHash>
#include <QString>
#include <QTextLayout>

#include <memory>
#include <optional>

namespace mavunt::ui {

// The live panel's list: a 120 px head (which shows "Loading older messages..." while older
// chunks load), the final chunks in time order, then the interim ones, and a foot that keeps the
// last caption clear of the transport. Each chunk is laid out when it comes into view.
class LiveChunkItems : public PositionedListDelegate {
public:
    using Chunk = models::JLiveTranscriptionChunk;
    static constexpr int kHeadHeight = 120;
    static constexpr int kFootHeight = 72;
    static constexpr int kSideInset = 20;

    LiveChunkItems();
    ~LiveChunkItems() override;

    void attach(PositionedList* list) { m_list = list; }

    // Every chunk replaced.
    void reset(const QList<Chunk>& chunks);
    // One chunk came in or changed; the list's items follow.
    void upsert(const Chunk& chunk);
    void setLoadingMore(bool loading);
    // The head's height: at least 120 px, more when the floating cards over it are taller.
    void setHeadHeight(int height);
    void setTranslationCode(std::optional<QString> code);
    void invalidateStyle();

    int chunkCount() const { return m_finals.size() + m_interims.size(); }
    const Chunk& chunkAt(int displayIndex) const;
    // The list index of the chunk at this place in the drawn order.
    int itemIndexOf(int displayIndex) const { return displayIndex + 1; }
    int footIndex() const { return chunkCount() + 1; }
    // Whether the chunk at this place carries its speaker's label.
    bool showsLabel(int displayIndex) const;
    // The translation a chunk shows (its text), or none.
    std::optional<QString> shownTranslation(const Chunk& chunk) const;
    bool isLoadingMore() const { return m_loadingMore; }

    int itemCount() const override { return chunkCount() + 2; }
    int estimateHeight(int index, int width) const override;
    int layoutHeight(int index, int width) override;
    void paintItem(QPainter& painter, int index, const QRect& rect) override;
    QVariantMap describeItem(int index) const override;

private:
    struct Layout;
    Layout& layoutFor(int displayIndex, int width);
    void forget(int displayIndex);
    void refreshFonts() const;
    int displayIndexOf(const QString& id) const;

    PositionedList* m_list = nullptr;
    state::live::SortedChunks m_finals;
    state::live::SortedChunks m_interims;
    bool m_loadingMore = false;
    int m_headHeight = kHeadHeight;
    std::optional<QString> m_translation;
    QHash<QString, std::shared_ptr<Layout>> m_layouts;
    mutable bool m_fontsReady = false;
    mutable QFont m_textFont;
    mutable QFont m_labelFont;
    mutable QFont m_translationFont;
    mutable QFont m_translationNameFont;
    mutable double m_lineHeight = 0;
    mutable double m_averageCharWidth = 0;
};

} // namespace mavunt::ui
