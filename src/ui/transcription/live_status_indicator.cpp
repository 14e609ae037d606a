/*
 * Shows the live speech-to-text state as a small pill with a coloured dot and a short text. Its
 * stream state, recording phase and opacity come either from a controller through follow() or
 * straight from the setters, and both ways end in the same fields. Text and dot are worked out
 * from those fields whenever they are needed, so they cannot disagree with a stored copy. A paused
 * recording outranks the stream state in both. The pill sizes itself through sizeHint() but leaves
 * its position to its owner.
 */
#include "ui/transcription/live_status_indicator.h"

#include "l10n/localization.h"
#include "l10n/own_texts.h"
#include "state/live_transcription/live_panel_rules.h"
#include "ui/theme/app_tokens.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace mavunt::ui {

namespace {

constexpr int kHeight = 32;
constexpr int kPadding = 14;
constexpr int kDot = 8;

// Picks the dot colour by the same order of cases as text(), so a change to one usually needs the
// other. A paused recording is idle even while the stream is connected, and a stream error is idle
// too unless a recording is running.
QColor dotColor(const std::optional<recording::STTConnectionState>& state,
                LiveRecordingPhase phase) {
    if (!state || phase == LiveRecordingPhase::paused)
        return fixed::kLiveIdle;
    switch (*state) {
    case recording::STTConnectionState::connected:
        return fixed::kLiveOn;
    case recording::STTConnectionState::connecting:
        return fixed::kLiveConnecting;
    case recording::STTConnectionState::disconnected:
    case recording::STTConnectionState::error:
        // Red only while a recording goes on without its captions.
        return phase == LiveRecordingPhase::recording ? fixed::kLivePaused : fixed::kLiveIdle;
    }
    // Reached only by a value outside the enumeration. With no default case, compilers can warn
    // when a new state is added and not handled.
    return {};
}

} // namespace

LiveStatusIndicator::LiveStatusIndicator(const l10n::Localization* localization, QWidget* parent)
    : QWidget(parent), m_localization(localization) {
    // The pill floats over the transcript, so clicks and scrolling have to reach what lies beneath
    // it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    // The localization is optional and not owned. text() reads it again each time, so it must
    // outlive the pill.
    if (localization)
        connect(localization, &l10n::Localization::textsChanged, this,
                &LiveStatusIndicator::changed);
}

// Copies the controller's present values first and then subscribes to their changes, so the pill
// is right before anything changes. With a null controller it keeps whatever the setters gave it.
void LiveStatusIndicator::follow(TranscriptionBatchController* controller) {
    m_controller = controller;
    if (!controller)
        return;
    setState(controller->sttState());
    setRecording(controller->recordingPhase(), controller->pausedAtSeconds());
    setOpacity(controller->floatingValue());
    controller->sttState.subscribe(
        this,
        [this](const std::optional<recording::STTConnectionState>& state) { setState(state); });
    // Phase and paused time are two separate observables but belong together in the text.
    // Whichever changes, both are read again, and the guarded pointer covers a controller that has
    // been destroyed.
    const auto followPhase = [this] {
        if (m_controller)
            setRecording(m_controller->recordingPhase(), m_controller->pausedAtSeconds());
    };
    controller->recordingPhase.subscribe(this,
                                         [followPhase](LiveRecordingPhase) { followPhase(); });
    controller->pausedAtSeconds.subscribe(this, [followPhase](int) { followPhase(); });
    connect(controller->floatingAnimation(), &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setOpacity(value.toDouble()); });
}

void LiveStatusIndicator::setState(std::optional<recording::STTConnectionState> state) {
    m_state = state;
    changed();
}

void LiveStatusIndicator::setRecording(LiveRecordingPhase phase, int pausedAtSeconds) {
    m_phase = phase;
    m_pausedAt = pausedAtSeconds;
    changed();
}

// The text, and so the preferred width, depends on state, phase and language; a repaint alone
// would leave the size hint out of date.
void LiveStatusIndicator::changed() {
    updateGeometry();
    update();
}

// Accepts values beyond the range, for example 1.2 becomes 1.0. At 0 the widget is really hidden
// rather than painted fully transparent.
void LiveStatusIndicator::setOpacity(double opacity) {
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    setVisible(m_opacity > 0.0);
    update();
}

// The order of the checks is the rule: paused comes first, then an unknown state, then the stream.
// Paused at 75 seconds with a connected stream gives the paused text with the formatted 75. A
// stream that is down reads differently depending on whether a recording is still running.
QString LiveStatusIndicator::text() const {
    const l10n::OwnTexts texts(l10n::textsOf(m_localization));
    // Paused by the user: neither the file nor the captions get audio, whatever the stream does.
    if (m_phase == LiveRecordingPhase::paused)
        return texts.recordingPaused(state::live::formatRecordingTime(m_pausedAt));
    if (!m_state)
        return texts.liveTranscription();
    switch (*m_state) {
    case recording::STTConnectionState::connected:
        return texts.liveTranscriptionOn();
    case recording::STTConnectionState::connecting:
        return texts.liveTranscriptionConnecting();
    case recording::STTConnectionState::disconnected:
    case recording::STTConnectionState::error:
        return m_phase == LiveRecordingPhase::recording ? texts.liveTranscriptionPausedRecording()
                                                        : texts.liveTranscriptionOff();
    }
    return {};
}

QSize LiveStatusIndicator::sizeHint() const {
    const QFontMetrics metrics(font());
    // Padding on both sides, the dot and a gap of 8 make 44 plus the width of the text.
    return {kPadding * 2 + kDot + 8 + metrics.horizontalAdvance(text()), kHeight};
}

void LiveStatusIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    // Judges light or dark from the window colour in the palette, on Qt's lightness scale of 0 to
    // 255.
    const bool dark = palette().color(QPalette::Window).lightness() < 128;
    painter.fillPath(path, dark ? fixed::kLivePillDark : fixed::kLivePillLight);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColor(m_state, m_phase));
    const qreal dotY = pill.center().y() - kDot / 2.0;
    painter.drawEllipse(QRectF(kPadding, dotY, kDot, kDot));
    painter.setPen(fixed::kLiveText);
    // The counterpart of sizeHint(): text starts at 14 + 8 + 8 = 30 and gets the width less 44, so
    // a pill 144 wide has 100 for it.
    painter.drawText(QRectF(kPadding + kDot + 8, 0, width() - kPadding * 2 - kDot - 8, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace mavunt::ui
