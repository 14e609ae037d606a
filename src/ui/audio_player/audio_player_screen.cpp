/*
 * Shows one recorded meeting message, with its transcript and playback controls on one tab and its
 * live transcription on the other. The constructor opens a session and takes the controller and
 * the transcript from it; changes to their observables lead to refresh(), which works out the
 * whole view again from current state. User actions run the other way: play, pause and seek go
 * through the session, while resends, transcript retries and speaker tag changes run as
 * coroutines. refresh() touches nearly every widget, so buildUi() must have finished before
 * anything can trigger it.
 */
#include "ui/audio_player/audio_player_screen.h"

#include "core/logger.h"
#include "l10n/localization.h"
#include "models/meeting/message_state.h"
#include "state/audio_player/audio_player_controller.h"
#include "state/audio_player/transcript_tools.h"
#include "ui/audio_player/playback_seek_bar.h"
#include "ui/theme/theme.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/loading_widget.h"
#include "ui/widgets/page_stack.h"
#include "ui/widgets/svg_icon.h"

#include "meeting.pb.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace mavunt::ui {

using core::logger;
using models::EMessageState;

namespace {

// Message times are in microseconds, so this is the divisor that turns a difference of two of them
// into minutes.
constexpr qint64 kMinuteMicros = 60LL * 1000 * 1000;
// Ten seconds, in step with the "10" on the replay and forward icons; change them together.
constexpr int kSeekStepMs = 10000;

QIcon icon(const QString& name, int size, const QColor& colour) {
    return QIcon(renderSvgIcon(QStringLiteral("assets/icons/") + name, QSize(size, size), colour));
}

// Makes a flat 36 by 36 pixel button with a 20 pixel icon. The object name matters: tool() and
// toolNames() find the app bar's buttons by it, and refreshTools() compares those names with the
// wanted set.
QToolButton* toolButton(const QString& name, const QString& iconName, const QString& tooltip,
                        QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(icon(iconName, 20, tokensOf().iconPrimary));
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(36, 36);
    return button;
}

QLabel* label(const QString& text, Typo typo, Token tone, QWidget* parent) {
    auto* out = new QLabel(text, parent);
    out->setAlignment(Qt::AlignCenter);
    out->setWordWrap(true);
    setTextRole(out, typo, tone);
    return out;
}

// The default "Live" tab: the recording's stored chunks as the live copy shows them.
QWidget* storedChunksPanel(const QString& text, QWidget* parent) {
    auto* view = new QPlainTextEdit(parent);
    view->setObjectName(QStringLiteral("storedLiveChunks"));
    view->setReadOnly(true);
    view->setFrameShape(QFrame::NoFrame);
    // An empty text gets a placeholder, so the panel is never blank. The placeholder lives only in
    // this view; copyLiveTranscription() formats the chunks itself and so never copies it.
    view->setPlainText(text.isEmpty() ? QStringLiteral("No live transcription") : text);
    view->document()->setDocumentMargin(16);
    setTextRole(view, Typo::body2, Token::textPrimary);
    return view;
}

} // namespace

