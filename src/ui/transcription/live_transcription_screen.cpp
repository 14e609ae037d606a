#include "ui/transcription/live_transcription_screen.h"

#include "recording/meeting_recording_service.h"
#include "state/audio_player/transcript_tools.h"
#include "ui/theme/theme.h"
#include "ui/transcription/transcription_batch_controller.h"
#include "ui/widgets/custom_app_bar.h"
#include "ui/widgets/custom_toast.h"
#include "ui/widgets/svg_icon.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace mavunt::ui {

LiveTranscriptionScreen::LiveTranscriptionScreen(LiveTranscriptionScreenContext context,
                                                 models::JMeeting meeting, QWidget* parent)
    : QWidget(parent), m_context(std::move(context)), m_meeting(std::move(meeting)) {
    setObjectName(QStringLiteral("liveTranscriptionScreen"));
    if (m_context.controllers)
        m_context.controllers->getController(m_meeting.id());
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
    m_buttonSlot->setMinimumWidth(4);
    row->addWidget(m_buttonSlot);
    bar->setTrailing(actions);
    column->addWidget(bar);
    m_panel = new LiveTranscriptionWidget(m_context.panel, m_meeting, QString(), this);
    column->addWidget(m_panel, 1);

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

void LiveTranscriptionScreen::refreshLanguageButton() {
    const bool shown = m_panel->isHost() && m_panel->recordingNow();
    if (shown == (m_languageButton != nullptr))
        return;
    if (!shown) {
        delete m_languageButton;
        m_languageButton = nullptr;
        return;
    }
    if (m_context.languageButton) {
        m_languageButton = m_context.languageButton(m_meeting, m_buttonSlot);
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

QString LiveTranscriptionScreen::formatTranscriptionForCopy() const {
    if (!m_context.storedChunks)
        return {};
    return state::formatLiveTranscriptionForCopy(m_context.storedChunks(m_meeting.id()));
}

bool LiveTranscriptionScreen::copyTranscriptionToClipboard() {
    const QString text = formatTranscriptionForCopy();
    if (text.isEmpty()) {
        emit snackbarShown(QStringLiteral("No transcription"),
                           QStringLiteral("There is no transcription to copy"));
        customToast(this, QStringLiteral("No transcription: There is no transcription to copy"));
        return false;
    }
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
