/*
 * Shows a transcript as a list of merged paragraphs, with a search bar, text selection, a jump
 * button and an empty state, and scrolls along with playback. New data enters through setInputs,
 * which compares it with the old inputs and renews only what depends on the difference. Search
 * results, selection and auto-scroll refer to paragraphs by their index in m_merged, so a rebuilt
 * list makes earlier indexes stale. When the look of the rows changes, the items are invalidated
 * first and the list is told afterwards. Mouse, key and page resize events arrive through one
 * event filter.
 */
#include "ui/transcription/transcription_widget.h"

#include "core/awaiting.h"
#include "core/logger.h"
#include "l10n/lt.h"
#include "ui/theme/theme.h"
#include "ui/transcription/positioned_list.h"
#include "ui/transcription/transcript_items.h"
#include "ui/widgets/svg_icon.h"

#include "meeting.pb.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

constexpr int kJumpButtonSize = 40;
constexpr int kJumpButtonInset = 16;
constexpr double kDisabledArrowOpacity = 0.3;

// A free coroutine taking both arguments by value, so they live in its own frame. A coroutine
// lambda would read its captures from the lambda object, which may be gone when it resumes.
// Without a callback it finishes at once.
QCoro::Task<void>
saveSpeakerTags(std::function<QCoro::Task<void>(QList<models::JSpeakerTag>)> onSpeakerTagsChanged,
                QList<models::JSpeakerTag> tags) {
    if (onSpeakerTagsChanged)
        co_await onSpeakerTagsChanged(std::move(tags));
}

// The opacity multiplies the colour's own alpha: a colour at 0.5 drawn with 0.3 ends at 0.15.
QIcon tintedIcon(const QString& asset, int size, QColor colour, qreal opacity = 1.0) {
    colour.setAlphaF(static_cast<float>(colour.alphaF() * opacity));
    return QIcon(renderSvgIcon(asset, QSize(size, size), colour, 2.0));
}

QToolButton* iconButton(const QString& name, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(20, 20));
    return button;
}

} // namespace

