#include "ui/meeting/room/meeting_room_screen_state.h"

#include "core/logger.h"
#include "core/sentry_utils.h"
#include "l10n/localization.h"
#include "l10n/own_texts.h"
#include "recording/meeting_recording_service.h"
#include "recording/timed_wait.h"
#include "state/meeting_actions.h"
#include "state/recording_delivery.h"
#include "state/room_housekeeping.h"
#include "state/room_service.h"
#include "state/wake_lock.h"
#include "sync/meeting_message_sync_service.h"
#include "ui/meeting/room/room_composer_state.h"
#include "ui/meeting/room/room_join_requests.h"

#include <QPointer>
#include <QTimer>

namespace mavunt::ui {

namespace {

using core::logger;
using MicPermission = recording::MeetingRecordingService::MicPermission;

const QString kArea = QStringLiteral("[MeetingRoom] ");

QString permissionName(MicPermission status) {
    switch (status) {
    case MicPermission::Granted:
        return QStringLiteral("granted");
    case MicPermission::Denied:
        return QStringLiteral("permanentlyDenied");
    case MicPermission::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// Sets the meeting's status from work that belongs to the root, so that it ends also when the
// room has gone; a failure is only logged.
void fireMeetingStatus(const MeetingRoomContext& ctx, QString meetingId, EMeetingStatus status) {
    auto run = [](RoomBackend& backend, QString id, EMeetingStatus to) -> QCoro::Task<void> {
        const bool done = co_await backend.changeMeetingStatus(id, to);
        if (!done && to == MS_LIVE)
            logger.error(QStringLiteral("Failed to change meeting status to MS_LIVE: ") + id);
        else if (!done)
            logger.warning(kArea + QStringLiteral("Failed to end meeting ") + id);
    };
    ctx.engine.background.start(run(ctx.actions.backend, std::move(meetingId), status));
}

// Drops the meeting's captions kept on this device, from work that belongs to the root, so that
// it ends also when the room has gone; a failure is only logged.
void forgetCaptions(const MeetingRoomContext& ctx, QString meetingId) {
    auto run = [](state::RoomService& room, QString id) -> QCoro::Task<void> {
        auto forgetting = room.forgetCaptions(id);
        const core::Status forgot = co_await std::move(forgetting);
        if (forgot)
            logger.info(kArea + QStringLiteral("Dropped the captions of meeting %1").arg(id));
        else
            logger.warning(kArea + QStringLiteral("The captions of meeting %1 stay stored").arg(id),
                           forgot.error().toString());
    };
    ctx.engine.background.start(run(ctx.engine.room, std::move(meetingId)));
}

// The engine's start, left to finish on its own; a refusal is told to the room if it is still
// there.
QCoro::Task<void> startInEngine(QPointer<recording::MeetingRecordingService> recording,
                                QPointer<MeetingRoomScreenState> room, QString meetingId,
                                QString messageId, QString path, state::WakeLock& wakeLock) {
    if (!recording)
        co_return;
    const core::Status started = co_await recording->startRecording(meetingId, messageId, path);
    if (started)
        co_return;
    // A later start took this one's place: what it records keeps the screen awake.
    if (started.error().code == core::errc::kCancelled) {
        logger.info(QStringLiteral("The start was replaced: ") + started.error().toString());
        co_return;
    }
    // Nothing records: the screen may sleep again.
    wakeLock.disable();
    logger.error(QStringLiteral("Failed to start recording: ") + started.error().toString());
    core::sentryUtils.report(kArea, QStringLiteral("Failed to start recording"),
                             started.error().toString());
    // A missing microphone is told by the engine's own notice, which says what to do.
    const core::Errc code = started.error().code;
    const bool noMicrophone = code == core::errc::kNoDevice || code == core::errc::kDeviceError ||
                              code == core::errc::kUnsupportedFormat;
    if (room && !noMicrophone)
        emit room->toastRequested(room->texts().meetingRoom_failedToStartRecording(), false);
}

// Clears the room's busy flag on every way out of a start, while the room is there.
class BusyGuard {
public:
    explicit BusyGuard(MeetingRoomScreenState* room) : m_room(room) {}
    ~BusyGuard() {
        if (m_room)
            m_room->isRecordingBusy.set(false);
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    QPointer<MeetingRoomScreenState> m_room;
};

} // namespace

MeetingRoomScreenState::MeetingRoomScreenState(const models::JMeeting& meeting, bool autoStart,
                                               MeetingRoomContext context, MeetingSource source,
                                               QObject* parent)
    : QObject(parent), liveMeeting(meeting), m_ctx(std::move(context)), m_source(std::move(source)),
      m_meetingId(meeting.id()), m_autoStart(autoStart) {
    if (!m_ctx.engine.timers)
        m_ctx.engine.timers = core::TimerSource::system();
    m_ctx.pages = withPlainPages(std::move(m_ctx.pages));

    // The meeting becomes current with its record request used up. Made current later when
    // another one is current now: the shell is in the middle of building this room.
    const auto& current = m_source.currentMeeting ? m_source.currentMeeting->get() : std::nullopt;
    if (current && current->id() == m_meetingId) {
        if (m_source.setCurrentMeeting)
            m_source.setCurrentMeeting(meeting);
    } else {
        QTimer::singleShot(0, this, [this] {
            if (m_source.setCurrentMeeting)
                m_source.setCurrentMeeting(liveMeeting());
        });
    }
    QTimer::singleShot(0, this, [this] {
        if (m_source.autoStartRecording && m_source.autoStartRecording->get())
            m_source.autoStartRecording->set(false);
    });

    const RoomEngine& engine = m_ctx.engine;
    if (engine.messages) {
        // The store's refusal of the meeting's messages is how a room learns that its viewer
        // lost the meeting also when the meetings list never held it (opened by its link) or
        // does not follow it.
        connect(engine.messages, &sync::MeetingMessageSyncService::meetingRefused, this,
                [this](const QString& meetingId) {
                    if (meetingId != m_meetingId || access() != RoomAccess::open)
                        return;
                    logger.info(kArea + QStringLiteral("The meeting %1 refused its messages to "
                                                       "its viewer")
                                            .arg(m_meetingId));
                    loseAccess();
                });
        // Any other end of the mirror is told: the room would otherwise freeze without a word.
        connect(engine.messages, &sync::MeetingMessageSyncService::meetingMessagesStalled, this,
                [this](const QString& meetingId, const QString& reason) {
                    if (meetingId != m_meetingId || access() != RoomAccess::open)
                        return;
                    logger.warning(kArea + QStringLiteral("The messages of meeting %1 stopped "
                                                          "updating")
                                               .arg(m_meetingId),
                                   reason);
                    toast(l10n::OwnTexts(texts()).meetingMessagesStalled(), true);
                });
        engine.messages->startListeningToMeeting(m_meetingId);
    }
    refreshTitle();
    followEngine(meeting);
    followMeetings();
    std::function<QStringList()> protectedIds = [rec = QPointer(&engine.recording)] {
        return rec ? rec->busyMessageIds() : QStringList();
    };
    m_housekeeping = engine.room.startHousekeeping(m_meetingId, *engine.timers, engine.clock,
                                                   std::move(protectedIds), this);
    engine.background.start(m_ctx.actions.backend.updateMeetingParticipantInfo(m_meetingId));
    m_composer = new RoomComposerState(
        m_meetingId, {engine, m_ctx.actions.backend, m_ctx.localization}, tabIndex, this);
    connect(m_composer, &RoomComposerState::toastRequested, this,
            &MeetingRoomScreenState::toastRequested);
    m_joinRequests = new RoomJoinRequests(
        m_ctx.actions.joinRequests, engine.timers, [this] { return isHost(); },
        [this] { return liveMeeting().id().isEmpty() ? m_meetingId : liveMeeting().id(); }, this);
    connect(m_joinRequests, &RoomJoinRequests::toastRequested, this,
            [this](const QString& text) { toast(text); });
    m_joinRequests->open();
}

MeetingRoomScreenState::~MeetingRoomScreenState() {
    // Before the tab it moves goes.
    delete m_composer;
    m_composer = nullptr;
    // Its worker and approvals ask this room whether its viewer is the host.
    delete m_joinRequests;
    m_joinRequests = nullptr;
    if (m_ctx.engine.messages)
        m_ctx.engine.messages->stopListeningToMeeting(m_meetingId);
    // A room that goes because another meeting became current leaves that one current.
    closeInViewPane();
    m_ctx.engine.recording.withdrawRecordingTimeoutHandler(this);
}

void MeetingRoomScreenState::followEngine(const models::JMeeting& meeting) {
    recording::MeetingRecordingService& rec = m_ctx.engine.recording;
    m_ctx.engine.background.start(rec.checkMicrophonePermission());
    m_ctx.engine.background.start(rec.initializeSpeechToText(meeting));
    rec.setRecordingTimeoutHandler(this, [this] { return handleRecordingTimeout(); });
    for (core::ObservableBase* value : {static_cast<core::ObservableBase*>(&rec.currentMeetingId),
                                        static_cast<core::ObservableBase*>(&rec.isRecording),
                                        static_cast<core::ObservableBase*>(&rec.isPaused),
                                        static_cast<core::ObservableBase*>(&rec.elapsedSeconds),
                                        static_cast<core::ObservableBase*>(&rec.micPermission),
                                        static_cast<core::ObservableBase*>(&isRecordingBusy),
                                        static_cast<core::ObservableBase*>(&liveMeeting),
                                        static_cast<core::ObservableBase*>(&m_ctx.engine.uid)}) {
        connect(value, &core::ObservableBase::changed, this,
                &MeetingRoomScreenState::controlsChanged);
    }
    connect(&rec, &recording::MeetingRecordingService::microphoneUnavailable, this,
            [this](recording::MicrophoneFault fault) {
                // A microphone that went quiet is told in the room of the recording it feeds.
                if (fault == recording::MicrophoneFault::stalled &&
                    m_ctx.engine.recording.currentMeetingId() != m_meetingId)
                    return;
                emit microphoneUnavailable(fault);
            });
}

void MeetingRoomScreenState::closeInViewPane() const {
    if (auto* current = m_source.currentMeeting) {
        QTimer::singleShot(0, current,
                           [current, clear = m_source.clearCurrentMeeting, id = m_meetingId] {
                               if (clear && current->get() && current->get()->id() == id)
                                   clear();
                           });
    }
}

void MeetingRoomScreenState::onFirstFrame() {
    if (m_firstFrameDone)
        return;
    m_firstFrameDone = true;
    if (m_housekeeping)
        m_housekeeping->startStuckMessageCheckTimer();
    if (m_autoStart) {
        m_autoStart = false;
        m_tasks.start(autoStart());
    }
}

void MeetingRoomScreenState::setAutoStartRecording(bool on) {
    if (!on)
        return;
    if (!m_firstFrameDone) {
        m_autoStart = true;
        return;
    }
    m_tasks.start(autoStart());
}

void MeetingRoomScreenState::onApplicationResumed() {
    m_ctx.engine.background.start(m_ctx.engine.recording.checkMicrophonePermission());
}

void MeetingRoomScreenState::followMeetings() {
    if (!m_source.meetings)
        return;
    const QList<models::JMeeting>& listed = m_source.meetings->get();
    m_listed = std::any_of(listed.cbegin(), listed.cend(),
                           [this](const auto& m) { return m.id() == m_meetingId; });
    m_source.meetings->subscribe(this, [this](const QList<models::JMeeting>& meetings) {
        const auto found = std::find_if(meetings.cbegin(), meetings.cend(),
                                        [this](const auto& m) { return m.id() == m_meetingId; });
        if (found == meetings.cend()) {
            // While the meeting's messages are followed, their own end tells: the store first
            // empties what a deleted meeting held, then refuses, and the two lists' answers may
            // come in either order.
            const bool followed =
                m_ctx.engine.messages && m_ctx.engine.messages->isListeningToMeeting(m_meetingId);
            if (m_listed && access() == RoomAccess::open && !followed)
                loseAccess();
            return;
        }
        m_listed = true;
        if (access() != RoomAccess::open)
            regainAccess();
        liveMeeting.set(*found);
        // Only while the meeting is still current: another row chosen meanwhile stays current.
        if (m_source.currentMeeting && m_source.currentMeeting->get() &&
            m_source.currentMeeting->get()->id() == m_meetingId) {
            m_source.currentMeeting->set(*found);
        }
        refreshTitle();
    });
}

void MeetingRoomScreenState::loseAccess() {
    const bool deleted =
        m_source.deletedMeetings && m_source.deletedMeetings->get().contains(m_meetingId);
    logger.info(kArea + QStringLiteral("The meeting %1 %2; the room is read-only")
                            .arg(m_meetingId, deleted
                                                  ? QStringLiteral("was deleted")
                                                  : QStringLiteral("no longer lists its viewer")));
    // Its listener was refused and has ended; a new one starts if the viewer comes back.
    if (m_ctx.engine.messages)
        m_ctx.engine.messages->stopListeningToMeeting(m_meetingId);
    // What was heard in a meeting the viewer no longer takes part in is not shown from the
    // device's copy either; a recording this device makes there keeps its own.
    const recording::MeetingRecordingService& recorder = m_ctx.engine.recording;
    if (!(recorder.hasActiveRecording() && recorder.currentMeetingId() == m_meetingId))
        forgetCaptions(m_ctx, m_meetingId);
    access.set(deleted ? RoomAccess::deleted : RoomAccess::removed);
}

void MeetingRoomScreenState::regainAccess() {
    logger.info(kArea + QStringLiteral("The meeting %1 lists its viewer again").arg(m_meetingId));
    if (m_ctx.engine.messages)
        m_ctx.engine.messages->startListeningToMeeting(m_meetingId);
    access.set(RoomAccess::open);
}

void MeetingRoomScreenState::refreshTitle() {
    meetingTitle.set(state::MeetingActions::getMeetingTitle(liveMeeting()));
}

QString MeetingRoomScreenState::userId() const {
    return m_ctx.engine.uid.get();
}

bool MeetingRoomScreenState::isHost() const {
    const QString& uid = m_ctx.engine.uid.get();
    return !uid.isEmpty() && liveMeeting().hostUserId() == uid;
}

bool MeetingRoomScreenState::isRecordingForHost() const {
    const recording::MeetingRecordingService& rec = m_ctx.engine.recording;
    return isHost() && rec.isRecording() && rec.currentMeetingId() == m_meetingId;
}

bool MeetingRoomScreenState::canStartRecording() const {
    return m_ctx.engine.recording.canStartRecordingInMeeting(m_meetingId);
}

RecordControls MeetingRoomScreenState::controls() const {
    RecordingSituation situation;
    situation.isHost = isHost();
    situation.busy = isRecordingBusy();
    situation.recordingMeetingId = m_ctx.engine.recording.currentMeetingId();
    situation.isRecording = m_ctx.engine.recording.isRecording();
    return recordControls(situation, m_meetingId);
}

std::optional<int> MeetingRoomScreenState::elapsedSeconds() const {
    const recording::MeetingRecordingService& rec = m_ctx.engine.recording;
    if (rec.currentMeetingId() != m_meetingId)
        return std::nullopt;
    return rec.elapsedSeconds();
}

PMeetingMessage_EVisibilityType MeetingRoomScreenState::currentVisibility() const {
    return tabIndex() == publicTab ? PMeetingMessage_EVisibilityType_EVT_SHARED
                                   : PMeetingMessage_EVisibilityType_EVT_PRIVATE;
}

void MeetingRoomScreenState::toast(const QString& text, bool isLong) {
    emit toastRequested(text, isLong);
}

void MeetingRoomScreenState::setMeetingStatus(const QString& meetingId,
                                              EMeetingStatus status) const {
    fireMeetingStatus(m_ctx, meetingId, status);
}

void MeetingRoomScreenState::openLiveTranscription() {
    emit pageRequested(m_ctx.pages.liveTranscription(liveMeeting(), nullptr));
}

void MeetingRoomScreenState::showPage(QWidget* page) {
    emit pageRequested(page);
}

// ---- the auto-start and the microphone

QCoro::Task<void> MeetingRoomScreenState::autoStart() {
    QPointer<MeetingRoomScreenState> self(this);
    recording::TimedWait delay(m_ctx.engine.timers, kAutoStartDelay, this);
    co_await delay;
    if (!self)
        co_return;
    if (m_ctx.engine.recording.micPermission() != MicPermission::Granted) {
        const bool granted = co_await requestMicrophonePermission();
        if (!self || !granted)
            co_return;
    }
    if (!isRecordingForHost() && !isRecordingBusy())
        co_await startRecording();
}

QCoro::Task<bool> MeetingRoomScreenState::requestMicrophonePermission() {
    QPointer<MeetingRoomScreenState> self(this);
    QPointer<recording::MeetingRecordingService> rec(&m_ctx.engine.recording);
    logger.debug(QStringLiteral("Current permission status: ") +
                 permissionName(rec->micPermission()));
    const bool granted = co_await m_ctx.actions.microphone.requestPermission();
    if (!self || !rec)
        co_return granted;
    logger.debug(QStringLiteral("Permission request result: ") +
                 (granted ? QStringLiteral("true") : QStringLiteral("false")));
    logger.debug(QStringLiteral("Final permission status: ") +
                 permissionName(rec->micPermission()));
    if (!granted) {
        if (rec->micPermission() == MicPermission::Denied)
            emit microphoneSettingsRequested();
        else
            toast(texts().meetingRoom_micPermissionRequired(), true);
    }
    co_return granted;
}

QCoro::Task<bool> MeetingRoomScreenState::ensureMicrophone() {
    if (m_ctx.engine.recording.micPermission() == MicPermission::Granted)
        co_return true;
    co_return co_await requestMicrophonePermission();
}

// ---- the taps

QCoro::Task<void> MeetingRoomScreenState::tapRecordButton() {
    if (!isHost() || isRecordingBusy())
        co_return;
    QPointer<MeetingRoomScreenState> self(this);
    if (tabIndex() == privateTab) {
        tabIndex.set(publicTab);
        recording::TimedWait settle(m_ctx.engine.timers, kTabSettleDelay, this);
        co_await settle;
        if (!self)
            co_return;
    }
    if (m_ctx.engine.recording.micPermission() == MicPermission::Granted) {
        if (!canStartRecording())
            co_return;
        if (isRecordingForHost())
            co_await stopRecording();
        else
            co_await startRecording();
        co_return;
    }
    const bool granted = co_await requestMicrophonePermission();
    if (self && granted && canStartRecording() && !isRecordingForHost())
        co_await startRecording();
}

QCoro::Task<void> MeetingRoomScreenState::tapTranscriptBarMicrophone() {
    if (!isHost() || isRecordingBusy() || !canStartRecording())
        co_return;
    QPointer<MeetingRoomScreenState> self(this);
    const bool granted = co_await ensureMicrophone();
    if (self && granted)
        co_await startRecording();
}

QCoro::Task<void> MeetingRoomScreenState::tapPauseOrResume() {
    if (!isHost() || isRecordingBusy() || m_ctx.engine.recording.currentMeetingId() != m_meetingId)
        co_return;
    if (m_ctx.engine.recording.isRecording())
        co_await pauseRecording();
    else
        co_await resumeRecording();
}

// ---- start

QCoro::Task<void> MeetingRoomScreenState::startRecording() {
    if (isRecordingBusy())
        co_return;
    QPointer<MeetingRoomScreenState> self(this);
    QPointer<recording::MeetingRecordingService> rec(&m_ctx.engine.recording);
    isRecordingBusy.set(true);
    BusyGuard busy(this);
    const l10n::Lt& lt = texts();
    if (!canStartRecording()) {
        toast(lt.meetingRoom_anotherRecordingInProgress());
        co_return;
    }
    if (rec->micPermission() != MicPermission::Granted) {
        const bool granted = co_await requestMicrophonePermission();
        if (!self || !granted)
            co_return;
    }
    co_await rec->configureAudioSession();
    if (!self || !rec)
        co_return;
    // The platform's own answer: a refusal since the last check asks again.
    co_await rec->checkMicrophonePermission();
    if (!self || !rec)
        co_return;
    if (rec->micPermission() == MicPermission::Denied) {
        const bool granted = co_await requestMicrophonePermission();
        if (!self || !granted)
            co_return;
    }

    const QString messageId = state::RoomService::newMessageId();
    const core::Result<QString> file = m_ctx.engine.room.newRecordingFile(m_meetingId);
    if (!file) {
        toast(lt.meetingRoom_failedToStartRecording());
        co_return;
    }
    const QString path = file.value();
    // Not awaited: the controls follow the service's values as soon as they change.
    // Awake before the engine starts: a start it refuses at once lets go again.
    m_ctx.engine.wakeLock.enable();
    m_ctx.engine.background.start(
        startInEngine(rec, self, m_meetingId, messageId, path, m_ctx.engine.wakeLock));
    if (!self)
        co_return;
    tabIndex.set(publicTab);
    setMeetingStatus(m_meetingId, MS_LIVE);
}

// ---- stop

namespace {

// Run by the delivery once the capture has ended, also when the room has gone: the screen may
// sleep again and the meeting is no longer being recorded.
std::function<void(const QString&)> onCaptureEnded(const MeetingRoomContext& ctx) {
    return [ctx](const QString& meetingId) {
        ctx.engine.wakeLock.disable();
        fireMeetingStatus(ctx, meetingId, EMS_ENDED);
    };
}

} // namespace

QCoro::Task<void> MeetingRoomScreenState::stopRecording(bool isTimeout) {
    if (isRecordingBusy())
        co_return;
    QPointer<MeetingRoomScreenState> self(this);
    isRecordingBusy.set(true);
    state::RecordingDelivery::Request request;
    request.place = state::StopPlace::room;
    // The tab shown now decides where the recording lands.
    request.visibility = tabIndex() == privateTab ? state::RecordingVisibility::hostOnly
                                                  : state::RecordingVisibility::shared;
    request.captureEnded = onCaptureEnded(m_ctx);
    auto stopping = m_ctx.engine.delivery.stop(std::move(request));
    const state::RecordingDelivery::Delivery delivered = co_await stopping;
    if (!self)
        co_return;
    isRecordingBusy.set(false);
    tellDelivery(delivered.outcome, isTimeout);
}

void MeetingRoomScreenState::tellDelivery(state::RecordingDelivery::Outcome outcome,
                                          bool isTimeout) {
    for (const state::StopToast& told : state::stopToasts(outcome, isTimeout, texts()))
        toast(told.text, told.isLong);
}

// ---- cancel, pause, resume, the limit

QCoro::Task<void> MeetingRoomScreenState::cancelRecording() {
    QPointer<MeetingRoomScreenState> self(this);
    state::RecordingDelivery::Request request;
    request.place = state::StopPlace::room;
    request.captureEnded = onCaptureEnded(m_ctx);
    auto cancelling = m_ctx.engine.delivery.cancel(std::move(request));
    co_await cancelling;
    if (self)
        emit controlsChanged();
}

QCoro::Task<void> MeetingRoomScreenState::pauseRecording() {
    m_ctx.engine.recording.pauseRecording();
    co_return;
}

QCoro::Task<void> MeetingRoomScreenState::resumeRecording() {
    m_ctx.engine.recording.resumeRecording();
    co_return;
}

bool MeetingRoomScreenState::handleRecordingTimeout() {
    // Only the recording's own room finishes it: another meeting's room would send it there.
    if (m_ctx.engine.recording.currentMeetingId() != m_meetingId || isRecordingBusy())
        return false;
    logger.debug(kArea + QStringLiteral("Recording reached its limit: stopping"));
    m_tasks.start(stopRecording(true));
    return true;
}

} // namespace mavunt::ui