AudioPlayerScreen::AudioPlayerScreen(AudioPlayerContext context, models::JMeetingMessage message,
                                     QString localFilePath, QString audioUrl, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_localFilePath(std::move(localFilePath)),
      m_audioUrl(std::move(audioUrl)) {
    // The path and the URL are passed from the members because the parameters were already moved
    // into them by the initialiser list. The user id is given as a function, so it is looked up
    // when asked for and follows a later sign-in or sign-out.
    m_session = m_context.sessions.open(
        state::AudioPlayerController::Input{std::move(message), m_localFilePath, m_audioUrl},
        l10n::textsOf(m_context.localization),
        [records = &m_context.records] { return records->signedInUserId(); });
    // message() reads through this pointer, so it must be set before anything below asks for the
    // message. The constructor's own parameter of that name has been moved from by now and hides
    // the method, hence the explicit this-> further down.
    m_controller = &m_session->controller();
    m_transcript = &m_session->transcript();

    // The meeting row is read at once; the transcript view is made knowing whether this user
    // hosts it (only the host may ask for a new transcript).
    if (!this->message().meetingId().isEmpty())
        loadMeeting();
    // Has to come before the tab is chosen: a change of index fires currentChanged, whose handler
    // runs refresh() on the widgets made here.
    buildUi();
    // The first tab is chosen once, from what the message held when the screen opened.
    m_tabBar->setCurrentIndex(hasTranscript() ? TranscriptionTab : LiveTab);
    // QTabBar sends no signal when the index stays the same, so the page is also set directly
    // rather than left to the handler.
    m_tabPages->setCurrentIndex(m_tabBar->currentIndex());

    // The observables hold different value types, so they are listed through their common base.
    // One slot serves them all, since refresh() does not need to know which of them changed.
    state::AudioPlayerController& c = *m_controller;
    for (core::ObservableBase* observable : std::initializer_list<core::ObservableBase*>{
             &c.message, &c.duration, &c.position, &c.isPlaying, &c.isLoading,
             &c.isTranscriptLoading, &c.errorMessage, &c.isResending, &m_transcript->utterances,
             &m_transcript->transcriptLanguage, &m_transcript->isRetryingTranscript})
        connect(observable, &core::ObservableBase::changed, this, &AudioPlayerScreen::refresh);
    connect(&m_context.records.signedInUserChanged(), &core::ObservableBase::changed, this,
            &AudioPlayerScreen::refresh);
    connect(m_controller, &state::AudioPlayerController::toastRequested, this,
            [this](const QString& text) { toast(text); });
    connect(m_transcript, &state::AudioPlayerTranscript::toastRequested, this,
            [this](const QString& text, bool longToast) { toast(text, longToast); });

    // Read before the last refresh() below, so that the language chip and the transcript view get
    // the stored choice.
    loadTargetLanguagePreference();
    // Started only after the connections above are in place, so that changes and toasts raised
    // while starting are not missed.
    m_controller->start();
    m_transcript->setupMessageListener();
    // Draws the first state even if nothing above reported a change.
    refresh();
}

AudioPlayerScreen::~AudioPlayerScreen() {
    // The tick's callback runs refresh(), which reads the controller, so the timer and the running
    // tasks are stopped before the controller is disposed of.
    m_minuteTick.reset();
    m_tasks.cancel();
    m_controller->dispose();
}

void AudioPlayerScreen::leave() {
    // The sound stops with the page, not when the page is next deleted.
    m_session->pause();
    // Inside a PageStack the stack takes the page away. Without one the screen stands alone and
    // must close itself.
    if (PageStack* stack = PageStack::of(this)) {
        stack->pop();
        return;
    }
    close();
    // This runs from a click on the app bar, which is a child of this screen. Deleting at once
    // would destroy the sender while its signal is still being handled.
    deleteLater();
}

// Returns a reference to the controller's current message, which can be replaced while a coroutine
// is suspended. Code that needs it across a co_await takes a copy first, as updateSpeakerTags()
// does.
const models::JMeetingMessage& AudioPlayerScreen::message() const {
    return m_controller->message.get();
}

qint64 AudioPlayerScreen::nowMicros() const {
    return m_context.sessions.nowMicros();
}

// Whole minutes, rounded down: 119 seconds give 1 and 120 seconds give 2. A creation time slightly
// ahead of the clock gives 0, so such a message counts as new.
qint64 AudioPlayerScreen::minutesSinceCreated() const {
    return (nowMicros() - message().createdAt().micros()) / kMinuteMicros;
}

bool AudioPlayerScreen::hasTranscript() const {
    return !message().transcriptDownloadUrl().isEmpty() ||
           !message().transcriptStoragePath().isEmpty();
}

// True while only the raw recording is known and no finished audio has a URL or a storage path.
// The wait is limited: at 4 min 59 s the count is 4 and this holds, at 5 min it stops holding even
// if nothing else has changed.
bool AudioPlayerScreen::isAudioGenerating() const {
    const auto& m = message();
    return m.downloadUrl().isEmpty() && m.storagePath().isEmpty() && !m.pcmPath().isEmpty() &&
           minutesSinceCreated() < 5;
}

// Excludes the generating state, so the two waiting views can never both apply.
bool AudioPlayerScreen::isTranscriptProcessing() const {
    return message().transcriptStoragePath().isEmpty() && !isAudioGenerating();
}

// The order of the tests carries the rule. A processing message is caught by the age test first,
// so at 1 min 59 s it gets no button and at 2 min it does. A sent message gets one only while it
// has no download URL, whatever its age.
bool AudioPlayerScreen::shouldShowResendButton() const {
    const EMessageState state = models::messageStateOf(message().status());
    if (state == EMessageState::failed)
        return true;
    if (state != EMessageState::sent && minutesSinceCreated() >= 2)
        return true;
    if (state == EMessageState::processing)
        return false;
    return state == EMessageState::sent && message().downloadUrl().isEmpty();
}

bool AudioPlayerScreen::isHost() const {
    const QString me = m_context.records.signedInUserId();
    // The empty check keeps a signed-out user from matching a meeting whose host id is also empty.
    return m_meeting && !me.isEmpty() && m_meeting->hostUserId() == me;
}

// Negative times count as zero and part seconds are dropped: 65400 ms becomes 65 s and then
// "01:05". Minutes do not roll over into hours, so 3725000 ms reads "62:05".
QString AudioPlayerScreen::formatDuration(qint64 ms) {
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Turns a place on the seek bar into a time: 0.25 of a 240000 ms recording is 60000 ms, shown as
// "01:00". seekToPosition() uses the same sum, so a click lands on the time that was shown.
QString AudioPlayerScreen::hoverTime(double fraction) const {
    return formatDuration(qint64(fraction * double(m_controller->duration.get())));
}

// ---- Layout ----

QWidget* AudioPlayerScreen::centredView(QWidget* top, const QString& title, const QString& body) {
    auto* view = new QWidget(this);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addStretch(1);
    // Adding the widget to the layout also makes it a child of the view, so callers may pass one
    // with another parent or with none.
    layout->addWidget(top, 0, Qt::AlignHCenter);
    layout->addWidget(label(title, Typo::title2, Token::textPrimary, view));
    if (!body.isEmpty())
        layout->addWidget(label(body, Typo::body2, Token::textTertiary, view));
    layout->addStretch(1);
    return view;
}

void AudioPlayerScreen::buildUi() {
    setFillRole(this, Token::background);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildAppBar());
    m_body = new QStackedWidget(this);
    root->addWidget(m_body, 1);
    m_spinnerPage = new QWidget(m_body);
    auto* spinnerLayout = new QVBoxLayout(m_spinnerPage);
    spinnerLayout->addWidget(new LoadingWidget(48, m_spinnerPage), 0, Qt::AlignCenter);
    m_body->addWidget(m_spinnerPage);
    // Creates m_tabPages, which the next line and the live stack below need as their parent. Pages
    // are added in the order of the tabs, because the tab index is used directly as the page
    // index.
    m_body->addWidget(buildTabsPage());
    m_tabPages->addWidget(buildTranscriptionPage());

    // "Live".
    m_liveStack = new QStackedWidget(m_tabPages);
    m_liveLoading = centredView(new LoadingWidget(32, this),
                                QStringLiteral("Loading live transcription..."), QString());
    m_liveStack->addWidget(m_liveLoading);
    m_tabPages->addWidget(m_liveStack);

    // One menu serves every language chip. refreshTools() may throw a chip away and build another,
    // so the menu belongs to the screen and not to the chip.
    m_languageMenu = new QMenu(this);
    m_languageMenu->setObjectName(QStringLiteral("translationMenu"));
}

CustomAppBar* AudioPlayerScreen::buildAppBar() {
    m_appBar = new CustomAppBar(QString(), this);
    m_appBar->setBackAction([this] { leave(); });
    // The app bar sizes its trailing part once, when it is set: room for the widest set of tools
    // (three buttons and the language chip), right-aligned.
    m_tools = new QWidget();
    m_tools->setFixedSize(208, 40);
    m_toolsLayout = new QHBoxLayout(m_tools);
    m_toolsLayout->setContentsMargins(0, 0, 8, 0);
    m_toolsLayout->setSpacing(2);
    // The bar reads the part's size hint: the spacer holds it at the full width.
    m_toolsLayout->addSpacerItem(new QSpacerItem(200, 0, QSizePolicy::Expanding));
    m_appBar->setTrailing(m_tools);
    return m_appBar;
}

QWidget* AudioPlayerScreen::buildTabsPage() {
    m_tabsPage = new QWidget(m_body);
    auto* tabsLayout = new QVBoxLayout(m_tabsPage);
    tabsLayout->setContentsMargins(0, 0, 0, 0);
    tabsLayout->setSpacing(0);
    m_tabBar = new QTabBar(m_tabsPage);
    m_tabBar->setObjectName(QStringLiteral("audioPlayerTabs"));
    m_tabBar->addTab(QStringLiteral("Transcription"));
    m_tabBar->addTab(QStringLiteral("Live"));
    m_tabBar->setExpanding(true);
    m_tabBar->setDrawBase(false);
    m_tabBar->setFixedHeight(44);
    m_tabBar->setCursor(Qt::PointingHandCursor);
    {
        const AppTokens& t = tokensOf(this);
        m_tabBar->setStyleSheet(
            QStringLiteral("QTabBar { background: %1; border-bottom: 1px solid %2; }"
                           "QTabBar::tab { background: transparent; border: none; color: %3;"
                           " height: 40px; padding: 0; font-size: 15px; font-weight: 500;"
                           " border-bottom: 2px solid transparent; }"
                           "QTabBar::tab:selected { color: %4; font-weight: 600; border: none;"
                           " border-bottom: 2px solid %5; }")
                .arg(t.background.name(), t.border.name(), t.textTertiary.name(),
                     t.textPrimary.name(), t.primary.name()));
    }
    tabsLayout->addWidget(m_tabBar);
    m_tabPages = new QStackedWidget(m_tabsPage);
    tabsLayout->addWidget(m_tabPages, 1);
    // Connected after the tabs are added, because QTabBar already reports a change when it gets
    // its first tab, and refresh() would then run on widgets that do not exist yet. The refresh is
    // needed because the tools depend on the current tab.
    connect(m_tabBar, &QTabBar::currentChanged, this, [this](int index) {
        m_tabPages->setCurrentIndex(index);
        refresh();
    });
    return m_tabsPage;
}

// "Transcription": the content over the controls.
QWidget* AudioPlayerScreen::buildTranscriptionPage() {
    auto* transcriptionPage = new QWidget(m_tabPages);
    auto* pageLayout = new QVBoxLayout(transcriptionPage);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);
    m_contentStack = new QStackedWidget(transcriptionPage);
    pageLayout->addWidget(m_contentStack, 1);
    buildStateViews();
    // Uses m_contentStack as its parent, so the stack has to be made first.
    m_transcriptView = buildTranscriptView();
    // The order here has no effect, since refreshContent() picks a view by pointer. The cast gives
    // the braced list a single element type.
    for (QWidget* view :
         {m_generatingView, m_processingView, m_resendView, static_cast<QWidget*>(m_transcriptView),
          m_loadingTranscriptView, m_errorView})
        m_contentStack->addWidget(view);
    m_controls = buildControls();
    pageLayout->addWidget(m_controls);
    return transcriptionPage;
}

