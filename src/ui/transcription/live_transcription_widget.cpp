/*
 * Shows a meeting's live captions in a scrolling list, with floating cards, a pill and transport
 * buttons laid over it. The chunk feed owns the meeting, its chunks, languages and summary texts;
 * its signals move changed chunks into the list's items and then run one refresh that sets what is
 * visible from the current state. The recording engine's observables lead to the same refresh, and
 * user actions go back to the feed, the engine or the delivery object. Every refresh ends by
 * placing the layers, because visibility and top space decide the geometry. One auto-scroll flag,
 * changed by scrolling and by the pill, decides whether new chunks pull the list to its end.
 */
#include "ui/transcription/live_transcription_widget.h"

#include "core/logger.h"
#include "l10n/localization.h"
#include "recording/meeting_recording_service.h"
#include "state/live_transcription/live_panel_rules.h"
#include "ui/summary/summary_pages.h"
#include "ui/theme/theme.h"
#include "ui/transcription/live_chunk_items.h"
#include "ui/transcription/live_panel_controls.h"
#include "ui/transcription/positioned_list.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/modal_overlay.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/plain_toast.h"
#include "ui/widgets/rounded_box.h"
#include "ui/widgets/svg_icon.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace mavunt::ui {

namespace {

using recording::STTConnectionState;

// Margins in pixels: side and top for the floating column, bottom for both the pill and the
// transport, right for the pill alone. The card height is used for the standalone language card
// and the standalone summary card.
constexpr int kSide = 12;
constexpr int kTop = 8;
constexpr int kBottom = 12;
constexpr int kPillRight = 16;
constexpr int kLanguageCardHeight = 112;

// Only these two states offer a reconnect; in any other state the chip stays hidden, even if no
// words are arriving yet.
bool streamDown(STTConnectionState state) {
    return state == STTConnectionState::disconnected || state == STTConnectionState::error;
}

// A chip of the input sheet: a language that is chosen or not.
QPushButton* languageChip(const QString& code, const QString& name, QWidget* parent) {
    auto* chip = new QPushButton(name, parent);
    // The object name carries the language code: the input sheet cuts off the five characters of
    // "chip_" to get it back, so "chip_en" gives "en". Changing the prefix means changing that cut
    // too.
    chip->setObjectName(QStringLiteral("chip_") + code);
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setMinimumHeight(34);
    const AppTokens& tokens = tokensOf();
    chip->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 17px; padding: 0 14px; "
                       "background: transparent; color: %2; }"
                       "QPushButton:checked { background: %3; border-color: %3; color: %4; }")
            .arg(tokens.borderStrong.name(QColor::HexArgb), tokens.textPrimary.name(),
                 tokens.primary.name(), tokens.onPrimary.name()));
    return chip;
}

// Plain text is forced so that QLabel does not take a text that looks like markup for rich text.
QLabel* sheetLabel(const QString& text, Typo typo, Token tone, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    setTextRole(label, typo, tone);
    return label;
}

// A bottom sheet of the panel's language choices: dismissed by a tap beside it or back.
struct LanguageSheet {
    ModalOverlay* overlay;
    RoundedBox* sheet;
    QVBoxLayout* column;
};

// Builds the frame that both language sheets share. The card is made without a parent and is not
// yet in the overlay: the caller fills the column, then passes the card to setCard before showing.
LanguageSheet languageSheet(QWidget* owner, const QString& name, int spacing) {
    auto* overlay = new ModalOverlay(owner, ModalOverlay::Placement::bottom);
    overlay->setObjectName(name);
    overlay->setDismissOnOutsideTap(true);
    overlay->setBackClosable(true);
    auto* sheet = new RoundedBox(Token::surface, 16);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(spacing);
    return {overlay, sheet, column};
}

} // namespace

