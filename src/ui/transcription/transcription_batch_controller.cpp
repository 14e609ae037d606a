/*
 * Keeps the live state of one meeting's transcript view: stream state, recording phase,
 * auto-scroll and a floating status indicator. Controllers come from a registry, one per meeting
 * id. onInit copies the service's present values and subscribes; a change of stream state or phase
 * leads to showFloatingStatus, new text to scrollToBottom. Scroll bar events come back through
 * handleScrollEvent, which uses isUserScrolling and isAutoScrollEnabled to decide whether the view
 * follows the end. Scrolling works only after attachScrollArea has been given a list.
 */
#include "ui/transcription/transcription_batch_controller.h"

#include "core/logger.h"
#include "recording/meeting_recording_service.h"
#include "ui/transcription/positioned_list.h"

#include <QAbstractScrollArea>
#include <QEasingCurve>
#include <QHash>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>

namespace mavunt::ui {

using core::logger;

namespace {

constexpr QLatin1StringView kArea{"[Transcript]"};

QString stateText(const std::optional<recording::STTConnectionState>& state) {
    return state ? recording::stateName(*state) : QStringLiteral("null");
}

} // namespace

TranscriptionBatchControllers::TranscriptionBatchControllers(
    recording::MeetingRecordingService& service, QObject* parent)
    : QObject(parent), m_service(service) {}

TranscriptionBatchControllers::~TranscriptionBatchControllers() = default;

TranscriptionBatchController*
TranscriptionBatchControllers::getController(const QString& meetingId) {
    if (auto existing = m_controllers.value(meetingId))
        return existing;
    auto* made = new TranscriptionBatchController(meetingId, m_service, *this);
    m_controllers.insert(meetingId, made);
    return made;
}

void TranscriptionBatchControllers::removeController(const QString& meetingId) {
    // take() removes the entry before the delete, so the destructor finds nothing of its own left
    // to remove.
    if (auto existing = m_controllers.take(meetingId))
        delete existing.data();
}

// The service is the QObject parent, so the controller goes with it at the latest. The registry is
// remembered for the destructor, which takes the entry out.
TranscriptionBatchController::TranscriptionBatchController(
    QString meetingId, recording::MeetingRecordingService& service,
    TranscriptionBatchControllers& registry)
    : QObject(&service), m_meetingId(std::move(meetingId)), m_registry(&registry),
      m_service(&service), m_timers(service.timers()) {
    onInit();
}

TranscriptionBatchController::~TranscriptionBatchController() {
    m_closed = true;
    m_floatingHold.reset();
    m_floating->stop();
    if (m_scrollAnimation)
        m_scrollAnimation->stop();
    if (m_registry && m_registry->m_controllers.value(m_meetingId) == this)
        m_registry->m_controllers.remove(m_meetingId);
}

void TranscriptionBatchController::onInit() {
    logger.info(kArea + QStringLiteral(" TranscriptionBatchController initialized for meeting: ") +
                m_meetingId + QStringLiteral(", messageId: null"));
    m_floating = new QVariantAnimation(this);
    m_floating->setDuration(kFloatingAnimationMs);
    m_floating->setStartValue(0.0);
    m_floating->setEndValue(1.0);
    m_floating->setEasingCurve(QEasingCurve::InOutCubic);

    sttState.set(m_service->sttConnectionState());
    logger.debug(kArea + QStringLiteral(" TranscriptionBatchController: Initial STT state: ") +
                 stateText(sttState()));
    m_service->sttConnectionState.subscribe(this, [this](recording::STTConnectionState state) {
        logger.debug(kArea +
                     QStringLiteral(" TranscriptionBatchController: STT state changed "
                                    "from ") +
                     stateText(sttState()) + QStringLiteral(" to ") + stateText(state));
        // A repeated state, such as the one copied above, brings up no indicator.
        if (sttState() != state) {
            sttState.set(state);
            showFloatingStatus();
        }
    });
    followRecording();
    m_service->transcriptText.subscribe(this, [this](const QString&) {
        if (isAutoScrollEnabled())
            scrollToBottom();
    });

    logger.info(kArea + QStringLiteral(" Initializing for meeting: ") + m_meetingId);
    m_isHost = m_service->currentMeetingId() == m_meetingId && m_service->isRecording();
    logger.info(kArea + QStringLiteral(" User is host: ") +
                (m_isHost ? QStringLiteral("true") : QStringLiteral("false")) +
                QStringLiteral(", Recording meetingId: ") +
                m_service->currentMeetingId().value_or(QStringLiteral("null")));
}

// Derives one phase from three service values. Each subscription re-reads all three, so it does
// not matter which one reported; another meeting's recording counts as none.
void TranscriptionBatchController::followRecording() {
    const auto phaseNow = [this] {
        if (m_service->currentMeetingId() != m_meetingId)
            return LiveRecordingPhase::none;
        if (m_service->isRecording())
            return LiveRecordingPhase::recording;
        return m_service->isPaused() ? LiveRecordingPhase::paused : LiveRecordingPhase::none;
    };
    // The time is set before the phase, so whoever reacts to paused already reads the new value.
    // The comparison comes before the phase is set, after which the two would be equal.
    const auto apply = [this](LiveRecordingPhase phase) {
        if (phase == LiveRecordingPhase::paused)
            pausedAtSeconds.set(m_service->elapsedSeconds());
        const bool changed = phase != recordingPhase();
        recordingPhase.set(phase);
        return changed;
    };
    apply(phaseNow()); // what it was when the view opened is no change to announce
    const auto update = [this, phaseNow, apply] {
        // A pause while the stream was already down changes no stream state, yet what the
        // recording does changed: the indicator says so as well.
        if (apply(phaseNow()))
            showFloatingStatus();
    };
    m_service->currentMeetingId.subscribe(
        this, [update](const std::optional<QString>&) { update(); }, false);
    m_service->isRecording.subscribe(
        this, [update](bool) { update(); }, false);
    m_service->isPaused.subscribe(
        this, [update](bool) { update(); }, false);
}

double TranscriptionBatchController::floatingValue() const {
    return m_floating->currentValue().toDouble();
}

bool TranscriptionBatchController::isFloatingStatusHeld() const {
    return m_floatingHold != nullptr;
}

// Moves the controller to another list, dropping its connections to the old one first so that its
// events no longer arrive; null only detaches. scrollToEnd may be empty, and scrollToBottom then
// animates the scroll bar itself.
void TranscriptionBatchController::attachScrollArea(QAbstractScrollArea* list,
                                                    std::function<void()> scrollToEnd) {
    if (m_list) {
        m_list->verticalScrollBar()->disconnect(this);
        m_list->disconnect(this);
    }
    m_list = list;
    m_scrollToEnd = std::move(scrollToEnd);
    if (!list)
        return;
    if (auto* positioned = qobject_cast<PositionedList*>(list)) {
        connect(positioned, &PositionedList::userScrolled, this, [this] {
            // Set before the call, which reads the flag to tell the user's scroll from growth of
            // the text.
            isUserScrolling.set(true);
            handleScrollEvent();
        });
    }
    QScrollBar* bar = list->verticalScrollBar();
    // Only what the user does moves a slider through an action; the controller's own scroll
    // sets the value directly.
    connect(bar, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderNoAction)
            isUserScrolling.set(true);
    });
    connect(bar, &QAbstractSlider::valueChanged, this, [this] { handleScrollEvent(); });
    // New text can raise the maximum without moving the value, so the distance to the end has to
    // be looked at again.
    connect(bar, &QAbstractSlider::rangeChanged, this, [this] { handleScrollEvent(); });
}