// The views the content shows instead of the transcript: uploading, processing, a failed send,
// loading and an error, the last two with their resend buttons.
void AudioPlayerScreen::buildStateViews() {
    m_generatingView =
        centredView(new LoadingWidget(48, this), QStringLiteral("Generating audio..."),
                    QStringLiteral("Your recording is being uploaded"));
    m_processingView =
        centredView(new LoadingWidget(48, this), QStringLiteral("Processing transcript..."),
                    QStringLiteral("Your transcript is being generated"));
    const AppTokens& tokens = tokensOf(this);
    // Both buttons are kept in m_resendButtons so that refreshContent() can disable them together
    // while a resend is running.
    const auto resendButton = [this](QWidget* parent) {
        auto* button = new QToolButton(parent);
        button->setObjectName(QStringLiteral("resend"));
        button->setText(texts().meetingRoom_retryMessage());
        button->setIcon(icon(QStringLiteral("icon-refresh-20.svg"), 18, tokensOf().iconPrimary));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setCursor(Qt::PointingHandCursor);
        connect(button, &QToolButton::clicked, this, [this] { m_tasks.start(resendMessage()); });
        m_resendButtons.append(button);
        return button;
    };
    auto* warning = new SvgIcon(QStringLiteral("assets/icons/icon-warning-64.svg"), QSize(64, 64));
    warning->setTintColor(QColor(0xF7, 0xB7, 0x31));
    m_resendView = centredView(warning, QStringLiteral("Message failed to send"), QString());
    // Index 3 is the closing stretch here, because this view has no body text. Inserting there
    // puts the button right under the title.
    qobject_cast<QVBoxLayout*>(m_resendView->layout())
        ->insertWidget(3, resendButton(m_resendView), 0, Qt::AlignHCenter);
    m_loadingTranscriptView = centredView(new LoadingWidget(32, this),
                                          QStringLiteral("Loading transcript..."), QString());
    auto* errorIcon = new SvgIcon(QStringLiteral("assets/icons/icon-error-20.svg"), QSize(64, 64));
    errorIcon->setTintColor(tokens.danger);
    m_errorView =
        centredView(errorIcon, texts().audioPlayerScreen_errorLoadingAudio(), QStringLiteral(" "));
    // centredView() makes the body label after the title, so it is the last label found. Adding
    // another label to that view would break this lookup.
    m_errorLabel = m_errorView->findChildren<QLabel*>().last();
    m_errorResend = resendButton(m_errorView);
    // One further down than in the resend view, because the body label takes index 3.
    qobject_cast<QVBoxLayout*>(m_errorView->layout())
        ->insertWidget(4, m_errorResend, 0, Qt::AlignHCenter);
}