// The order of the steps matters. The feed comes first because the empty state reads its meeting;
// the controls come before the subscriptions because the clock writes into both accessories; the
// feed starts only once its signals are connected, so nothing it reports from the start is missed.
// The last two calls draw the first state without waiting for a signal.
LiveTranscriptionWidget::LiveTranscriptionWidget(LiveTranscriptionContext context,
                                                 models::JMeeting meeting, QString meetingMessageId,
                                                 QWidget* parent)
    : QWidget(parent), m_context(std::move(context)) {
    setObjectName(QStringLiteral("liveTranscriptionPanel"));
    // A timer source given by the caller wins, then the engine's own, then the system's. It has to
    // be set before the feed is built from these dependencies, and the start scroll below uses it
    // as well.
    if (!m_context.feed.timers)
        m_context.feed.timers =
            m_context.recording ? m_context.recording->timers() : core::TimerSource::system();
    m_feed = std::make_unique<state::live::LiveChunkFeed>(m_context.feed, std::move(meeting),
                                                          std::move(meetingMessageId));
    m_items = std::make_unique<LiveChunkItems>();
    // The list keeps working with the items object given here, which the panel owns separately;
    // the destructor takes care that the list goes first.
    m_list = new PositionedList(*m_items, this);
    m_list->setObjectName(QStringLiteral("liveChunkList"));
    m_items->attach(m_list);
    m_loading = new LoadingWidget(32, this);

    buildEmptyState();

    m_pill = new AutoScrollPill(
        [this] {
            // The flag is set before the refresh so that the pill hides at once, and before the
            // scroll so that chunks arriving meanwhile continue to pull the list down.
            m_autoScroll = true;
            refresh();
            scrollToBottom();
        },
        this);

    buildControls();

    followFeed();
    followRecording();

    m_feed->start();
    refreshLanguages();
    refresh();
    // A reader who has scrolled back by then keeps their place.
    m_startScroll = m_context.feed.timers->after(std::chrono::milliseconds(kStartScrollMs), [this] {
        if (m_autoScroll && !m_feed->chunks().isEmpty())
            scrollToBottom();
    });
}

