#pragma once

#include "core/task_scope.h"
#include "core/timer_source.h"
#include "models/email/recipient_tag.h"
#include "models/meeting/meeting_message.h"
#include "models/translation/translator.h"
#include "ui/transcription/transcript_merge.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QLabel;
class QLineEdit;
class QStackedLayout;
class QToolButton;
class PUtterance;

namespace mavunt::l10n {
class Lt;
}

namespace mavunt::ui {

class PositionedList;
class TranscriptItems;
class SvgIcon;

// What the speaker-name sheet is opened with: the tags, the transcript as given (the sheet takes
// the speaker numbers from it), the recipients with their tap handler, and the save handler,
// which ends once the player has stored the edited tags.
struct SpeakerSheetRequest {
    QList<models::JSpeakerTag> speakerTags;
    QList<PUtterance> utterances;
    QList<models::RecipientTag> recipients;
    std::function<void(const models::RecipientTag&)> onRecipientTap;
    std::function<QCoro::Task<void>(QList<models::JSpeakerTag>)> onSave;
};
// Opens the sheet over the host widget.
using SpeakerSheetOpener = std::function<void(QWidget* host, SpeakerSheetRequest request)>;

// The player's inputs, handed over anew at every change (setInputs).
struct TranscriptionInputs {
    // A different list object is a new transcript, even with equal contents.
    std::shared_ptr<const QList<PUtterance>> utterances;
    double currentPosition = 0;
    QList<models::JSpeakerTag> speakerTags;
    bool isSearchVisible = false;
    QString targetLanguage; // empty: no translation
    QString sourceLanguage;
    QList<models::RecipientTag> recipients;
};

// The player's handlers. onRetryTranscript is absent for users who may not ask again.
struct TranscriptionCallbacks {
    std::function<void(const PUtterance&)> onUtteranceTap;
    std::function<QCoro::Task<bool>()> onRetryTranscript;
    std::function<QCoro::Task<void>(QList<models::JSpeakerTag>)> onSpeakerTagsChanged;
    std::function<void()> onCloseSearch;
    std::function<void(const models::RecipientTag&)> onRecipientTap;
};

// The transcript of one recording inside the audio player: paragraphs of consecutive pieces of one
// speaker under coloured speaker chips, the paragraph under the playback position highlighted and
// kept in view (paused for 3 s after the user scrolls), a search with highlighted matches, an
// on-device translation under each paragraph, and an empty state with an optional request for a
// new transcript. Tapping a paragraph asks the player to seek to it.
class TranscriptionWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kArea = "[TranscriptionWidget]";
    static constexpr int kUserScrollPauseMs = 3000;
    static constexpr double kTrailingEdgeLimit = 0.7;
    static constexpr double kForcedAlignment = 0.5;
    static constexpr int kForcedScrollMs = 300;
    static constexpr double kAutoAlignment = 0.3;
    static constexpr int kAutoScrollMs = 200;

    struct SearchResult {
        int matchIndex = 0;     // the match's ordinal inside its paragraph
        int utteranceIndex = 0; // the paragraph
        bool operator==(const SearchResult&) const = default;
    };

    // The empty state's texts are read from `lt`.
    TranscriptionWidget(models::Translator& translator, std::shared_ptr<core::TimerSource> timers,
                        SpeakerSheetOpener openSpeakerSheet, TranscriptionCallbacks callbacks,
                        TranscriptionInputs inputs, const l10n::Lt& lt, QWidget* parent = nullptr);
    ~TranscriptionWidget() override;

    void setInputs(TranscriptionInputs inputs);
    const TranscriptionInputs& inputs() const { return m_inputs; }

    const QList<MergedUtterance>& mergedUtterances() const { return m_merged; }
    // The paragraphs drawn as playing (every one whose interval holds the position).
    bool isPlaying(int index) const;

    // Search.
    QLineEdit* searchField() const { return m_searchField; }
    const QString& searchQuery() const { return m_searchQuery; }
    const QList<SearchResult>& searchResults() const { return m_searchResults; }
    int currentSearchIndex() const { return m_currentSearchIndex; }
    QString counterText() const;
    void nextSearchResult();
    void previousSearchResult();
    // The search icon and Enter: back to the first result.
    void firstSearchResult();
    // The spans drawn as matches in a paragraph: start, length, and whether it is the current
    // result. Empty while the search bar is hidden or the query empty.
    struct MatchSpan {
        int start = 0;
        int length = 0;
        bool current = false;
    };
    QList<MatchSpan> matchSpans(int utteranceIndex) const;