TranscriptionWidget* AudioPlayerScreen::buildTranscriptView() {
    TranscriptionCallbacks callbacks;
    callbacks.onUtteranceTap = [this](const PUtterance& u) { seekToUtterance(u); };
    callbacks.onSpeakerTagsChanged = [this](QList<models::JSpeakerTag> tags) {
        return updateSpeakerTags(std::move(tags));
    };
    // The transcript view does not own the search state. It asks to be closed, the flag changes
    // here, and refresh() passes the new value back to it and returns the search button to the app
    // bar.
    callbacks.onCloseSearch = [this] {
        m_isSearchVisible = false;
        refresh();
    };
    callbacks.onRecipientTap = [this](const models::RecipientTag& r) { openRecipient(r); };
    // Tested once, when the view is built, so the meeting must already have been looked up by
    // then.
    if (isHost())
        callbacks.onRetryTranscript = [this] { return m_transcript->retryTranscriptLoading(); };
    return new TranscriptionWidget(m_context.translator, m_context.timers,
                                   m_context.openSpeakerSheet, std::move(callbacks),
                                   TranscriptionInputs{}, texts(), m_contentStack);
}

QWidget* AudioPlayerScreen::buildControls() {
    auto* controls = new QWidget(this);
    controls->setObjectName(QStringLiteral("playbackControls"));
    auto* layout = new QVBoxLayout(controls);
    layout->setContentsMargins(0, 8, 0, 16);
    layout->setSpacing(4);
    m_seekBar = new PlaybackSeekBar(controls);
    m_seekBar->setHoverText([this](double f) { return hoverTime(f); });
    connect(m_seekBar, &PlaybackSeekBar::seekRequested, this,
            [this](double f) { seekToPosition(f); });
    layout->addWidget(m_seekBar);
    auto* times = new QHBoxLayout();
    // Uses the seek bar's own inset, so the two time labels line up with the ends of its track.
    times->setContentsMargins(PlaybackSeekBar::kInset, 0, PlaybackSeekBar::kInset, 0);
    m_positionLabel = new QLabel(formatDuration(0), controls);
    m_durationLabel = new QLabel(formatDuration(0), controls);
    m_positionLabel->setObjectName(QStringLiteral("playbackPosition"));
    m_durationLabel->setObjectName(QStringLiteral("playbackDuration"));
    setTextRole(m_positionLabel, Typo::caption2, Token::textTertiary);
    setTextRole(m_durationLabel, Typo::caption2, Token::textTertiary);
    times->addWidget(m_positionLabel);
    times->addStretch(1);
    times->addWidget(m_durationLabel);
    layout->addLayout(times);

    const AppTokens& tokens = tokensOf(this);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(16);
    buttons->addStretch(1);
    auto* back = new QToolButton(controls);
    back->setObjectName(QStringLiteral("seekBack"));
    back->setAutoRaise(true);
    back->setIcon(icon(QStringLiteral("icon-replay-10-24.svg"), 28, tokens.iconPrimary));
    back->setIconSize(QSize(28, 28));
    connect(back, &QToolButton::clicked, this, [this] { seekBack(); });
    m_playButton = new QToolButton(controls);
    m_playButton->setObjectName(QStringLiteral("playPause"));
    m_playButton->setFixedSize(48, 48);
    m_playButton->setIconSize(QSize(24, 24));
    // The radius is half of the 48 pixel side, which makes the button a circle.
    m_playButton->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 24px; "
                                               "background: %1; }")
                                    .arg(tokens.primary.name()));
    connect(m_playButton, &QToolButton::clicked, this, [this] {
        logger.debug(
            QStringLiteral("Play/Pause button tapped. Current state: _isPlaying=") +
            (m_controller->isPlaying() ? QStringLiteral("true") : QStringLiteral("false")));
        togglePlayPause();
    });
    auto* forward = new QToolButton(controls);
    forward->setObjectName(QStringLiteral("seekForward"));
    forward->setAutoRaise(true);
    forward->setIcon(icon(QStringLiteral("icon-forward-10-24.svg"), 28, tokens.iconPrimary));
    forward->setIconSize(QSize(28, 28));
    connect(forward, &QToolButton::clicked, this, [this] { seekForward(); });
    for (QToolButton* button : {back, m_playButton, forward}) {
        button->setCursor(Qt::PointingHandCursor);
        buttons->addWidget(button);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return controls;
}