// What the panel shows before the first words: waiting in a live meeting, else a note that the
// transcription starts with the recording.
void LiveTranscriptionWidget::buildEmptyState() {
    // The icon and the text are chosen here from the meeting's status at construction; refresh
    // only shows or hides the whole widget.
    m_empty = new QWidget(this);
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch(1);
    const bool live = m_feed->meeting().status() == MS_LIVE;
    auto* emptyIcon = new SvgIcon(live ? QStringLiteral("assets/icons/icon-audio-24.svg")
                                       : QStringLiteral("assets/icons/icon-subtitles-off-48.svg"),
                                  QSize(64, 64), m_empty);
    if (live)
        emptyIcon->setTint(Token::iconBrand);
    else
        emptyIcon->setTint(Token::textDisabled);
    m_emptyIcon = emptyIcon;
    emptyColumn->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(12);
    m_emptyText = new QLabel(live ? QStringLiteral("Waiting for transcription...")
                                  : QStringLiteral("Transcription will start with recording"),
                             m_empty);
    m_emptyText->setObjectName(QStringLiteral("liveEmptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setWordWrap(true);
    setTextRole(m_emptyText, Typo::body2, Token::textTertiary);
    emptyColumn->addWidget(m_emptyText);
    emptyColumn->addStretch(1);
}

// A reset replaces all items with the feed's list, while a merge passes only the changed chunks to
// onChunksMerged. Language changes redraw only the cards and the translation code, without a full
// refresh.
void LiveTranscriptionWidget::followFeed() {
    connect(m_feed.get(), &state::live::LiveChunkFeed::chunksReset, this, [this] {
        m_items->reset(m_feed->chunks().list());
        refresh();
        // The scroll waits for the next turn of the event loop so that the list can take in its
        // new rows first. The flag is tested again there because the user may have scrolled away
        // in between, and with the panel as context the call is dropped if the panel is gone.
        if (m_autoScroll && !m_feed->chunks().isEmpty())
            QTimer::singleShot(0, this, [this] {
                if (m_autoScroll)
                    scrollToBottom();
            });
    });
    connect(m_feed.get(), &state::live::LiveChunkFeed::chunksMerged, this,
            &LiveTranscriptionWidget::onChunksMerged);
    connect(m_feed.get(), &state::live::LiveChunkFeed::loadingChanged, this, [this] {
        m_items->setLoadingMore(m_feed->isLoadingMore());
        refresh();
    });
    connect(m_feed.get(), &state::live::LiveChunkFeed::languagesChanged, this,
            &LiveTranscriptionWidget::refreshLanguages);
    connect(m_feed.get(), &state::live::LiveChunkFeed::summaryChanged, this,
            &LiveTranscriptionWidget::refresh);
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &LiveTranscriptionWidget::onScrolled);
}

// The recording's meeting, state, connection and clock, and the signed-in user.
void LiveTranscriptionWidget::followRecording() {
    if (m_context.recording) {
        recording::MeetingRecordingService& engine = *m_context.recording;
        engine.currentMeetingId.subscribe(
            this, [this](const auto&) { refresh(); }, false);
        engine.isRecording.subscribe(
            this, [this](bool) { refresh(); }, false);
        engine.sttConnectionState.subscribe(
            this, [this](STTConnectionState) { refresh(); }, false);
        // Both accessories get the seconds, since either the single card or the carousel may be
        // showing and refresh can swap them at any time.
        engine.elapsedSeconds.subscribe(
            this,
            [this](int seconds) {
                m_accessory->setSeconds(seconds);
                m_carouselAccessory->setSeconds(seconds);
            },
            true);
    }
    if (m_context.uid)
        m_context.uid->subscribe(
            this, [this](const QString&) { refresh(); }, false);
}

// The list is a child widget, so left alone it would be deleted by the QWidget destructor, after
// the members and with them the items it reads. Deleting it here reverses that order.
LiveTranscriptionWidget::~LiveTranscriptionWidget() {
    // The start scroll's callback reaches the feed and the list, so its handle is given up before
    // either goes.
    m_startScroll.reset();
    // The list's delegate goes after the list.
    delete m_list;
    // scrollToBottom tests this pointer, so a late call returns instead of using the deleted list.
    m_list = nullptr;
}

// Creates every card once, hidden or not, and leaves the choice between them to refresh. The
// language card and its accessory exist twice because a widget can have only one parent: one pair
// stands alone, the other sits in the carousel. Both pairs share the same actions and must be
// given the same values.
void LiveTranscriptionWidget::buildControls() {
    auto reconnect = [this] {
        if (m_context.recording)
            m_tasks.start(m_context.recording->manualReconnectStt());
    };
    LanguageCard::Actions actions;
    actions.onTranslationToggled = [this](bool on) { m_feed->setTranslationEnabled(on); };
    actions.onInputLanguagesTap = [this] { m_tasks.start(openInputLanguageSheet()); };
    actions.onTargetLanguageTap = [this] { m_tasks.start(openTargetLanguageSheet()); };

    m_topColumn = new QWidget(this);
    auto* column = new QVBoxLayout(m_topColumn);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_accessory = new ConnectionAccessory(reconnect);
    m_languageCard = new LanguageCard(actions, m_accessory, m_topColumn);
    m_languageCard->setFixedHeight(kLanguageCardHeight);
    column->addWidget(m_languageCard);
    m_carouselAccessory = new ConnectionAccessory(reconnect);
    m_carouselCard = new LanguageCard(actions, m_carouselAccessory);
    m_carouselSummary =
        new SummaryFloatingCard([this] { openSummaryPage(m_feed->summaryTexts()); });
    m_carousel = new CardCarousel(m_carouselCard, m_carouselSummary, m_topColumn);
    column->addWidget(m_carousel);
    m_summaryCard =
        new SummaryFloatingCard([this] { openSummaryPage(m_feed->summaryTexts()); }, m_topColumn);
    m_summaryCard->setFixedHeight(kLanguageCardHeight);
    column->addWidget(m_summaryCard);
    m_reconnect = new ReconnectChip(reconnect, m_topColumn);
    m_reconnect->setFixedSize(m_reconnect->sizeHint());
    column->addWidget(m_reconnect, 0, Qt::AlignLeft);
    column->addStretch(1);

    m_transport = new FloatingTransport([this] { pauseOrResume(); },
                                        [this] { m_tasks.start(stopRecording()); }, this);
}

// An empty user id is never the host. Without that test, a signed-out user would match a meeting
// whose host id is empty too.
bool LiveTranscriptionWidget::isHost() const {
    return m_context.uid && !m_context.uid->get().isEmpty() &&
           m_context.uid->get() == m_feed->meeting().hostUserId();
}

// True for a paused recording as well, since only the meeting's id is compared. An engine with no
// current meeting holds no value, which never equals an id.
bool LiveTranscriptionWidget::recordingHere() const {
    return m_context.recording &&
           m_context.recording->currentMeetingId() == std::optional(m_feed->meeting().id());
}

bool LiveTranscriptionWidget::recordingNow() const {
    return recordingHere() && m_context.recording->isRecording();
}

// Reads the hidden flags that refresh has set, not isVisible, which would be false for everything
// while the panel itself is not on screen.
QString LiveTranscriptionWidget::contentState() const {
    if (!m_loading->isHidden())
        return QStringLiteral("loading");
    return m_list->isHidden() ? QStringLiteral("empty") : QStringLiteral("list");
}

QString LiveTranscriptionWidget::emptyText() const {
    return m_emptyText->text();
}

// An unset and an empty target both show as "--". Both language cards are updated, whichever is
// showing, so the swap in refresh needs no language update.
void LiveTranscriptionWidget::refreshLanguages() {
    const QString input = state::live::inputLabel(m_feed->inputLanguages());
    const auto& target = m_feed->translationTarget();
    const QString targetLabel =
        target && !target->isEmpty() ? state::live::displayLanguage(*target) : QStringLiteral("--");
    m_languageCard->setValues(input, m_feed->translationEnabled(), targetLabel);
    m_carouselCard->setValues(input, m_feed->translationEnabled(), targetLabel);
    m_items->setTranslationCode(m_feed->translationCode());
}

// Derives everything shown from the feed, the engine and the user, and keeps no state of its own
// apart from the top space, so it can be called after any change and as often as needed. Loading
// hides both list and empty state; otherwise exactly one of those two shows.
void LiveTranscriptionWidget::refresh() {
    const bool loading = m_feed->isLoading();
    const bool hasChunks = !m_feed->chunks().isEmpty();
    m_loading->setVisible(loading);
    m_list->setVisible(!loading && hasChunks);
    m_empty->setVisible(!loading && !hasChunks);
    m_pill->setVisible(!m_autoScroll && hasChunks);

    const bool host = isHost();
    const QStringList& summary = m_feed->summaryTexts();
    // A host sees the language card until the first summary text arrives, then the carousel that
    // holds both. Anyone else sees the summary card, or no card while there is no summary.
    m_languageCard->setVisible(host && summary.isEmpty());
    m_carousel->setVisible(host && !summary.isEmpty());
    m_carouselSummary->setTexts(summary);
    m_summaryCard->setVisible(!host && !summary.isEmpty());
    m_summaryCard->setTexts(summary);
    // Without an engine the state counts as disconnected, yet the reconnect chip stays hidden
    // because recordingNow is then false.
    const STTConnectionState stt = m_context.recording ? m_context.recording->sttConnectionState()
                                                       : STTConnectionState::disconnected;
    m_accessory->setState(stt);
    m_carouselAccessory->setState(stt);
    m_reconnect->setVisible(host && recordingNow() && streamDown(stt));
    // Uses isHidden because isVisible is false for every child of a hidden parent: once hidden,
    // the column could never be shown again.
    m_topColumn->setVisible(!m_languageCard->isHidden() || !m_carousel->isHidden() ||
                            !m_summaryCard->isHidden() || !m_reconnect->isHidden());
    const bool live = m_feed->meeting().status() == MS_LIVE;
    // Asks for recordingHere rather than recordingNow, so that the transport stays during a pause
    // and offers the resume.
    m_transport->setVisible(host && recordingHere() && live);
    m_transport->setValues(recordingNow(), recordingHere());
    // The condition is the whole "recordingNow() || live". At a panel height of 600 the content
    // gets 560 pixels in a live meeting and 592 otherwise.
    m_topSpace = recordingNow() || live ? 40 : 8;
    placeLayers();
}

// Sets all geometry by hand because the layers overlap. It relies on the visibilities and the top
// space already being up to date, so refresh calls it last; a resize changes neither and calls it
// directly.
void LiveTranscriptionWidget::placeLayers() {
    const QRect content(0, m_topSpace, width(), std::max(0, height() - m_topSpace));
    m_list->setGeometry(content);
    m_empty->setGeometry(content);
    m_loading->setGeometry(
        QRect(QPoint(0, 0), QSize(32, 32)).translated(content.center() - QPoint(16, 16)));
    const QSize pill = m_pill->sizeHint();
    m_pill->setGeometry(width() - kPillRight - pill.width(), height() - kBottom - pill.height(),
                        pill.width(), pill.height());
    const int columnWidth = std::max(0, width() - 2 * kSide);
    // heightForWidth returns -1 when nothing in the layout depends on the width; the size hint's
    // height is used then.
    m_topColumn->setGeometry(kSide, kTop, columnWidth,
                             m_topColumn->layout()->heightForWidth(columnWidth) > 0
                                 ? m_topColumn->layout()->heightForWidth(columnWidth)
                                 : m_topColumn->sizeHint().height());
    // The first caption starts below the floating cards.
    m_items->setHeadHeight(
        m_topColumn->isHidden() ? 0 : m_topColumn->geometry().bottom() - m_topSpace + 12);
    const QSize transport = m_transport->sizeHint();
    m_transport->setGeometry((width() - transport.width()) / 2,
                             height() - kBottom - transport.height(), transport.width(),
                             transport.height());
    // The raise order sets the stacking: cards above the list, transport above the cards, pill on
    // top. The pill and the transport share the bottom edge and can overlap in a narrow panel.
    m_topColumn->raise();
    m_transport->raise();
    m_pill->raise();
}

void LiveTranscriptionWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeLayers();
}