TranscriptionWidget::TranscriptionWidget(models::Translator& translator,
                                         std::shared_ptr<core::TimerSource> timers,
                                         SpeakerSheetOpener openSpeakerSheet,
                                         TranscriptionCallbacks callbacks,
                                         TranscriptionInputs inputs, const l10n::Lt& lt,
                                         QWidget* parent)
    : QWidget(parent), m_translator(translator), m_timers(std::move(timers)),
      m_openSpeakerSheet(std::move(openSpeakerSheet)), m_callbacks(std::move(callbacks)), m_lt(lt),
      m_inputs(std::move(inputs)), m_items(std::make_unique<TranscriptItems>(*this)) {
    setObjectName(QStringLiteral("transcriptionWidget"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildSearchBar();
    column->addWidget(m_searchBar);

    m_listPage = new QWidget(this);
    auto* pageLayout = new QVBoxLayout(m_listPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new PositionedList(*m_items, m_listPage);
    m_list->setObjectName(QStringLiteral("transcriptList"));
    pageLayout->addWidget(m_list);
    // Three objects are watched because their events differ: the viewport gets the mouse, the list
    // gets the keys, and the page gets the resizes that move the jump button.
    m_list->viewport()->installEventFilter(this);
    m_list->viewport()->setMouseTracking(true);
    m_list->installEventFilter(this);
    m_listPage->installEventFilter(this);
    connect(m_list, &PositionedList::userScrolled, this, &TranscriptionWidget::handleUserScroll);
    // A child of the page but not in its layout, so it floats over the list; placeJumpButton gives
    // it its position.
    m_jumpButton = new QToolButton(m_listPage);
    m_jumpButton->setObjectName(QStringLiteral("jumpToCurrentButton"));
    m_jumpButton->setCursor(Qt::PointingHandCursor);
    m_jumpButton->setFixedSize(kJumpButtonSize, kJumpButtonSize);
    m_jumpButton->setIconSize(QSize(20, 20));
    connect(m_jumpButton, &QToolButton::clicked, this, &TranscriptionWidget::jumpToCurrent);

    buildEmptyState();
    auto* stackHost = new QWidget(this);
    m_stack = new QStackedLayout(stackHost);
    m_stack->addWidget(m_listPage);
    m_stack->addWidget(m_emptyState);
    column->addWidget(stackHost, 1);

    connect(m_searchField, &QLineEdit::textChanged, this, [this] { performSearch(false); });
    connect(m_searchField, &QLineEdit::returnPressed, this,
            &TranscriptionWidget::firstSearchResult);

    // These calls touch the search bar, the list and the empty state, so they come after all three
    // are built. The translator comes last, as its first step clears the translations of the
    // merged paragraphs and updates the list.
    refreshStyles();
    updateMergedUtterances();
    refreshSearchBar();
    initializeTranslator();
}

TranscriptionWidget::~TranscriptionWidget() {
    // The timer's callback writes to this widget, so its handle goes first. The raised numbers
    // then mark any translation task still waiting as outdated.
    m_userScrollTimer.reset();
    ++m_translatorGeneration;
    ++m_runGeneration;
    if (m_model)
        std::exchange(m_model, nullptr)->close();
    // The list paints through the items; it goes before them. Its filters go first: the frame's
    // own destruction still sends events, which must not reach a list that is gone.
    m_list->viewport()->removeEventFilter(this);
    m_list->removeEventFilter(this);
    m_listPage->removeEventFilter(this);
    delete m_listPage;
    // placeJumpButton and eventFilter test these pointers for null, so an event that arrives
    // during the rest of the destruction finds nothing to work on.
    m_listPage = nullptr;
    m_list = nullptr;
}

void TranscriptionWidget::buildSearchBar() {
    m_searchBar = new QWidget(this);
    m_searchBar->setObjectName(QStringLiteral("transcriptSearchBar"));
    auto* column = new QVBoxLayout(m_searchBar);
    column->setContentsMargins(16, 8, 16, 4);
    column->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    m_searchField = new QLineEdit(m_searchBar);
    m_searchField->setObjectName(QStringLiteral("transcriptSearchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search..."));
    m_searchField->setClearButtonEnabled(false);
    m_searchField->setMinimumHeight(36);
    row->addWidget(m_searchField, 1);
    m_searchIcon = iconButton(QStringLiteral("searchIconButton"), m_searchBar);
    connect(m_searchIcon, &QToolButton::clicked, this, &TranscriptionWidget::firstSearchResult);
    row->addWidget(m_searchIcon);
    m_closeButton = iconButton(QStringLiteral("closeSearchButton"), m_searchBar);
    // Only tells the owner. The bar goes away, and the query with it, once setInputs brings
    // isSearchVisible as false.
    connect(m_closeButton, &QToolButton::clicked, this, [this] {
        if (m_callbacks.onCloseSearch)
            m_callbacks.onCloseSearch();
    });
    row->addWidget(m_closeButton);
    column->addLayout(row);

    auto* steps = new QHBoxLayout;
    steps->setSpacing(8);
    steps->addStretch(1);
    m_upButton = iconButton(QStringLiteral("previousResultButton"), m_searchBar);
    connect(m_upButton, &QToolButton::clicked, this, &TranscriptionWidget::previousSearchResult);
    steps->addWidget(m_upButton);
    m_counter = new QLabel(m_searchBar);
    m_counter->setObjectName(QStringLiteral("searchCounter"));
    m_counter->setAlignment(Qt::AlignCenter);
    // Keeps the arrows in place as the counter's text changes, as long as the text is no wider
    // than this.
    m_counter->setMinimumWidth(56);
    setTextRole(m_counter, Typo::label2, Token::textSecondary);
    steps->addWidget(m_counter);
    m_downButton = iconButton(QStringLiteral("nextResultButton"), m_searchBar);
    connect(m_downButton, &QToolButton::clicked, this, &TranscriptionWidget::nextSearchResult);
    steps->addWidget(m_downButton);
    steps->addStretch(1);
    column->addLayout(steps);
}

// Builds the page without its texts; refreshEmptyState fills in the title, the body and the state
// of the button.
void TranscriptionWidget::buildEmptyState() {
    m_emptyState = new QWidget(this);
    m_emptyState->setObjectName(QStringLiteral("transcriptEmptyState"));
    auto* column = new QVBoxLayout(m_emptyState);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    column->addStretch(1);
    m_emptyIcon = new SvgIcon(QStringLiteral("assets/icons/icon-subtitles-off-48.svg"),
                              QSize(48, 48), m_emptyState);
    m_emptyIcon->setTint(Token::iconSecondary);
    column->addWidget(m_emptyIcon, 0, Qt::AlignHCenter);
    column->addSpacing(8);
    m_emptyTitle = new QLabel(m_emptyState);
    m_emptyTitle->setAlignment(Qt::AlignCenter);
    m_emptyTitle->setWordWrap(true);
    setTextRole(m_emptyTitle, Typo::title2, Token::textPrimary);
    column->addWidget(m_emptyTitle);
    m_emptyBody = new QLabel(m_emptyState);
    m_emptyBody->setAlignment(Qt::AlignCenter);
    m_emptyBody->setWordWrap(true);
    setTextRole(m_emptyBody, Typo::body2, Token::textTertiary);
    column->addWidget(m_emptyBody);
    column->addSpacing(12);
    m_regenerate = new QToolButton(m_emptyState);
    m_regenerate->setObjectName(QStringLiteral("regenerateButton"));
    m_regenerate->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_regenerate->setIconSize(QSize(18, 18));
    m_regenerate->setCursor(Qt::PointingHandCursor);
    connect(m_regenerate, &QToolButton::clicked, this, [this] {
        // One request at a time, and none after one has succeeded. The busy flag is set before the
        // task starts, so a second click during the wait is refused. retryTranscript calls the
        // callback without a test of its own and relies on this one.
        if (m_retryBusy || m_regenerateRequested || !m_callbacks.onRetryTranscript)
            return;
        m_retryBusy = true;
        m_tasks.start(retryTranscript());
    });
    column->addWidget(m_regenerate, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

// Writes the current theme's colours into style sheets and icons, which hold fixed values and
// would otherwise keep the old theme. All the child widgets must exist before it is called.
void TranscriptionWidget::refreshStyles() {
    const AppTokens& tokens = tokensOf();
    m_searchField->setStyleSheet(
        QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3; "
                       "border-radius: 8px; padding: 0 10px; font-size: 15px; }"
                       "QLineEdit:focus { border-color: %4; }")
            .arg(tokens.textPrimary.name(QColor::HexArgb),
                 tokens.surfaceMuted.name(QColor::HexArgb), tokens.border.name(QColor::HexArgb),
                 tokens.borderFocused.name(QColor::HexArgb)));
    m_searchIcon->setIcon(
        tintedIcon(QStringLiteral("assets/icons/icon-search-20.svg"), 20, tokens.iconPrimary));
    m_closeButton->setIcon(
        tintedIcon(QStringLiteral("assets/icons/icon-close-24.svg"), 20, tokens.iconPrimary));
    m_jumpButton->setIcon(
        tintedIcon(QStringLiteral("assets/icons/icon-location-20.svg"), 20, tokens.iconPrimary));
    // The radius is half the button's size, 40 / 2 = 20, which makes the button a circle.
    m_jumpButton->setStyleSheet(
        QStringLiteral("QToolButton { background: %1; border: 1px solid %2; "
                       "border-radius: %3px; }")
            .arg(tokens.surface.name(QColor::HexArgb), tokens.borderStrong.name(QColor::HexArgb))
            .arg(kJumpButtonSize / 2));
    m_regenerate->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3; "
                       "border-radius: 18px; padding: 8px 16px; font-size: 14px; "
                       "font-weight: 600; }")
            .arg(tokens.textPrimary.name(QColor::HexArgb),
                 tokens.surfaceMuted.name(QColor::HexArgb), tokens.border.name(QColor::HexArgb)));
    m_items->invalidateStyle();
    m_list->allItemsChanged();
    // Forgets the state the arrows were drawn for. Without this, refreshSearchBar would see no
    // change and leave them in the old colour.
    m_arrowsLit.reset();
    refreshSearchBar();
    refreshEmptyState();
}

void TranscriptionWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Setting style sheets can itself cause style changes; the flag keeps one that reaches this
    // widget during refreshStyles from starting it again.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) &&
        !m_restyling) {
        m_restyling = true;
        refreshStyles();
        m_restyling = false;
    }
}

void TranscriptionWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeJumpButton();
}

void TranscriptionWidget::placeJumpButton() {
    if (!m_listPage)
        return;
    // Measured from the bottom right corner: on a page of 400 by 600 the button goes to 400 - 40 -
    // 16 = 344 and 600 - 40 - 16 = 544. The button has to be raised to stay above the list.
    m_jumpButton->move(m_listPage->width() - kJumpButtonSize - kJumpButtonInset,
                       m_listPage->height() - kJumpButtonSize - kJumpButtonInset);
    m_jumpButton->raise();
}

// Takes all inputs at once. The differences are worked out before the move, since the old values
// are gone after it, and the steps below then read m_inputs in its new state. The new list comes
// first, because search, translation and scrolling all work on m_merged.
void TranscriptionWidget::setInputs(TranscriptionInputs next) {
    const bool newList = next.utterances != m_inputs.utterances;
    const bool languages = next.targetLanguage != m_inputs.targetLanguage ||
                           next.sourceLanguage != m_inputs.sourceLanguage;
    const bool searchToggled = next.isSearchVisible != m_inputs.isSearchVisible;
    const bool moved = next.currentPosition != m_inputs.currentPosition;
    const bool tags = next.speakerTags != m_inputs.speakerTags;
    m_inputs = std::move(next);

    if (newList) {
        updateMergedUtterances();
        // The query is unchanged but its results point into the old list, so the search is forced.
        // It also moves back to the first result.
        if (!m_searchQuery.isEmpty())
            performSearch(true);
        // Without an open model there is nothing to start here; initializeTranslatorTask begins a
        // run itself once its model is open.
        if (m_model)
            startTranslationRun();
    }
    // If the list changed as well, this also outdates the run started just above, which would
    // otherwise continue with the replaced languages.
    if (languages)
        initializeTranslator();
    if (searchToggled) {
        if (m_inputs.isSearchVisible) {
            // The bar is shown only by refreshSearchBar further down, and a hidden field can't
            // take the focus, so this waits for the event loop. With the field as context object,
            // the call is dropped if the field is destroyed first.
            QTimer::singleShot(0, m_searchField, [field = m_searchField] { field->setFocus(); });
        } else {
            // Clearing the field would otherwise emit textChanged and run performSearch; the
            // search state is reset by hand instead, and the rows are renewed once below.
            const QSignalBlocker quiet(m_searchField);
            m_searchField->clear();
            m_searchQuery.clear();
            m_searchResults.clear();
            m_currentSearchIndex = -1;
        }
        m_items->invalidateAll();
        m_list->allItemsChanged();
        refreshSearchBar();
    }
    // A new list has already had all its rows renewed by updateMergedUtterances.
    if (tags && !newList) {
        m_items->invalidateAll();
        m_list->allItemsChanged();
    }
    if (moved) {
        m_list->viewport()->update();
        // While the search is open, playback doesn't move the list, so the result being looked at
        // stays in place. Otherwise each paragraph is scrolled to once, not at every position
        // within it. When scrollToIndex holds back for the user, it doesn't record the index, so
        // the next change of position tries again.
        if (!m_inputs.isSearchVisible) {
            const int current = findCurrentUtteranceIndex(m_merged, m_inputs.currentPosition);
            if (current >= 0 && std::optional<int>(current) != m_lastAutoScrollIndex)
                scrollToIndex(current);
        }
    }
}