// With maximum 1000 and value 400 the distance is 600. If that exceeds the slack and the user
// scrolled, following stops; had only the text grown, it stays on. Once following is off, a
// position within the slack of the end turns it on again and clears the user flag.
void TranscriptionBatchController::handleScrollEvent() {
    if (!m_list)
        return;
    const QScrollBar* bar = m_list->verticalScrollBar();
    const int distance = bar->maximum() - bar->value();
    if (isUserScrolling() && distance > kAutoScrollSlackPx) {
        if (isAutoScrollEnabled()) {
            isAutoScrollEnabled.set(false);
            logger.debug(kArea + QStringLiteral(" Auto-scroll off: the user scrolled up"));
        }
    } else if (!isAutoScrollEnabled() && distance <= kAutoScrollSlackPx) {
        isAutoScrollEnabled.set(true);
        isUserScrolling.set(false);
        logger.debug(kArea + QStringLiteral(" Auto-scroll on: back at the end"));
    }
}

// Posted to the event loop, so it runs after the present handler is done and must check everything
// again. With this as context, the call is dropped when the controller is deleted first.
void TranscriptionBatchController::scrollToBottom() {
    QTimer::singleShot(0, this, [this] {
        // The reader may have scrolled back since the request: they keep their place.
        if (m_closed || !m_list || !isAutoScrollEnabled())
            return;
        isUserScrolling.set(false);
        if (m_scrollToEnd) {
            m_scrollToEnd();
            return;
        }
        QScrollBar* bar = m_list->verticalScrollBar();
        // The old animation is stopped so that two never drive the bar at once. The end is fixed
        // at the start; a later request begins anew from where the bar stands.
        if (m_scrollAnimation)
            m_scrollAnimation->stop();
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(kScrollAnimationMs);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(bar->value());
        animation->setEndValue(bar->maximum());
        QPointer<QScrollBar> target(bar);
        connect(animation, &QVariantAnimation::valueChanged, this, [target](const QVariant& v) {
            if (target)
                target->setValue(v.toInt());
        });
        connect(animation, &QAbstractAnimation::finished, this,
                [this] { isUserScrolling.set(false); });
        m_scrollAnimation = animation;
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

// Fades the indicator in, holds it and fades it out. The hold counts from this call, not from the
// end of the fade, and a new call replaces it, so repeated changes keep the indicator up.
void TranscriptionBatchController::showFloatingStatus() {
    if (m_closed)
        return;
    // A running fade turns round where it is; a shown indicator stays as it is.
    m_floating->setDirection(QAbstractAnimation::Forward);
    // start() on a finished forward run would begin again at 0, so an indicator already at 1.0 is
    // left alone.
    if (m_floating->state() != QAbstractAnimation::Running && floatingValue() < 1.0)
        m_floating->start();
    m_floatingHold = m_timers->after(std::chrono::milliseconds(kFloatingHoldMs), [this] {
        // Cleared first, so isFloatingStatusHeld is already false while the indicator fades out.
        m_floatingHold.reset();
        if (m_closed)
            return;
        m_floating->setDirection(QAbstractAnimation::Backward);
        if (m_floating->state() != QAbstractAnimation::Running && floatingValue() > 0)
            m_floating->start();
    });
}

} // namespace mavunt::ui