void LiveTranscriptionWidget::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        m_items->invalidateStyle();
}

// Does nothing while the list is hidden or has no items, so callers need not check whether loading
// has ended. The target is the foot item, not a pixel offset.
void LiveTranscriptionWidget::scrollToBottom(int durationMs) {
    if (!m_list || m_list->isHidden() || m_items->itemCount() == 0)
        return;
    m_list->scrollTo(m_items->footIndex(), 0.0, durationMs, QEasingCurve::OutCubic);
}

// Runs on each change of the scroll bar, whether by the user, by an animation or by a change of
// content. It keeps the auto-scroll flag in step with the position and asks for more chunks near
// the top.
void LiveTranscriptionWidget::onScrolled() {
    QScrollBar* bar = m_list->verticalScrollBar();
    const int offset = bar->value();
    // Near the end counts as the end: with a maximum of 2000, offset 1900 is at the bottom and
    // 1899 is not.
    const bool atBottom = offset >= bar->maximum() - kNearEdgePx;
    // The program's own scroll to the end passes through offsets far from it: only the user
    // turns auto-scroll off.
    if (!atBottom && m_autoScroll && !m_list->isAnimating()) {
        m_autoScroll = false;
        refresh();
    } else if (atBottom && !m_autoScroll) {
        m_autoScroll = true;
        refresh();
    }
    // A separate test, not an else, because a short list can be near both ends at once: with a
    // maximum of 80, every offset is. The loading and more-data checks prevent a request for each
    // pixel scrolled.
    if (offset <= kNearEdgePx && !m_feed->isLoadingMore() && m_feed->hasMoreData() &&
        !m_list->isAnimating())
        m_feed->loadMoreChunks();
}