// ---- Views ----

bool AudioPlayerScreen::isShowingSpinner() const {
    return m_body->currentWidget() == m_spinnerPage;
}

int AudioPlayerScreen::currentTab() const {
    return m_tabBar->currentIndex();
}

void AudioPlayerScreen::selectTab(int tab) {
    m_tabBar->setCurrentIndex(tab);
}

// Asks whether the controls were hidden explicitly. isVisible() would also be false when the other
// tab is in front or the window is not shown yet.
bool AudioPlayerScreen::controlsVisible() const {
    return !m_controls->isHidden();
}

bool AudioPlayerScreen::isShowingLiveLoading() const {
    return m_liveStack->currentWidget() == m_liveLoading;
}

QString AudioPlayerScreen::positionText() const {
    return m_positionLabel->text();
}

QString AudioPlayerScreen::durationText() const {
    return m_durationLabel->text();
}

QString AudioPlayerScreen::errorText() const {
    return m_errorLabel->text();
}

// Derives everything on screen from current state, so it can run at any time and any number of
// times. It runs on every change of the playback position too, which is why the parts below skip
// work when nothing has changed.
void AudioPlayerScreen::refresh() {
    // The full-page spinner needs both loads to be running. When only one is left, the tabs appear
    // and the content area or the hidden controls reflect the rest.
    const bool spinner = m_controller->isLoading() && m_controller->isTranscriptLoading();
    m_body->setCurrentWidget(spinner ? m_spinnerPage : m_tabsPage);
    refreshContent();
    refreshControls();
    refreshTools();
    refreshLive();
    refreshMinuteTick();
}

void AudioPlayerScreen::refreshContent() {
    const auto& error = m_controller->errorMessage.get();
    // The first match wins. The two waiting states are tested before the error, so they are shown
    // even while an error message is set.
    if (isAudioGenerating())
        m_content = Content::Generating;
    else if (isTranscriptProcessing())
        m_content = Content::Processing;
    else if (!error && shouldShowResendButton())
        m_content = Content::Resend;
    else if (!error && !m_controller->isTranscriptLoading())
        m_content = Content::Transcript;
    else if (!error)
        m_content = Content::LoadingTranscript;
    else
        m_content = Content::Error;
    // Indexed by the value of m_content, so this list must keep the order of the Content enum. A
    // new state needs an entry in the same place in both.
    QWidget* views[] = {m_generatingView, m_processingView,        m_resendView,
                        m_transcriptView, m_loadingTranscriptView, m_errorView};
    m_contentStack->setCurrentWidget(views[int(m_content)]);
    // The label is changed only when there is an error, so it keeps the last message after the
    // error clears; by then another view is in front.
    if (error)
        m_errorLabel->setText(*error);
    m_errorResend->setVisible(shouldShowResendButton());
    const bool resending = m_controller->isResending();
    for (QToolButton* button : std::as_const(m_resendButtons))
        button->setEnabled(!resending);
    pushTranscriptInputs();
}

void AudioPlayerScreen::pushTranscriptInputs() {
    TranscriptionInputs inputs;
    inputs.utterances = m_transcript->utterances.get();
    // Integer division of milliseconds, so 12345 and 12999 both give 12. Together with the
    // comparison below, this limits position updates to one for each second of playback instead of
    // one for each position change.
    inputs.currentPosition = double(m_controller->position.get() / 1000);
    inputs.speakerTags = message().speakerTags();
    inputs.isSearchVisible = m_isSearchVisible;
    inputs.targetLanguage = m_targetLanguage;
    inputs.sourceLanguage = m_transcript->transcriptLanguage.get();
    inputs.recipients = recipients();
    const TranscriptionInputs& current = m_transcriptView->inputs();
    // Skips setInputs() when the compared values are unchanged, so that frequent refreshes do not
    // make the transcript view update for nothing.
    if (current.utterances == inputs.utterances &&
        current.currentPosition == inputs.currentPosition &&
        current.speakerTags == inputs.speakerTags &&
        current.isSearchVisible == inputs.isSearchVisible &&
        current.targetLanguage == inputs.targetLanguage &&
        current.sourceLanguage == inputs.sourceLanguage &&
        current.recipients.size() == inputs.recipients.size())
        return;
    m_transcriptView->setInputs(std::move(inputs));
}