// Both ends count: with paragraphs from 0 to 5 and from 5 to 9 seconds, both are playing at 5.
bool TranscriptionWidget::isPlaying(int index) const {
    if (index < 0 || index >= m_merged.size())
        return false;
    const MergedUtterance& u = m_merged.at(index);
    return u.startSeconds <= m_inputs.currentPosition && u.endSeconds >= m_inputs.currentPosition;
}

// Rebuilds the paragraphs from the inputs; missing utterances give an empty list and with it the
// empty state. The selection is dropped because its indexes belong to the old list. The search
// results are not renewed here: setInputs does that afterwards.
void TranscriptionWidget::updateMergedUtterances() {
    m_merged =
        m_inputs.utterances ? mergeUtterances(*m_inputs.utterances) : QList<MergedUtterance>{};
    m_selectionAnchor = {};
    m_selectionFocus = {};
    m_items->invalidateAll();
    m_list->resetItems();
    refreshEmptyState();
    refreshSearchBar();
}

bool TranscriptionWidget::isShowingEmptyState() const {
    return m_merged.isEmpty();
}

void TranscriptionWidget::refreshEmptyState() {
    const bool empty = m_merged.isEmpty();
    m_stack->setCurrentWidget(empty ? m_emptyState : m_listPage);
    const l10n::Lt& lt = m_lt;
    m_emptyTitle->setText(lt.audioPlayerScreen_noTranscriptAvailable());
    m_emptyBody->setText(lt.audioPlayerScreen_audioPlaybackAvailable());
    // Without a callback there is nothing the button could ask for, so it isn't shown.
    m_regenerate->setVisible(static_cast<bool>(m_callbacks.onRetryTranscript));
    const AppTokens& tokens = tokensOf();
    m_regenerate->setText(m_regenerateRequested ? QStringLiteral("Request submitted")
                                                : QStringLiteral("Re-generate transcription"));
    m_regenerate->setIcon(tintedIcon(m_regenerateRequested
                                         ? QStringLiteral("assets/icons/icon-check-20.svg")
                                         : QStringLiteral("assets/icons/icon-refresh-20.svg"),
                                     18, tokens.iconPrimary));
    m_regenerate->setEnabled(!m_regenerateRequested);
    m_regenerate->setCursor(m_regenerateRequested ? Qt::ArrowCursor : Qt::PointingHandCursor);
}