void LiveTranscriptionWidget::onChunksMerged(
    const QList<models::JLiveTranscriptionChunk>& changed) {
    // Has to be read before the loop, which fills the items. Only the step from no chunks to some
    // resets the list; later merges rely on upsert alone.
    const bool wasEmpty = m_items->chunkCount() == 0;
    for (const auto& chunk : changed)
        m_items->upsert(chunk);
    if (wasEmpty)
        m_list->resetItems();
    refresh();
    if (m_autoScroll && !m_feed->chunks().isEmpty())
        QTimer::singleShot(0, this, [this] {
            if (m_autoScroll)
                scrollToBottom();
        });
}

// The context's callback takes precedence. Without it the page goes on the stack that holds this
// panel, and if there is none, nothing opens.
void LiveTranscriptionWidget::openSummaryPage(const QStringList& texts) {
    if (m_context.openSummary) {
        m_context.openSummary(this, texts);
        return;
    }
    if (PageStack* stack = PageStack::of(this))
        stack->push(new LiveSummaryDetailScreen(texts));
}

// Acts only on this meeting's recording, so a recording of another meeting is left alone. A
// recording that is here but not running is taken as paused.
void LiveTranscriptionWidget::pauseOrResume() {
    if (!m_context.recording || !recordingHere())
        return;
    if (recordingNow())
        m_context.recording->pauseRecording();
    else
        m_context.recording->resumeRecording();
}

