/*
 * Puts together the live transcription page of one meeting: an app bar with copy and language
 * buttons, the transcript panel and the floating status pill. The panel does the transcript work;
 * this screen adds what lies around it and reacts to changes in the recording, the controller and
 * the signed-in user. Two helpers carry those reactions, refreshLanguageButton() and
 * placeIndicator(), and both work out their result from the present state, so they can be called
 * at any time once the panel exists. Copying goes through the stored chunks rather than through
 * the text on screen.
 */
#include "ui/transcription/live_transcription_screen.h"

#include "recording/meeting_recording_service.h"
#include "state/audio_player/transcript_tools.h"
#include "ui/theme/theme.h"
#include "ui/transcription/live_panel_controls.h"
#include "ui/transcription/live_status_indicator.h"
#include "ui/transcription/positioned_list.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/svg_icon.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace mavunt::ui {

LiveTranscriptionScreen::LiveTranscriptionScreen(LiveTranscriptionScreenContext context,
                                                 models::JMeeting meeting, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_meeting(std::move(meeting)) {
    setObjectName(QStringLiteral("liveTranscriptionScreen"));
    // Without a controller the page still works, but it has no status pill and the list is not
    // attached for automatic scrolling.
    if (m_context.controllers)
        m_controller = m_context.controllers->getController(m_meeting.id());
    setFillRole(this, Token::surface);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new CustomAppBar(QString(), this);
    setBottomBorderRole(bar, Token::border);
    auto* actions = new QWidget(bar);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    auto* copy = new SvgIconButton(
        QStringLiteral("assets/icons/icon-copy-20.svg"),
        QStringLiteral("Copy all transcription (with interim)"),
        [this] { copyTranscriptionToClipboard(); }, actions);
    copy->setObjectName(QStringLiteral("copyTranscription"));
    row->addWidget(copy);
    m_buttonSlot = new QWidget(actions);
    auto* slotRow = new QHBoxLayout(m_buttonSlot);
    slotRow->setContentsMargins(0, 0, 0, 0);
    // Keeps a narrow place at the end of the bar while the slot holds no language button.
    m_buttonSlot->setMinimumWidth(4);
    row->addWidget(m_buttonSlot);
    bar->setTrailing(actions);
    column->addWidget(bar);
    m_panel = new LiveTranscriptionWidget(m_context.panel, m_meeting, QString(), this);
    column->addWidget(m_panel, 1);
    if (m_controller) {
        // The controller keeps this list at its end as the recording's transcript grows; the
        // panel's own scroll goes to the last item.
        QPointer<LiveTranscriptionWidget> panel(m_panel);
        // The callback holds a guarded pointer because it is handed to the controller: once the
        // panel is destroyed, a late call does nothing.
        m_controller->attachScrollArea(m_panel->list(), [panel] {
            if (panel)
                panel->scrollToBottom(TranscriptionBatchController::kScrollAnimationMs);
        });
        m_indicator = new LiveStatusIndicator(m_context.panel.localization, this);
        m_indicator->setObjectName(QStringLiteral("liveStatusIndicator"));
        // Must come before placeIndicator() below, which measures the pill's text and so needs the
        // controller's state in it.
        m_indicator->follow(m_controller);
        // The pill is in no layout. Its width follows its text and its height on the page depends
        // on the transport, so animation steps and changes of state or phase all place it again.
        connect(m_controller->floatingAnimation(), &QVariantAnimation::valueChanged, this,
                &LiveTranscriptionScreen::placeIndicator);
        m_controller->sttState.subscribe(
            this, [this](const auto&) { placeIndicator(); }, false);
        m_controller->recordingPhase.subscribe(
            this, [this](const auto&) { placeIndicator(); }, false);
        placeIndicator();
    }

    // Whether the language button shows is asked of the panel. The recording's meeting, its
    // running state and the user's id can alter the answer, so their changes only trigger a fresh
    // check.
    if (recording::MeetingRecordingService* engine = m_context.panel.recording) {
        engine->currentMeetingId.subscribe(
            this, [this](const auto&) { refreshLanguageButton(); }, false);
        engine->isRecording.subscribe(
            this, [this](bool) { refreshLanguageButton(); }, false);
    }
    if (m_context.panel.uid)
        m_context.panel.uid->subscribe(
            this, [this](const QString&) { refreshLanguageButton(); }, false);
    refreshLanguageButton();
}

// Creates or removes the language button so that it exists exactly while the user is host and
// recording is on. Whether the pointer is null is the record of what is shown.
void LiveTranscriptionScreen::refreshLanguageButton() {
    const bool shown = m_panel->isHost() && m_panel->recordingNow();
    // Several sources call this, often with no change in the outcome; returning here keeps an
    // existing button from being rebuilt.
    if (shown == (m_languageButton != nullptr))
        return;
    if (!shown) {
        // Deleting a QWidget also takes it out of its layout. The pointer is cleared for the
        // comparison above.
        delete m_languageButton;
        m_languageButton = nullptr;
        return;
    }
    // The factory gets a function rather than a meeting, so the button can fetch the current one
    // when it needs it. Its result is used right away below, so it must not be null.
    if (m_context.languageButton) {
        m_languageButton =
            m_context.languageButton([this] { return languageMeeting(); }, m_buttonSlot);
    } else {
        // The meeting's language settings come with the meetings list; until then the place is
        // held by a button that does nothing.
        auto* placeholder = new QPushButton(QStringLiteral("Languages"), m_buttonSlot);
        placeholder->setEnabled(false);
        m_languageButton = placeholder;
    }
    m_languageButton->setObjectName(QStringLiteral("meetingLanguageButton"));
    m_buttonSlot->layout()->addWidget(m_languageButton);
}

QWidget* LiveTranscriptionScreen::languageButton() const {
    return m_languageButton;
}

// Prefers the observed current meeting, which may be newer than the copy taken at construction,
// and falls back to that copy when there is no observable or it holds nothing.
models::JMeeting LiveTranscriptionScreen::languageMeeting() const {
    if (m_context.currentMeeting) {
        if (const std::optional<models::JMeeting>& current = m_context.currentMeeting->get())
            return *current;
    }
    return m_meeting;
}

void LiveTranscriptionScreen::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeIndicator();
}