void AudioPlayerScreen::refreshControls() {
    // Nothing to play while the recording is still on its way: no buttons that do nothing.
    const bool visible = !m_controller->isLoading() && !m_controller->errorMessage.get() &&
                         !m_controller->isWaitingForAudio();
    m_controls->setVisible(visible);
    const qint64 duration = m_controller->duration.get();
    const qint64 position = m_controller->position.get();
    m_seekBar->setProgress(position, duration);
    m_positionLabel->setText(formatDuration(position));
    m_durationLabel->setText(formatDuration(duration));
    m_playButton->setIcon(icon(m_controller->isPlaying() ? QStringLiteral("icon-pause-24.svg")
                                                         : QStringLiteral("icon-play-24.svg"),
                               24, tokensOf(this).onPrimary));
}

// Returns null when the tool is not in the bar at the moment, or when the name belongs to the
// spinner, which is not a QToolButton.
QToolButton* AudioPlayerScreen::tool(const QString& name) const {
    return m_tools->findChild<QToolButton*>(name);
}

// Lists what the bar holds now, from left to right, for comparison with wantedTools().
QStringList AudioPlayerScreen::toolNames() const {
    QStringList names;
    for (int i = 1; i < m_toolsLayout->count(); ++i) {
        if (QWidget* widget = m_toolsLayout->itemAt(i)->widget())
            names.append(widget->objectName());
    }
    return names;
}

QString AudioPlayerScreen::translationChipText() const {
    return m_targetLanguage.isEmpty() ? QStringLiteral("--") : m_targetLanguage.toUpper();
}

// The order of the names is the order on screen. The live tab has a single tool; on the
// transcription tab each tool depends on its own condition.
QStringList AudioPlayerScreen::wantedTools() const {
    QStringList wanted;
    if (currentTab() != TranscriptionTab)
        return {QStringLiteral("copyLive")};
    if (!m_transcript->utterances.get()->isEmpty())
        wanted << QStringLiteral("copyTranscript");
    // The running state has a name of its own, so starting or ending a retry changes the list and
    // makes refreshTools() swap the button for the spinner and back.
    if (isHost())
        wanted << (m_transcript->isRetryingTranscript() ? QStringLiteral("retrying")
                                                        : QStringLiteral("retryTranscript"));
    if (!m_isSearchVisible)
        wanted << QStringLiteral("search");
    if (!m_transcript->transcriptLanguage.get().isEmpty())
        wanted << QStringLiteral("translation");
    return wanted;
}

void AudioPlayerScreen::refreshTools() {
    const QStringList wanted = wantedTools();
    QToolButton* chip = tool(QStringLiteral("translation"));
    // With the same tools in the same order the buttons stay, and only the chip's text can be out
    // of date. Rebuilding on each refresh would replace buttons under the user's pointer during
    // playback.
    if (wanted == toolNames()) {
        if (chip)
            chip->setText(translationChipText() + QStringLiteral(" ▾"));
        return;
    }
    // A tool may be the sender of the click that changed the set: old ones go on a later turn.
    while (m_toolsLayout->count() > 1) {
        // takeAt() hands over the layout item but not the widget inside it, so the two are deleted
        // separately.
        QLayoutItem* item = m_toolsLayout->takeAt(1);
        if (QWidget* widget = item->widget()) {
            widget->hide();
            // The old widget remains a child of m_tools until it is deleted. Without a name,
            // tool() cannot find it in place of its successor.
            widget->setObjectName(QString());
            widget->deleteLater();
        }
        delete item;
    }
    for (const QString& name : wanted) {
        if (name == QLatin1String("retrying")) {
            auto* spinner = new LoadingWidget(20, m_tools);
            spinner->setObjectName(name);
            m_toolsLayout->addWidget(spinner);
        } else if (QToolButton* button = buildTool(name)) {
            m_toolsLayout->addWidget(button);
        }
    }
}

// Returns null for a name it does not know, and the caller then adds nothing. A new tool needs its
// name both here and in wantedTools().
QToolButton* AudioPlayerScreen::buildTool(const QString& name) {
    QToolButton* button = nullptr;
    if (name == QLatin1String("copyTranscript")) {
        button = toolButton(name, QStringLiteral("icon-copy-20.svg"),
                            QStringLiteral("Copy transcription"), m_tools);
        connect(button, &QToolButton::clicked, this, [this] { copyAllTranscripts(); });
    } else if (name == QLatin1String("retryTranscript")) {
        button = toolButton(name, QStringLiteral("icon-refresh-20.svg"),
                            texts().audioPlayerScreen_retryTranscriptLoading(), m_tools);
        connect(button, &QToolButton::clicked, this,
                [this] { m_tasks.start(m_transcript->retryTranscriptLoading()); });
    } else if (name == QLatin1String("search")) {
        button = toolButton(name, QStringLiteral("icon-search-24.svg"), QStringLiteral("Search"),
                            m_tools);
        connect(button, &QToolButton::clicked, this, [this] {
            // The refresh that follows removes this very button from the bar while its click is
            // still being handled, which is why refreshTools() delays deletion.
            m_isSearchVisible = true;
            refresh();
        });
    } else if (name == QLatin1String("translation")) {
        button = buildTranslationChip();
    } else if (name == QLatin1String("copyLive")) {
        button = toolButton(name, QStringLiteral("icon-copy-20.svg"),
                            QStringLiteral("Copy all transcription (with interim)"), m_tools);
        connect(button, &QToolButton::clicked, this,
                [this] { m_tasks.start(copyLiveTranscription()); });
    }
    return button;
}