// Returns nothingToStop, without a toast, when there is no delivery object or the recording
// belongs to another meeting. The outcome goes to the caller in every case, even when the panel
// has gone by then.
QCoro::Task<state::RecordingDelivery::Outcome> LiveTranscriptionWidget::stopRecording() {
    if (!m_context.delivery || !recordingHere())
        co_return state::RecordingDelivery::Outcome::nothingToStop;
    state::RecordingDelivery::Request request;
    request.place = state::StopPlace::livePanel;
    // The panel may be destroyed while the stop is awaited. After the await, no member may be used
    // before this pointer has been tested.
    QPointer<LiveTranscriptionWidget> self(this);
    auto stopping = m_context.delivery->stop(std::move(request));
    const state::RecordingDelivery::Delivery delivered = co_await stopping;
    if (!self)
        co_return delivered.outcome;
    const l10n::Lt& lt = l10n::textsOf(m_context.localization);
    for (const state::StopToast& told : state::stopToasts(delivered.outcome, false, lt))
        showPlainToast(this, told.text, told.isLong ? ToastLength::Long : ToastLength::Short);
    co_return delivered.outcome;
}

ModalOverlay* LiveTranscriptionWidget::openSheet() const {
    return m_sheet;
}

QCoro::Task<void> LiveTranscriptionWidget::openInputLanguageSheet() {
    // Both sheets share m_sheet, so a second one is refused while either is open. The pointer
    // clears itself when the overlay is deleted, which lets the next sheet open.
    if (!ModalOverlay::hasWindow() || m_sheet)
        co_return;
    const LanguageSheet frame = languageSheet(this, QStringLiteral("inputLanguageSheet"), 14);
    ModalOverlay* overlay = frame.overlay;
    QPointer<ModalOverlay> guard(overlay);
    RoundedBox* sheet = frame.sheet;
    QVBoxLayout* column = frame.column;
    auto* header = new QHBoxLayout;
    header->addWidget(sheetLabel(QStringLiteral("Input languages (max 3)"), Typo::title2,
                                 Token::textPrimary, sheet));
    auto* counter = sheetLabel(QString(), Typo::label2, Token::textTertiary, sheet);
    counter->setObjectName(QStringLiteral("inputCounter"));
    header->addWidget(counter);
    header->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), sheet);
    done->setObjectName(QStringLiteral("inputDone"));
    connect(done, &QPushButton::clicked, overlay, [guard] {
        if (guard)
            guard->finish();
    });
    header->addWidget(done);
    column->addLayout(header);
    auto* chips = new QGridLayout;
    chips->setSpacing(8);
    QList<QPushButton*> buttons;
    for (const auto& option : state::live::languageOptions()) {
        QPushButton* chip = languageChip(option.code, option.name, sheet);
        // Listens to clicked, not toggled: setChecked in redraw does not emit clicked, so
        // redrawing the chips cannot change the languages again.
        connect(chip, &QPushButton::clicked, this, [this, code = option.code](bool selected) {
            m_feed->toggleInputLanguage(code, selected);
            // A stream in any state but disconnected, error included, is initialized again, with
            // the meeting read after the toggle. With no stream, only the feed's choice changes.
            if (m_context.recording &&
                m_context.recording->sttConnectionState() != STTConnectionState::disconnected)
                m_tasks.start(m_context.recording->initializeSpeechToText(m_feed->meeting()));
        });
        // The button count before the append is the chip's index, laid out three to a row: the
        // fifth chip has index 4 and goes to row 1, column 1.
        chips->addWidget(chip, int(buttons.size()) / 3, int(buttons.size()) % 3);
        buttons.append(chip);
    }
    column->addLayout(chips);
    auto* footer = new QHBoxLayout;
    footer->addWidget(
        sheetLabel(QStringLiteral("Applied:"), Typo::label2, Token::textTertiary, sheet));
    auto* applied = new ElidedText(1, sheet);
    applied->setObjectName(QStringLiteral("inputApplied"));
    footer->addWidget(applied, 1);
    column->addLayout(footer);

    // Takes the counter, the names and the check marks from the feed's list, so a chip shows what
    // the feed holds and not merely that it was clicked. Two languages give "2 / 3".
    auto redraw = [this, counter, applied, buttons] {
        const QStringList& languages = m_feed->inputLanguages();
        counter->setText(QStringLiteral("%1 / 3").arg(languages.size()));
        QStringList names;
        for (const QString& code : languages)
            names.append(state::live::displayLanguage(code));
        applied->setText(names.join(QStringLiteral(" · ")));
        for (QPushButton* chip : buttons)
            chip->setChecked(languages.contains(chip->objectName().mid(5)));
    };
    redraw();
    // The overlay is the context, so the connection ends with the sheet whose labels and chips the
    // lambda points to.
    connect(m_feed.get(), &state::live::LiveChunkFeed::languagesChanged, overlay, redraw);
    overlay->setCard(sheet, 560, 12, 20);
    // Set before the wait begins, so that a second tap during it finds the sheet open.
    m_sheet = overlay;
    auto showing = ModalOverlay::showAndWait(guard, this);
    co_await showing;
}