// Returns at once when there is no pill, which covers both a missing controller and a resize
// before the pill exists.
void LiveTranscriptionScreen::placeIndicator() {
    if (!m_indicator)
        return;
    // Centred over the foot of the transcript, above the host's transport when it shows.
    const QRect area = m_panel->geometry();
    // Works out the pill's lower edge in screen coordinates. The transport's position is relative
    // to the panel, hence the added area.top(). With the panel at 56 and the transport at 500, the
    // edge is 56 + 500 - 12 = 544, and a pill 32 high starts at 512.
    int bottom = area.bottom() - 24;
    if (const FloatingTransport* transport = m_panel->transport();
        transport && transport->isVisible())
        bottom = area.top() + transport->geometry().top() - 12;
    const QSize size = m_indicator->sizeHint();
    m_indicator->setGeometry(area.left() + (area.width() - size.width()) / 2,
                             bottom - size.height(), size.width(), size.height());
    // Keeps the pill above the panel, which is its sibling and covers the same area.
    m_indicator->raise();
}

QString LiveTranscriptionScreen::formatTranscriptionForCopy() const {
    // A missing chunk source gives an empty string, which copyTranscriptionToClipboard() reports
    // just like an empty transcript.
    if (!m_context.storedChunks)
        return {};
    return state::formatLiveTranscriptionForCopy(m_context.storedChunks(m_meeting.id()));
}

// Returns whether anything was copied. Either way the outcome is announced twice, by the
// snackbarShown signal and by a toast; with no text the clipboard is left as it was.
bool LiveTranscriptionScreen::copyTranscriptionToClipboard() {
    const QString text = formatTranscriptionForCopy();
    if (text.isEmpty()) {
        emit snackbarShown(QStringLiteral("No transcription"),
                           QStringLiteral("There is no transcription to copy"));
        customToast(this, QStringLiteral("No transcription: There is no transcription to copy"));
        return false;
    }
    // A supplied copyText replaces the system clipboard rather than adding to it.
    if (m_context.copyText)
        m_context.copyText(text);
    else
        QApplication::clipboard()->setText(text);
    emit snackbarShown(QStringLiteral("Copied"),
                       QStringLiteral("All transcription (with interim) copied"));
    customToast(this, QStringLiteral("Copied: All transcription (with interim) copied"), {}, 2);
    return true;
}

} // namespace mavunt::ui