// The target language's chip; its menu lists the choices as it opens.
QToolButton* AudioPlayerScreen::buildTranslationChip() {
    auto* button = new QToolButton(m_tools);
    button->setObjectName(QStringLiteral("translation"));
    button->setToolTip(QStringLiteral("Select translation language"));
    button->setCursor(Qt::PointingHandCursor);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setIcon(icon(QStringLiteral("icon-translate-16.svg"), 16, tokensOf(this).iconPrimary));
    button->setText(translationChipText() + QStringLiteral(" ▾"));
    button->setPopupMode(QToolButton::InstantPopup);
    button->setMenu(m_languageMenu);
    button->setIconSize(QSize(16, 16));
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: 1px solid %1; border-radius: 13px;"
                       " padding: 2px 8px; color: %2; font-size: 13px;"
                       " font-weight: 600; }"
                       "QToolButton::menu-indicator { image: none; width: 0; }")
            .arg(tokensOf(this).borderStrong.name(), tokensOf(this).textPrimary.name()));
    // The chip is the context of this connection, so the connection ends when the chip is deleted.
    // With the screen as context, each rebuilt chip would leave one more handler on the shared
    // menu.
    connect(m_languageMenu, &QMenu::aboutToShow, button, [this] { fillLanguageMenu(); });
    return button;
}

void AudioPlayerScreen::fillLanguageMenu() {
    // Rebuilt at each opening, so the marks match the language detected and the target chosen by
    // then. One entry can carry both marks.
    m_languageMenu->clear();
    const QString detected = m_transcript->transcriptLanguage.get();
    for (const auto& choice : state::translationChoices()) {
        QString text = choice.flag + QStringLiteral("  ") + choice.name;
        if (state::isDetectedLanguage(choice.code, detected))
            text += QStringLiteral(" (Detected)");
        if (choice.code == m_targetLanguage)
            text += QStringLiteral("  ✓");
        QAction* action = m_languageMenu->addAction(text);
        action->setData(choice.code);
        QFont font = action->font();
        font.setBold(choice.code == m_targetLanguage);
        action->setFont(font);
        const QString code = choice.code;
        connect(action, &QAction::triggered, this, [this, code] { chooseTargetLanguage(code); });
    }
}

// Needs a meeting before it can build anything, so the loading view stays in front until there is
// one.
void AudioPlayerScreen::refreshLive() {
    if (m_isMeetingLoading || !m_meeting) {
        m_liveStack->setCurrentWidget(m_liveLoading);
        return;
    }
    // Built once and kept; later calls only bring it to the front. If the link offers no live
    // panel, the stored chunks are shown as they are at this moment.
    if (!m_livePanel) {
        m_livePanel = m_context.links.livePanel(*m_meeting, message().id(), m_liveStack);
        if (!m_livePanel) {
            const auto chunks =
                m_context.records.storedChunks(message().meetingId(), message().id());
            m_livePanel =
                storedChunksPanel(state::formatLiveTranscriptionForCopy(chunks), m_liveStack);
        }
        m_liveStack->addWidget(m_livePanel);
    }
    m_liveStack->setCurrentWidget(m_livePanel);
}

void AudioPlayerScreen::refreshMinuteTick() {
    // The waiting views and the resend rule depend on the time since the recording began; they
    // are checked again every minute while one of them may still change.
    const EMessageState state = models::messageStateOf(message().status());
    // Covers the two limits that pass without any other event: five minutes for generating and two
    // for the resend rule. A processing message checked at 1 min 30 s keeps the tick; at 2 min 30
    // s the resend rule already holds, and unless audio is still generating the tick is dropped.
    const bool timeMatters =
        isAudioGenerating() || (state != EMessageState::sent && state != EMessageState::failed &&
                                minutesSinceCreated() < 2);
    if (!timeMatters || !m_context.timers) {
        m_minuteTick.reset();
        return;
    }
    // Started only if none is running. Restarting it on every refresh would put the tick off again
    // and again while other changes keep coming in.
    if (!m_minuteTick)
        m_minuteTick = m_context.timers->every(std::chrono::minutes(1), [this] { refresh(); });
}

// ---- Meeting and preferences ----

void AudioPlayerScreen::loadMeeting() {
    const QString id = message().meetingId();
    if (id.isEmpty())
        return;
    m_isMeetingLoading = true;
    m_meeting = m_context.records.findMeeting(id);
    if (m_meeting)
        logger.debug(QStringLiteral("Loaded meeting ") + m_meeting->id());
    else
        logger.warning(QStringLiteral("Meeting not found: ") + id);
    m_isMeetingLoading = false;
}

void AudioPlayerScreen::loadTargetLanguagePreference() {
    // With nothing stored, the target language keeps its initial value.
    if (const std::optional<QString> stored = m_context.records.targetLanguage())
        m_targetLanguage = *stored;
}

void AudioPlayerScreen::chooseTargetLanguage(const QString& code) {
    m_targetLanguage = code;
    refresh();
    m_context.records.rememberTargetLanguage(code);
}