// Lists the languages as rows, of which a tap picks one and closes the sheet. Since a choice ends
// it, the rows are built once and do not follow the feed's later changes.
QCoro::Task<void> LiveTranscriptionWidget::openTargetLanguageSheet() {
    if (!ModalOverlay::hasWindow() || m_sheet)
        co_return;
    const LanguageSheet frame = languageSheet(this, QStringLiteral("targetLanguageSheet"), 4);
    ModalOverlay* overlay = frame.overlay;
    QPointer<ModalOverlay> guard(overlay);
    RoundedBox* sheet = frame.sheet;
    QVBoxLayout* column = frame.column;
    auto* header = new QHBoxLayout;
    header->addWidget(
        sheetLabel(QStringLiteral("Translate to"), Typo::title2, Token::textPrimary, sheet));
    header->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Close"), sheet);
    close->setObjectName(QStringLiteral("targetClose"));
    connect(close, &QPushButton::clicked, overlay, [guard] {
        if (guard)
            guard->finish();
    });
    header->addWidget(close);
    column->addLayout(header);
    const std::optional<QString> target = m_feed->translationTarget();
    for (const auto& option : state::live::languageOptions()) {
        auto* row = new TapArea(
            [this, guard, code = option.code] {
                // The target is stored here, before the sheet closes, so the code passed to finish
                // is not needed by the code after the wait.
                m_feed->setTranslationTarget(code);
                if (guard)
                    guard->finish(code);
            },
            sheet);
        row->setObjectName(QStringLiteral("target_") + option.code);
        // With translation off the sheet still opens, but its rows cannot be tapped. This comes
        // before the label is made, because the label's tone is read from the row's enabled state.
        row->setEnabled(m_feed->translationEnabled());
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(4, 10, 4, 10);
        line->addWidget(sheetLabel(option.name, Typo::body1,
                                   row->isEnabled() ? Token::textPrimary : Token::textDisabled,
                                   row));
        line->addStretch(1);
        // An unset target equals no code, so no row gets the check mark then.
        if (target == option.code) {
            auto* check =
                new SvgIcon(QStringLiteral("assets/icons/icon-check-20.svg"), QSize(20, 20), row);
            check->setObjectName(QStringLiteral("targetCheck"));
            check->setTint(Token::iconBrand);
            line->addWidget(check);
        }
        column->addWidget(row);
    }
    overlay->setCard(sheet, 560, 12, 20);
    m_sheet = overlay;
    auto showing = ModalOverlay::showAndWait(guard, this);
    co_await showing;
}

} // namespace mavunt::ui