QCoro::Task<void> TranscriptionWidget::retryTranscript() {
    // A copy, so the function object lasts through the wait whatever happens to m_callbacks.
    const auto retry = m_callbacks.onRetryTranscript;
    const bool ok = co_await core::guarded(this, retry());
    m_retryBusy = false;
    // Only success locks the button and changes its text to "Request submitted"; after a failure
    // the user can press it again.
    if (ok)
        m_regenerateRequested = true;
    refreshEmptyState();
}

// ---- Search ----

void TranscriptionWidget::refreshSearchBar() {
    // An empty transcript hides the bar even when the owner wants the search visible.
    m_searchBar->setVisible(m_inputs.isSearchVisible && !m_merged.isEmpty());
    m_counter->setText(counterText());
    const bool any = !m_searchResults.isEmpty();
    // Drawing the icons costs more than a search; only a change of state redraws them.
    if (m_arrowsLit != std::optional<bool>(any)) {
        m_arrowsLit = any;
        const QColor colour = tokensOf().iconPrimary;
        const double opacity = any ? 1.0 : kDisabledArrowOpacity;
        m_upButton->setIcon(
            tintedIcon(QStringLiteral("assets/icons/icon-arrow-up-20.svg"), 20, colour, opacity));
        m_downButton->setIcon(
            tintedIcon(QStringLiteral("assets/icons/icon-arrow-down-20.svg"), 20, colour, opacity));
    }
    // Disabled buttons would be greyed by the style on top of the 30 %; they stay enabled and
    // the steps do nothing without results.
    m_upButton->setCursor(any ? Qt::PointingHandCursor : Qt::ArrowCursor);
    m_downButton->setCursor(any ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// The index counts from zero, so the first of seven results reads "1 / 7".
QString TranscriptionWidget::counterText() const {
    if (m_searchResults.isEmpty())
        return QStringLiteral("0 / 0");
    return QStringLiteral("%1 / %2").arg(m_currentSearchIndex + 1).arg(m_searchResults.size());
}

void TranscriptionWidget::performSearch(bool force) {
    const QString query = m_searchField->text().toLower().trimmed();
    // An edit that leaves the trimmed lower-case query the same, such as a space typed at the end,
    // keeps the current result. An empty query goes on, so that old results and marks are cleared.
    if (!force && query == m_searchQuery && !query.isEmpty())
        return;
    m_searchQuery = query;
    m_searchResults.clear();
    m_currentSearchIndex = -1;
    if (!query.isEmpty()) {
        // Results are collected in reading order, one for each match. Two matches in paragraph 0
        // and one in paragraph 2 give three results, and stepping visits both in paragraph 0
        // before moving on.
        for (qsizetype i = 0; i < m_merged.size(); ++i) {
            const QList<int> matches = findMatches(m_merged.at(i).transcript, query);
            for (qsizetype k = 0; k < matches.size(); ++k)
                m_searchResults.append({static_cast<int>(k), static_cast<int>(i)});
        }
    }
    m_items->invalidateAll();
    m_list->allItemsChanged();
    if (!m_searchResults.isEmpty()) {
        m_currentSearchIndex = 0;
        scrollToSearchResult();
    }
    refreshSearchBar();
}

// Finds the matches of one paragraph again instead of storing them. It uses the same findMatches
// and query as performSearch, so the k-th span here is the result stored with matchIndex k, and
// that is how the current one is recognised.
QList<TranscriptionWidget::MatchSpan> TranscriptionWidget::matchSpans(int utteranceIndex) const {
    QList<MatchSpan> spans;
    if (!m_inputs.isSearchVisible || m_searchQuery.isEmpty() || utteranceIndex < 0 ||
        utteranceIndex >= m_merged.size())
        return spans;
    const QString& text = m_merged.at(utteranceIndex).transcript;
    const QList<int> matches = findMatches(text, m_searchQuery);
    const SearchResult* current =
        m_currentSearchIndex >= 0 && m_currentSearchIndex < m_searchResults.size()
            ? &m_searchResults.at(m_currentSearchIndex)
            : nullptr;
    for (qsizetype k = 0; k < matches.size(); ++k) {
        const int start = matches.at(k);
        // Cuts the span at the end of the text: a query of 4 characters matched at 8 in a text of
        // 10 gives a length of 2.
        const int length = std::min<int>(static_cast<int>(m_searchQuery.size()),
                                         static_cast<int>(text.size()) - start);
        if (length <= 0)
            continue;
        spans.append(
            {start, length,
             current && current->utteranceIndex == utteranceIndex && current->matchIndex == k});
    }
    return spans;
}

void TranscriptionWidget::scrollToSearchResult() {
    if (m_currentSearchIndex < 0 || m_currentSearchIndex >= m_searchResults.size())
        return;
    // Goes straight to the list instead of through scrollToIndex, so the pause after a user's
    // scroll doesn't hold it back.
    m_list->scrollTo(m_searchResults.at(m_currentSearchIndex).utteranceIndex, kForcedAlignment,
                     kForcedScrollMs, QEasingCurve::InOutCubic);
}

void TranscriptionWidget::stepSearch(int delta) {
    if (m_searchResults.isEmpty())
        return;
    const auto count = static_cast<int>(m_searchResults.size());
    // Wraps at both ends. Adding count keeps the left side of % from going negative: with five
    // results, a step back from 0 gives (0 - 1 + 5) % 5 = 4, and a step on from 4 gives 10 % 5 =
    // 0.
    m_currentSearchIndex = (m_currentSearchIndex + delta + count) % count;
    m_items->invalidateAll();
    m_list->allItemsChanged();
    refreshSearchBar();
    scrollToSearchResult();
}

void TranscriptionWidget::nextSearchResult() {
    stepSearch(1);
}

void TranscriptionWidget::previousSearchResult() {
    stepSearch(-1);
}

// Goes back to the first result from wherever the steps have led; both Return in the field and the
// search icon come here.
void TranscriptionWidget::firstSearchResult() {
    if (m_searchResults.isEmpty())
        return;
    m_currentSearchIndex = 0;
    m_items->invalidateAll();
    m_list->allItemsChanged();
    refreshSearchBar();
    scrollToSearchResult();
}

// ---- Auto-scroll ----

void TranscriptionWidget::scrollToIndex(int index) {
    if (index < 0 || index >= m_merged.size())
        return;
    // A requested scroll ignores both the user's pause and the test for being in view. The flag is
    // used up by one scroll, after which following playback is gentle again.
    if (m_forceNextScroll) {
        m_list->scrollTo(index, kForcedAlignment, kForcedScrollMs, QEasingCurve::InOutCubic);
        m_forceNextScroll = false;
        m_lastAutoScrollIndex = index;
        return;
    }
    // Returns before the index is recorded, so that setInputs still sees this paragraph as one to
    // scroll to.
    if (m_isUserScrolling)
        return;
    // A paragraph that is listed as visible but whose trailing edge lies beyond the limit doesn't
    // count as in view, so the list moves before its end is reached.
    bool inView = false;
    for (const VisibleItem& item : m_list->visibleItems()) {
        if (item.index == index) {
            inView = item.trailingEdge <= kTrailingEdgeLimit;
            break;
        }
    }
    if (!inView)
        m_list->scrollTo(index, kAutoAlignment, kAutoScrollMs, QEasingCurve::OutCubic);
    // Recorded even when no scroll was needed, so the same paragraph isn't checked again at each
    // change of position.
    m_lastAutoScrollIndex = index;
}

// Each scroll by the user drops the running timer and starts another, so the pause is counted from
// the last scroll and not from the first.
void TranscriptionWidget::handleUserScroll() {
    m_isUserScrolling = true;
    m_userScrollTimer.reset();
    m_userScrollTimer = m_timers->after(std::chrono::milliseconds(kUserScrollPauseMs), [this] {
        m_isUserScrolling = false;
        m_userScrollTimer.reset();
    });
}

void TranscriptionWidget::jumpToCurrent() {
    const int current = findCurrentUtteranceIndex(m_merged, m_inputs.currentPosition);
    if (current < 0)
        return;
    // The flag forces this one scroll; ending the pause as well lets the list go on following
    // playback from here without waiting.
    m_forceNextScroll = true;
    m_isUserScrolling = false;
    m_userScrollTimer.reset();
    scrollToIndex(current);
}

void TranscriptionWidget::tapUtterance(int index) {
    if (index < 0 || index >= m_merged.size())
        return;
    // Set before the callback, which may change the playback position at once and so lead back
    // through setInputs to scrollToIndex. Nothing is scrolled here; the flag waits for the next
    // call that gets that far.
    m_forceNextScroll = true;
    if (!m_callbacks.onUtteranceTap)
        return;
    const MergedUtterance& u = m_merged.at(index);
    PUtterance tapped;
    tapped.set_speaker(u.speaker);
    tapped.set_startseconds(u.startSeconds);
    tapped.set_endseconds(u.endSeconds);
    tapped.set_transcript(u.transcript.toStdString());
    tapped.set_confidence(u.confidence);
    // The translation and its language are set together or not at all, so the receiver doesn't get
    // a language without a text.
    if (!u.translatedText.isEmpty()) {
        tapped.set_translatedtext(u.translatedText.toStdString());
        tapped.set_translationlanguage(u.translationLanguage.toStdString());
    }
    m_callbacks.onUtteranceTap(tapped);
}

void TranscriptionWidget::openSpeakerSheet() {
    if (!m_openSpeakerSheet) {
        core::logger.info(QLatin1String(kArea) + QStringLiteral(" no speaker sheet to open"));
        return;
    }
    SpeakerSheetRequest request;
    request.speakerTags = m_inputs.speakerTags;
    if (m_inputs.utterances)
        request.utterances = *m_inputs.utterances;
    request.recipients = m_inputs.recipients;
    request.onRecipientTap = m_callbacks.onRecipientTap;
    // Captures a copy of the callback and not the widget, so saving doesn't depend on this view
    // still being there.
    request.onSave = [save = m_callbacks.onSpeakerTagsChanged](QList<models::JSpeakerTag> tags) {
        return saveSpeakerTags(save, std::move(tags));
    };
    m_openSpeakerSheet(this, std::move(request));
}

// ---- Pointer and selection ----

std::pair<int, int> TranscriptionWidget::selectionIn(int index) const {
    // Gives the selected range within one paragraph, or an empty one. The anchor may lie after the
    // focus when the user dragged upwards, so the two are put in order first. With the anchor at
    // paragraph 3, position 5, and the focus at paragraph 1, position 10, paragraph 1 is selected
    // from 10 to its end, paragraph 2 whole, and paragraph 3 from 0 to 5.
    if (m_selectionAnchor.index < 0 || m_selectionFocus.index < 0 ||
        m_selectionAnchor == m_selectionFocus)
        return {0, 0};
    auto [first, last] = std::minmax(
        m_selectionAnchor, m_selectionFocus, [](const TextPoint& a, const TextPoint& b) {
            return a.index != b.index ? a.index < b.index : a.position < b.position;
        });
    if (index < first.index || index > last.index || index >= m_merged.size())
        return {0, 0};
    const int length = static_cast<int>(m_merged.at(index).transcript.size());
    const int from = index == first.index ? std::clamp(first.position, 0, length) : 0;
    const int to = index == last.index ? std::clamp(last.position, 0, length) : length;
    return {from, to};
}

QString TranscriptionWidget::selectedText() const {
    QStringList parts;
    const int from = std::min(m_selectionAnchor.index, m_selectionFocus.index);
    const int to = std::max(m_selectionAnchor.index, m_selectionFocus.index);
    // An index of -1 means there is no point; the loop then starts at 0, but selectionIn returns
    // empty ranges and the result is an empty string.
    for (int i = std::max(0, from); i <= to && i < m_merged.size(); ++i) {
        const auto [start, end] = selectionIn(i);
        if (end > start)
            parts.append(m_merged.at(i).transcript.mid(start, end - start));
    }
    return parts.join(QLatin1Char('\n'));
}

bool TranscriptionWidget::eventFilter(QObject* watched, QEvent* event) {
    if (!m_list)
        return false;
    if (watched == m_listPage && event->type() == QEvent::Resize) {
        placeJumpButton();
        return false;
    }
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // The key is taken only when there is text to copy; otherwise the list handles it and the
        // clipboard keeps its content.
        if (key->matches(QKeySequence::Copy) && !selectedText().isEmpty()) {
            QApplication::clipboard()->setText(selectedText());
            return true;
        }
        return false;
    }
    if (watched != m_list->viewport())
        return false;
    const int width = m_list->viewport()->width();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // The filter sees the copy key only while the list has the focus, so a press gives it the
        // focus.
        m_list->setFocus(Qt::MouseFocusReason);
        QPoint inItem;
        m_pressPoint = mouse->position().toPoint();
        m_pressedIndex = m_list->indexAt(m_pressPoint, &inItem);
        m_pressOnChip = m_pressedIndex >= 0 && m_items->hitsChip(m_pressedIndex, width, inItem);
        m_selecting = false;
        // Every left press starts a new, empty selection and so removes the old one. A press below
        // the rows stores index -1, which selectionIn treats as nothing selected.
        m_selectionAnchor = {
            m_pressedIndex,
            m_pressedIndex >= 0 ? m_items->textPositionAt(m_pressedIndex, width, inItem, true) : 0};
        m_selectionFocus = m_selectionAnchor;
        m_list->viewport()->update();
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A drag selects only if it began on a paragraph and not on its chip.
        if (!(mouse->buttons() & Qt::LeftButton) || m_pressedIndex < 0 || m_pressOnChip)
            return false;
        const QPoint point = mouse->position().toPoint();
        // Until the pointer has moved the platform's drag distance the press still counts as a
        // tap, so a slightly shaky click doesn't turn into a selection.
        if (!m_selecting &&
            (point - m_pressPoint).manhattanLength() < QApplication::startDragDistance())
            return true;
        m_selecting = true;
        QPoint inItem;
        int index = m_list->indexAt(point, &inItem);
        // Outside the rows the selection runs to an end of the transcript: above the view to the
        // start of paragraph 0, otherwise to the last paragraph. The y of 1 << 20, about a million
        // pixels, lies below any ordinary paragraph and so stands for the end of its text.
        if (index < 0) {
            index = point.y() < 0 ? 0 : static_cast<int>(m_merged.size()) - 1;
            inItem = point.y() < 0 ? QPoint(0, 0) : QPoint(width, 1 << 20);
        }
        m_selectionFocus = {index, m_items->textPositionAt(index, width, inItem, true)};
        m_list->viewport()->update();
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // A tap needs the release on the same paragraph as the press, without a drag. The chip
        // needs both on the chip: pressing it and letting go over the text does nothing.
        if (!m_selecting && m_pressedIndex >= 0) {
            QPoint inItem;
            const int index = m_list->indexAt(mouse->position().toPoint(), &inItem);
            if (index == m_pressedIndex) {
                if (m_pressOnChip && m_items->hitsChip(index, width, inItem))
                    openSpeakerSheet();
                else if (!m_pressOnChip)
                    tapUtterance(index);
            }
        }
        // Only the press ends here. Anchor and focus stay, so the selected text can still be
        // copied afterwards.
        m_selecting = false;
        m_pressedIndex = -1;
        return true;
    }
    // A double click comes as an event type of its own and goes on to the list. The release that
    // follows finds m_pressedIndex at -1, so the second click doesn't tap again.
    default:
        return false;
    }
}

} // namespace mavunt::ui