// ---- Controls ----

void AudioPlayerScreen::togglePlayPause() {
    if (m_controller->isPlaying())
        m_session->pause();
    else
        m_session->play();
}

void AudioPlayerScreen::seekToPosition(double fraction) {
    m_session->seek(qint64(fraction * double(m_controller->duration.get())));
}

void AudioPlayerScreen::seekBack() {
    // Stops at the start: from 4000 ms the step would lead to -6000, which becomes 0.
    m_session->seek(std::max<qint64>(0, m_controller->position.get() - kSeekStepMs));
}

void AudioPlayerScreen::seekForward() {
    // Stops at the end: from 235000 ms in a recording of 240000 ms the step leads to 240000 and
    // not 245000.
    m_session->seek(
        std::min(m_controller->position.get() + kSeekStepMs, m_controller->duration.get()));
}

void AudioPlayerScreen::seekToUtterance(const PUtterance& utterance) {
    // Utterances give their start in seconds with a fraction, while the session seeks in
    // milliseconds: 12.5 becomes 12500.
    m_session->seek(qint64(utterance.startseconds() * 1000.0));
    if (!m_controller->isPlaying())
        m_session->play();
}

QCoro::Task<void> AudioPlayerScreen::resendMessage() {
    // The screen may be deleted while the resend is waiting. The pointer turns null in that case,
    // and no member may be touched after the co_await until it has been checked.
    QPointer<AudioPlayerScreen> self(this);
    auto resending = m_controller->resendMessage();
    const auto resend = co_await resending;
    if (!self)
        co_return;
    const l10n::Lt& lt = texts();
    switch (resend.outcome) {
    // Says nothing to the user, since no new outcome has been reached.
    case state::AudioPlayerController::ResendOutcome::Busy:
        break;
    case state::AudioPlayerController::ResendOutcome::Sent:
        toast(lt.meetingRoom_messageRetrySent());
        break;
    case state::AudioPlayerController::ResendOutcome::Failed:
        toast(lt.common_failed());
        break;
    case state::AudioPlayerController::ResendOutcome::Error:
        toast(lt.common_retry() + QStringLiteral(": ") + resend.error);
        break;
    }
}

// ---- Tools ----

const l10n::Lt& AudioPlayerScreen::texts() const {
    return l10n::textsOf(m_context.localization);
}

// All of this screen's messages pass through here, so a listener on toastShown hears of every one
// of them.
void AudioPlayerScreen::toast(const QString& text, bool longToast) {
    customToast(this, text, {}, longToast ? 5 : 3);
    emit toastShown(text);
}

void AudioPlayerScreen::copyAllTranscripts() {
    // Read at the time of the click, so the copy has the utterances as they are now, and an empty
    // list leaves the clipboard alone.
    const auto& utterances = *m_transcript->utterances.get();
    if (utterances.isEmpty())
        return;
    const QString text = state::formatTranscriptForCopy(utterances);
    m_context.links.copyText(text);
    toast(texts().audioPlayerScreen_transcriptCopied());
}

QCoro::Task<void> AudioPlayerScreen::copyLiveTranscription() {
    // Reads the store again instead of taking the panel's text, so chunks stored since the panel
    // was built are included.
    const auto chunks = m_context.records.storedChunks(message().meetingId(), message().id());
    const QString text = state::formatLiveTranscriptionForCopy(chunks);
    if (text.isEmpty()) {
        toast(QStringLiteral("No live transcription to copy"));
        co_return;
    }
    m_context.links.copyText(text);
    toast(QStringLiteral("All transcription (with interim) copied"));
}

QCoro::Task<void> AudioPlayerScreen::updateSpeakerTags(QList<models::JSpeakerTag> tags) {
    // Only one change of tags runs at a time; a second call made during the wait is dropped
    // without a message.
    if (m_tagsBusy)
        co_return;
    QPointer<AudioPlayerScreen> self(this);
    m_tagsBusy = true;
    logger.debug(QStringLiteral("Speaker tags updated: %1 tags").arg(tags.size()));
    // A copy, because the controller's message can be replaced while the store is being written.
    const models::JMeetingMessage m = message();
    auto storing = m_context.records.upsertSpeakerTags(m.meetingId(), m.id(), std::move(tags));
    const auto stored = co_await storing;
    // Checked before the busy flag is cleared, since the flag belongs to a screen that may be
    // gone.
    if (!self)
        co_return;
    m_tagsBusy = false;
    if (!stored) {
        toast(QStringLiteral("Failed to change speaker tags"));
        co_return;
    }
    toast(QStringLiteral("Changed speaker tags successfully"));
    // Only a stored result reaches the controller. After a failure its message is unchanged, and
    // refresh() goes on passing the old tags to the transcript view.
    m_controller->adoptMessage(*stored);
}

// Called on each refresh by pushTranscriptInputs(), so the list follows a change of the signed-in
// user.
QList<models::RecipientTag> AudioPlayerScreen::recipients() const {
    if (!m_meeting)
        return {};
    return state::buildRecipients(*m_meeting, m_context.records.signedInUserId(),
                                  m_context.records.myProfile());
}

void AudioPlayerScreen::openRecipient(const models::RecipientTag& recipient) {
    m_context.links.openGuestProfile(this, recipient.email(), state::linkedinIdOf(recipient));
}

} // namespace mavunt::ui