    // Auto-scroll.
    bool isUserScrolling() const { return m_isUserScrolling; }
    std::optional<int> lastAutoScrollIndex() const { return m_lastAutoScrollIndex; }
    void jumpToCurrent();
    void tapUtterance(int index);
    void openSpeakerSheet();
    PositionedList* list() const { return m_list; }

    // Translation.
    bool hasTranslator() const { return m_model != nullptr; }
    bool isTranslating() const { return m_isTranslating; }

    // Empty state.
    bool isShowingEmptyState() const;
    bool regenerateRequested() const { return m_regenerateRequested; }
    QToolButton* regenerateButton() const { return m_regenerate; }

    // The text the user selected in the list (paragraphs on lines of their own), and the part
    // of one paragraph that is selected: [first, second).
    QString selectedText() const;
    std::pair<int, int> selectionIn(int index) const;

signals:
    // Translations changed (a run ended, a paragraph got one, all were cleared).
    void translationsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildSearchBar();
    void buildEmptyState();
    void refreshStyles();
    void stepSearch(int delta);
    void refreshSearchBar();
    void refreshEmptyState();
    void updateMergedUtterances();
    void performSearch(bool force);
    void scrollToSearchResult();
    void scrollToIndex(int index);
    void handleUserScroll();
    void placeJumpButton();
    QCoro::Task<void> retryTranscript();

    // Translation (transcription_translation.cpp).
    void initializeTranslator();
    QCoro::Task<void> initializeTranslatorTask(quint64 generation);
    void startTranslationRun();
    QCoro::Task<void> translateAllUtterances(quint64 run);
    void clearTranslations();

    models::Translator& m_translator;
    std::shared_ptr<core::TimerSource> m_timers;
    SpeakerSheetOpener m_openSpeakerSheet;
    TranscriptionCallbacks m_callbacks;
    const l10n::Lt& m_lt;
    TranscriptionInputs m_inputs;

    QList<MergedUtterance> m_merged;
    QString m_searchQuery;
    QList<SearchResult> m_searchResults;
    int m_currentSearchIndex = -1;
    bool m_forceNextScroll = false;
    std::optional<int> m_lastAutoScrollIndex;
    bool m_isUserScrolling = false;
    std::unique_ptr<core::TimerSource::Handle> m_userScrollTimer;
    bool m_regenerateRequested = false;
    bool m_retryBusy = false;
    bool m_restyling = false;
    std::optional<bool> m_arrowsLit; // the step arrows as last drawn: lit, or at 30 %

    std::shared_ptr<models::TranslatorModel> m_model;
    bool m_isTranslating = false;
    // Bumped by every change of the languages; an opening of an older one is dropped.
    quint64 m_translatorGeneration = 0;
    // Bumped by every run; a run that finds a newer one ends and writes nothing.
    quint64 m_runGeneration = 0;

    std::unique_ptr<TranscriptItems> m_items;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_listPage = nullptr;
    PositionedList* m_list = nullptr;
    QToolButton* m_jumpButton = nullptr;
    QWidget* m_searchBar = nullptr;
    QLineEdit* m_searchField = nullptr;
    QToolButton* m_searchIcon = nullptr;
    QToolButton* m_closeButton = nullptr;
    QToolButton* m_upButton = nullptr;
    QToolButton* m_downButton = nullptr;
    QLabel* m_counter = nullptr;
    QWidget* m_emptyState = nullptr;
    SvgIcon* m_emptyIcon = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyBody = nullptr;
    QToolButton* m_regenerate = nullptr;

    // Text selection in the list: press point, and the paragraph and character at both ends.
    struct TextPoint {
        int index = -1;
        int position = 0;
        bool operator==(const TextPoint&) const = default;
    };
    QPoint m_pressPoint;
    int m_pressedIndex = -1;
    bool m_pressOnChip = false;
    bool m_selecting = false;
    TextPoint m_selectionAnchor;
    TextPoint m_selectionFocus;
    friend class TranscriptItems;

    core::TaskScope m_tasks;
};

} // namespace mavunt::ui
