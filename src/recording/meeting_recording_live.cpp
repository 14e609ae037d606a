// Live transcription in the recording service: the stream's state and status texts, the
// automatic and the manual reconnection, and the chunks that come back, kept as
// RLiveTranscriptionChunk rows and joined into the running transcript.
#include "recording/meeting_recording_service.h"

#include "core/error_code.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "core/task_scope.h"
#include "db/queries/chunk_queries.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"
#include "models/meeting/live_transcription_chunk.h"
#include "models/meeting/meeting.h"
#include "recording/home_widget_utils.h"
#include "recording/language_display_helper.h"
#include "recording/stt_service.h"
#include "recording/timed_wait.h"

#include "stt.pb.h"

namespace mavunt::recording {

using core::logger;
using std::chrono::milliseconds;

namespace {

constexpr QLatin1StringView kArea{"[Live STT]"};
// Set together with the connecting state by a start and by a manual reconnection; onConnected
// replaces it with an empty text.
constexpr QLatin1StringView kConnecting{"Connecting to STT Server..."};
constexpr QLatin1StringView kFailedToConnect{"Failed to connect to STT server"};
constexpr QLatin1StringView kNoMeetingId{"No meeting ID available"};
// Used when launchStream reports an error before it returns. A failure that comes later passes
// through onError and shows kFailedToConnect instead.
constexpr QLatin1StringView kStartFailed{"Transcription connection failed. Recording continues."};

// The log text in startSttAutoReconnect and the seconds counted in onSttReconnectTick repeat this
// 3 as a literal, so the three have to change together.
constexpr milliseconds kAutoReconnectInterval{3000};
constexpr int kManualAttempts = 5;
// The longest one manual attempt waits for the connected state after its stream was launched. With
// five attempts that is up to 50 s, not counting the pauses between them.
constexpr milliseconds kManualAttemptWait{10000};
// How long the stop gives the service for its last results once the audio has ended.
constexpr milliseconds kStreamStopLimit{2000};

// Seconds between two chunks as whole seconds, the fraction dropped.
qint64 wholeSecondsBetween(const core::Instant& earlier, const core::Instant& later) {
    // Integer division drops the fraction: a gap of 3,999,999 microseconds gives 3, one of
    // 4,000,000 gives 4. If later lies before earlier the result is zero or negative.
    return (later.micros() - earlier.micros()) / 1'000'000;
}

} // namespace

// Null is accepted: it is stored and handed to setLiveAudioSink as well, and no gate is installed.
// The other methods test m_stt for that case before they use it.
void MeetingRecordingService::setSpeechToText(STTService* stt) {
    m_stt = stt;
    setLiveAudioSink(stt);
    if (!stt)
        return;
    // The gate is a callback kept by the service and asked later, so it holds a QPointer rather
    // than this. Once the recording service is gone it answers false.
    QPointer<MeetingRecordingService> self(this);
    // The file always takes the audio; the stream only while collecting and not reconnecting.
    stt->setAudioGate(
        [self] { return self && self->m_isCollectingBuffers && !self->m_isSttReconnecting; });
}

STTService* MeetingRecordingService::speechToText() const {
    return m_stt;
}

// ---- hooks of the recording's start and pause

void MeetingRecordingService::liveRecordingStarted(const QString& meetingId) {
    if (!m_stt)
        return;
    // The interim text lives only in memory and belongs to the previous recording. It has to go
    // before the tasks below, because they rebuild the transcript and would append it.
    m_interimText.clear();
    // Runs before the new stream is started, so that interim rows left by an earlier recording of
    // this meeting count as final and show up in the transcript.
    m_liveTasks->start(cleanupInterimChunksForNewRecording(meetingId));
    QPointer<MeetingRecordingService> self(this);
    // Queued, so it runs from the event loop after the caller of this hook has returned, and reads
    // the meeting and message ids that are current by then.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->initializeChunkManagement();
        },
        Qt::QueuedConnection);
    m_liveTasks->start(startRealTimeTranscription());
}

// Ends the stream with stopStreamTranscribe and no time limit for last results, unlike
// stopRealTimeTranscription. The audio setup and the collecting flag are left as they are.
void MeetingRecordingService::livePaused() {
    if (!m_stt)
        return;
    // The timer goes first: a tick that found the disconnected state set below would launch a new
    // stream.
    m_sttReconnectTimer.reset();
    m_sttRetryCount = 0;
    sttStatusMessage.set(QString());
    sttConnectionState.set(STTConnectionState::disconnected);
    m_liveTasks->start(m_stt->stopStreamTranscribe());
}

// ---- languages

QCoro::Task<void>
MeetingRecordingService::initializeSpeechToText(std::optional<models::JMeeting> meeting) {
    // The meeting only serves the log lines here; its language is not passed on to the service.
    // The real work is loading the supported languages once, guarded by m_sttInitialized.
    QPointer<MeetingRecordingService> self(this);
    logger.info(kArea + QStringLiteral(" Initializing live STT"));
    if (meeting && !meeting->language().isEmpty())
        logger.info(kArea + QStringLiteral(" Meeting language set to: ") + meeting->language());
    else
        logger.info(kArea + QStringLiteral(" No meeting language set"));
    const QString user = m_deps.currentUserId ? m_deps.currentUserId() : QString();
    // Returns with m_sttInitialized still false. startRealTimeTranscription reads that flag
    // afterwards to tell that no languages were loaded, and a later start tries again.
    if (user.isEmpty()) {
        logger.warning(kArea + QStringLiteral(" Nobody is signed in; languages not loaded"));
        co_return;
    }
    if (m_sttInitialized || !m_stt)
        co_return;
    auto load = m_stt->getSupportedLanguages();
    const QStringList codes = co_await std::move(load);
    // The object may have been destroyed while the languages loaded; from here on its members may
    // only be touched if the guard still holds.
    if (!self)
        co_return;
    QList<QMap<QString, QString>> languages;
    for (const QString& code : codes)
        languages.append(LanguageDisplayHelper::getLanguageDisplayInfo(code));
    // Set only after the answer has arrived, so a start that comes while the load is pending does
    // not take the languages for loaded.
    m_sttInitialized = true;
    logger.info(kArea + QStringLiteral(" Languages loaded: ") + codes.join(QStringLiteral(", ")));
    supportedLanguages.set(languages);
}

// ---- start and stop

void MeetingRecordingService::setSttDisconnected(const std::optional<QString>& status) {
    // Without a status the text on show stays as it is. runSttReconnectTick relies on this to keep
    // the reason reconnectSttStream has just written.
    sttConnectionState.set(STTConnectionState::disconnected);
    if (status)
        sttStatusMessage.set(*status);
}

// Runs the start in fixed steps: stop an old stream, set up the audio, load the languages, check
// that the recording still collects, then launch. The waits in between let a stop or pause slip
// in, which is why the state is looked at again before the launch. A return here does not mean
// connected; that comes through onConnected.
QCoro::Task<void> MeetingRecordingService::startRealTimeTranscription() {
    QPointer<MeetingRecordingService> self(this);
    logger.info(kArea + QStringLiteral(" Starting real-time transcription. Retry count: ") +
                QString::number(m_sttRetryCount) + QStringLiteral(", Audio setup: ") +
                (m_audioStreamSetup ? QStringLiteral("true") : QStringLiteral("false")) +
                QStringLiteral(", Recording: ") +
                (isRecording() ? QStringLiteral("true") : QStringLiteral("false")) +
                QStringLiteral(", Meeting ID: ") +
                currentMeetingId().value_or(QStringLiteral("null")));
    if (!m_stt) {
        setSttDisconnected();
        co_return;
    }
    sttConnectionState.set(STTConnectionState::connecting);
    sttStatusMessage.set(kConnecting);
    // Only one stream may run. The old one is stopped and given 50 ms to settle before the next
    // steps.
    if (m_stt->isStreaming()) {
        logger.warning(kArea + QStringLiteral(" A stream still runs; stopping it first"));
        auto stop = m_stt->stopStreamTranscribe();
        co_await stop;
        TimedWait settle(m_deps.timers, milliseconds(50), this);
        co_await settle;
        if (!self)
            co_return;
    }
    // The flag is cleared by stopAudioStreamingForLive, so the setup runs again after a stop but
    // not after a mere reconnection.
    if (!m_audioStreamSetup)
        setupAudioStreaming();
    if (!m_sttInitialized) {
        auto init = initializeSpeechToText();
        co_await init;
        if (!self)
            co_return;
    }
    // This return leaves state and text alone, since whoever ended the recording has already set
    // them; writing here would overwrite that.
    if (!m_isCollectingBuffers) {
        // Stopped or paused while the languages loaded: that ended live transcription already.
        logger.info(kArea + QStringLiteral(" The recording stopped before its stream started"));
        co_return;
    }
    if (!m_sttInitialized) {
        logger.error(kArea + QStringLiteral(" Live STT not initialized: nobody is signed in"));
        setSttDisconnected();
        co_return;
    }
    logger.info(kArea + QStringLiteral(" Current STT state - isStreaming: ") +
                (m_stt->isStreaming() ? QStringLiteral("true") : QStringLiteral("false")) +
                QStringLiteral(", isRealTimeTranscribing: ") +
                (isRealTimeTranscribing() ? QStringLiteral("true") : QStringLiteral("false")));
    // launchStream dereferences the meeting id without a test, so this check has to stay ahead of
    // it.
    if (!currentMeetingId() || currentMeetingId()->isEmpty()) {
        logger.error(kArea + QStringLiteral(" No meeting id for the stream"));
        setSttDisconnected(kNoMeetingId);
        co_return;
    }
    // A new completer for each start, in place before the launch because onConnected completes
    // whichever one is current. A reconnection creates none, so its connection completes the one
    // made here.
    m_sttReadyCompleter = std::make_shared<media::Completion<bool>>();
    // Only an error that is known before launchStream returns arrives here. Later ones come
    // through onError, which starts the automatic reconnection by itself.
    if (const auto failed = launchStream(false)) {
        logger.error(kArea + QStringLiteral(" Failed to start STT streaming: ") +
                     failed->toString());
        logger.error(kArea + QStringLiteral(" Error details: ") + core::errcToString(failed->code));
        core::sentryUtils.report(kArea, QStringLiteral("Failed to start STT streaming"),
                                 failed->toString());
        setSttDisconnected(QString(kStartFailed));
        if (isRecording()) {
            m_liveTasks->start(HomeWidgetUtils::setError());
            // The stream's onError may have started the timer already. A second call does no harm,
            // as startSttAutoReconnect drops the old timer before it makes a new one.
            startSttAutoReconnect();
        }
    }
}

// Starts the stream as a live task and returns the error only if the start failed without
// suspending; no value means started or still pending, not connected. The current meeting id must
// be present, which both callers check first.
std::optional<core::Error> MeetingRecordingService::launchStream(bool reconnection) {
    // The stream's chunks belong to the recording it was started for, whenever they come.
    const QString meetingId = *currentMeetingId();
    const std::optional<QString> messageId = currentMessageId();
    struct Launch {
        bool launching = true;
        std::optional<core::Error> failedAtOnce;
    };
    // Shared, because the watching coroutine may finish long after this method has returned and
    // its locals are gone.
    auto launch = std::make_shared<Launch>();
    // The lambda captures nothing and gets what it needs as parameters. Those are copied into the
    // coroutine's frame, whereas captures would die with the lambda at the end of this method.
    auto watch = [](QCoro::Task<core::Status> start,
                    std::shared_ptr<Launch> launch) -> QCoro::Task<void> {
        const core::Status status = co_await std::move(start);
        if (launch->launching && !status)
            launch->failedAtOnce = status.error();
    };
    // The coroutine runs at once up to its first real suspension. A start that fails before that
    // point has filled failedAtOnce by the time this statement is done.
    m_liveTasks->start(
        watch(m_stt->startStreamTranscribe(meetingId, messageId,
                                           sttCallbacks(reconnection, meetingId, messageId)),
              launch));
    // From here on the watcher ignores a failure, since nobody reads the result any more; the
    // callbacks report it.
    launch->launching = false;
    return launch->failedAtOnce;
}

// A start's stream reconnects automatically while recording when it fails or ends; a
// reconnection's stream leaves the next attempt to the running timer.
SttStreamCallbacks MeetingRecordingService::sttCallbacks(bool reconnection, QString meetingId,
                                                         std::optional<QString> messageId) {
    // The callbacks can be called after the recording service has gone, so each of them tests this
    // guard before it touches a member.
    QPointer<MeetingRecordingService> self(this);
    const QString which = reconnection ? QStringLiteral("reconnected ") : QString();
    SttStreamCallbacks callbacks;
    callbacks.onConnected = [self, reconnection] {
        if (!self)
            return;
        // Logged before the count is set back to zero below, or it would always report 0 attempts.
        if (reconnection)
            logger.info(kArea + QStringLiteral(" STT reconnected successfully after ") +
                        QString::number(self->m_sttRetryCount) + QStringLiteral(" retry attempts"));
        self->sttConnectionState.set(STTConnectionState::connected);
        self->sttStatusMessage.set(QString());
        self->m_sttRetryCount = 0;
        // Opens the audio gate again as soon as the stream is connected, even if
        // reconnectSttStream has not reached its own reset yet.
        self->m_isSttReconnecting = false;
        if (self->m_sttReadyCompleter)
            self->m_sttReadyCompleter->set(true);
    };
    callbacks.onDone = [self, reconnection, which] {
        if (!self)
            return;
        logger.warning(kArea + QStringLiteral(" The ") + which +
                       QStringLiteral("STT stream ended"));
        self->setSttDisconnected();
        // An end while recording is treated as a loss. For a reconnected stream the timer is still
        // running, and its next tick finds the disconnected state.
        if (!reconnection && self->isRecording())
            self->startSttAutoReconnect();
    };
    callbacks.onError = [self, reconnection, which] {
        if (!self)
            return;
        logger.error(kArea + QStringLiteral(" The ") + which + QStringLiteral("STT stream failed"));
        self->setSttDisconnected(kFailedToConnect);
        if (!reconnection && self->isRecording())
            self->startSttAutoReconnect();
    };
    // The ids are captured by value, so results that arrive after another recording has begun are
    // still stored under the one that was spoken.
    callbacks.onTranscription = [self, meetingId,
                                 messageId](const StreamTranscribeResponse& response) {
        if (self)
            self->handleTranscription(response, meetingId, messageId.value_or(QString()));
    };
    return callbacks;
}

void MeetingRecordingService::stopAudioStreamingForLive() {
    logger.info(kArea + QStringLiteral(" Stopping audio streaming"));
    if (m_recorder && m_recorder->isRecording()) {
        m_recorder->stop();
        logger.info(kArea + QStringLiteral(" Audio recorder stopped"));
    }
    m_watchdogTimer.reset();
    // Makes the next start or reconnection call setupAudioStreaming again; without this it would
    // take the stopped recorder for a running one.
    m_audioStreamSetup = false;
}

// Ends live transcription in order: state and timer, then the audio, then the stream, which may
// still deliver results for up to 2 s. Those results pass through storeChunk as usual.
QCoro::Task<void> MeetingRecordingService::stopRealTimeTranscription() {
    QPointer<MeetingRecordingService> self(this);
    if (sttConnectionState() == STTConnectionState::disconnected) {
        logger.info(kArea + QStringLiteral(" Live transcription already stopped"));
        co_return;
    }
    // Set before the wait below, so a second call during that time returns at the check above
    // instead of finishing the same stream twice.
    sttConnectionState.set(STTConnectionState::disconnected);
    m_sttReconnectTimer.reset();
    m_sttRetryCount = 0;
    sttStatusMessage.set(QString());
    // The stopping flag belongs to the stop road, which sets and clears it itself; here only
    // the collecting ends.
    m_isCollectingBuffers = false;
    stopAudioStreamingForLive();
    if (m_stt && m_stt->isStreaming()) {
        // The audio has ended: the recogniser's last results still come and are kept, for at
        // most the limit; past it, or after a failed end, the connection starts afresh.
        auto finish = m_stt->finishStreamTranscribe(kStreamStopLimit);
        const core::Status finished = co_await std::move(finish);
        // The client is tested again too, because setSpeechToText may have replaced it with null
        // during the wait.
        if (!self || !m_stt)
            co_return;
        // Running past the limit and failing otherwise both reset the connection but are logged
        // apart. A cancelled finish is neither logged as an error nor followed by a reset.
        if (!finished && finished.error().code == core::errc::kDeadlineExceeded) {
            logger.warning(kArea + QStringLiteral(" The STT stream did not end within 2 s"));
            auto reset = m_stt->forceResetConnection(QStringLiteral("stop-timeout"), true);
            co_await reset;
        } else if (!finished && finished.error().code != core::errc::kCancelled) {
            logger.error(kArea + QStringLiteral(" Error stopping STT transcription: ") +
                         finished.error().toString());
            auto reset = m_stt->forceResetConnection(QStringLiteral("stop-error"), true);
            co_await reset;
        }
        if (!self)
            co_return;
    }
    logger.info(kArea + QStringLiteral(" Live transcription stopped"));
}

// ---- reconnection

void MeetingRecordingService::startSttAutoReconnect() {
    // Dropping the old timer first keeps at most one running, however many callbacks ask for a
    // reconnection.
    m_sttReconnectTimer.reset();
    if (!isRecording()) {
        logger.info(kArea + QStringLiteral(" Not recording: no automatic reconnection"));
        return;
    }
    logger.info(kArea + QStringLiteral(" Automatic reconnection every 3 s"));
    m_sttReconnectTimer =
        m_deps.timers->every(kAutoReconnectInterval, [this] { onSttReconnectTick(); });
}

void MeetingRecordingService::onSttReconnectTick() {
    if (!isRecording()) {
        m_sttReconnectTimer.reset();
        m_sttRetryCount = 0;
        return;
    }
    // The timer keeps running while connected, because a reconnected stream that ends does not
    // start it again. Healthy ticks are counted as well and logged at every tenth: a count of 20
    // gives 60 s.
    if (sttConnectionState() == STTConnectionState::connected) {
        if (m_sttRetryCount % 10 == 0)
            logger.debug(kArea +
                         QStringLiteral(" STT auto-reconnect timer active - connection healthy "
                                        "(checked ") +
                         QString::number(m_sttRetryCount * 3) + QStringLiteral("s ago)"));
        ++m_sttRetryCount;
        return;
    }
    ++m_sttRetryCount;
    logger.info(kArea + QStringLiteral(" STT auto-reconnect attempt ") +
                QString::number(m_sttRetryCount) + QStringLiteral(" (current state: ") +
                stateName(sttConnectionState()) + QStringLiteral(")"));
    // The second attempt shows "Reconnecting... (Attempt 2)" and, on a line of its own, "Recording
    // continues".
    sttStatusMessage.set(QStringLiteral("Reconnecting... (Attempt ") +
                         QString::number(m_sttRetryCount) +
                         QStringLiteral(")\nRecording continues"));
    m_liveTasks->start(runSttReconnectTick());
}

QCoro::Task<void> MeetingRecordingService::runSttReconnectTick() {
    QPointer<MeetingRecordingService> self(this);
    auto reconnect = reconnectSttStream();
    const core::Status status = co_await std::move(reconnect);
    if (!self)
        co_return;
    // A good status only says that the routine ran through. Whether the stream connects is seen by
    // the next tick, which does nothing more once the state is connected.
    if (!status) {
        logger.error(kArea + QStringLiteral(" STT auto-reconnect failed: ") +
                     status.error().toString());
        setSttDisconnected();
    }
}

// One attempt, shared by the timer and the manual reconnection: it clears away an old stream and
// launches a new one without waiting for the connection. Callers who need to know whether it
// connected have to watch sttConnectionState.
QCoro::Task<core::Status> MeetingRecordingService::reconnectSttStream() {
    QPointer<MeetingRecordingService> self(this);
    logger.info(kArea + QStringLiteral(" Reconnecting the STT stream"));
    if (sttConnectionState() == STTConnectionState::connected) {
        logger.info(kArea + QStringLiteral(" Already connected"));
        co_return core::Status();
    }
    if (!m_stt) {
        const auto error = core::Error::make(core::errc::kFailedPrecondition,
                                             QStringLiteral("no speech-to-text client"));
        logger.error(kArea + QStringLiteral(" Exception during STT reconnection: ") +
                     error.toString());
        setSttDisconnected(QStringLiteral("Reconnection failed: ") + error.toString());
        co_return error;
    }
    sttConnectionState.set(STTConnectionState::connecting);
    // The part file keeps taking the audio; only the stream waits.
    m_isSttReconnecting = true;
    // This also meets a stream from the attempt before that has not connected yet, if the service
    // counts it as streaming: it is replaced, not waited for.
    if (m_stt->isStreaming()) {
        logger.warning(kArea + QStringLiteral(" A stream still runs; stopping it first"));
        auto stop = m_stt->stopStreamTranscribe();
        co_await stop;
        TimedWait settle(m_deps.timers, milliseconds(100), this);
        co_await settle;
        if (!self)
            co_return core::Error::make(core::errc::kCancelled, QStringLiteral("gone"));
    }
    if (!currentMeetingId() || currentMeetingId()->isEmpty()) {
        logger.error(kArea + QStringLiteral(" No meeting id for the stream"));
        setSttDisconnected(kNoMeetingId);
    } else {
        if (!m_audioStreamSetup) {
            logger.info(kArea + QStringLiteral(" Audio streaming needs setup - _audioStreamSetup: "
                                               "false"));
            setupAudioStreaming();
        }
        // A stream that cannot start reports through its onError, and the attempt that launched
        // it waits for a connection like any other: the attempts keep their spacing.
        launchStream(true);
        logger.info(kArea + QStringLiteral(" Reconnection launched"));
    }
    // onConnected may have cleared the flag already if it ran during the launch. Otherwise it is
    // cleared here, so the audio gate is shut only while the old stream is taken down and the new
    // one launched, not until the connection stands.
    if (m_isSttReconnecting) {
        logger.debug(kArea + QStringLiteral(" Reconnection routine done"));
        m_isSttReconnecting = false;
    }
    co_return core::Status();
}

// Up to five attempts with growing pauses. Unlike the timer's ticks, each one waits for the
// connected state before it is judged. Returns at once if already connected, but a connection
// still being made is torn down and begun afresh.
QCoro::Task<void> MeetingRecordingService::manualReconnectStt() {
    QPointer<MeetingRecordingService> self(this);
    logger.info(kArea + QStringLiteral(" Manual STT reconnection requested (force=false, state=") +
                stateName(sttConnectionState()) + QStringLiteral(", reason=-)"));
    if (sttConnectionState() == STTConnectionState::connected) {
        logger.info(kArea + QStringLiteral(" Already connected"));
        co_return;
    }
    if (!m_stt) {
        setSttDisconnected(QStringLiteral("Connection failed. Touch to reconnect."));
        co_return;
    }
    if (sttConnectionState() == STTConnectionState::connecting)
        logger.info(kArea + QStringLiteral(
                                " Already connecting, will teardown & retry fresh (force=false)"));
    sttConnectionState.set(STTConnectionState::connecting);
    sttStatusMessage.set(kConnecting);
    // Drops whatever the service still holds, so the first attempt does not build on a half-open
    // connection.
    auto reset = m_stt->forceResetConnection(QStringLiteral("manual"), true);
    co_await reset;
    if (!self)
        co_return;

    // The pause doubles after each failed attempt and is capped at 10 s: 1, 2, 4, 8 and 10 s,
    // since 16 is cut to 10. The last pause also passes before the final text is set, so five
    // timeouts take about 75 s.
    milliseconds delay{1000};
    for (int attempt = 1; attempt <= kManualAttempts; ++attempt) {
        logger.info(kArea + QStringLiteral(" STT reconnect attempt #") + QString::number(attempt));
        auto reconnect = reconnectSttStream();
        core::Status status = co_await std::move(reconnect);
        if (!self)
            co_return;
        // Success here means launched. A real error, such as a client that has become null, skips
        // the wait and goes straight to the pause.
        if (status) {
            // The condition accepts only the connected state, so a stream that fails early does
            // not cut the wait short.
            TimedWait connected(
                m_deps.timers, kManualAttemptWait, this, &sttConnectionState,
                [this] { return sttConnectionState() == STTConnectionState::connected; });
            co_await connected;
            if (!self)
                co_return;
            // The wait ends on success and on timeout alike; only the state tells them apart.
            if (sttConnectionState() == STTConnectionState::connected) {
                logger.info(kArea + QStringLiteral(" Manual reconnection succeeded"));
                co_return;
            }
            logger.warning(kArea + QStringLiteral(" STT reconnect attempt #") +
                           QString::number(attempt) +
                           QStringLiteral(": timeout waiting for first response"));
            status = core::Error::make(core::errc::kDeadlineExceeded,
                                       QStringLiteral("STT connection timeout"));
        }
        logger.warning(kArea + QStringLiteral(" Reconnect attempt #") + QString::number(attempt) +
                       QStringLiteral(" failed: ") + status.error().toString());
        TimedWait pause(m_deps.timers, delay, this);
        co_await pause;
        if (!self)
            co_return;
        delay = std::clamp(delay * 2, milliseconds(1000), milliseconds(10000));
    }
    setSttDisconnected(
        QStringLiteral("Transcription unavailable. Recording continues.\nTouch to reconnect."));
}

// ---- chunks

void MeetingRecordingService::handleTranscription(const StreamTranscribeResponse& response,
                                                  const QString& meetingId,
                                                  const QString& messageId) {
    // Responses without a chunk carry nothing to store and are dropped.
    if (!response.has_chunk())
        return;
    m_liveTasks->start(storeChunk(response, meetingId, messageId));
}

// Takes everything by value, because the coroutine goes on after the callback that owned the
// response has returned. It fills in the ids, skips finals already stored, writes the row, then
// refreshes the transcript and announces a stored final, in that order.
QCoro::Task<void> MeetingRecordingService::storeChunk(StreamTranscribeResponse response,
                                                      QString meetingId, QString messageId) {
    QPointer<MeetingRecordingService> self(this);
    // The recording the stream was started for, not the one running now: the last results come
    // while the recording stops, or after it.
    if (response.chunk().meetingmessageid().empty() && !messageId.isEmpty())
        response.mutable_chunk()->set_meetingmessageid(messageId.toStdString());
    const auto chunk = models::JLiveTranscriptionChunk::fromProto(response.chunk(), meetingId);
    if (chunk.isFinal()) {
        // The set answers for finals seen by this object, including those whose write is still
        // pending. The database is asked only when the set does not know the id, and a row that is
        // still interim does not count as stored.
        bool stored = m_finalChunkIds.contains(chunk.id());
        if (!stored && db::realm()) {
            const auto row =
                db::realm()->find<db::RLiveTranscriptionChunk>(db::PrimaryKey(chunk.id()));
            stored = row && row->isFinal;
        }
        if (stored) {
            logger.debug(kArea + QStringLiteral(" Skipping duplicate final chunk with ID: ") +
                         chunk.id());
            co_return;
        }
        // Entered before the write is awaited; otherwise the same final arriving during the wait
        // would pass the check above and be written twice.
        m_finalChunkIds.insert(chunk.id());
    }
    const db::RLiveTranscriptionChunk row = chunk.toRealm();
    auto write = db::realmUtils().write([row](db::WriteTxn& txn) { txn.addOrUpdate(row); });
    const core::Status saved = co_await std::move(write);
    if (!self)
        co_return;
    if (!saved) {
        logger.error(kArea + QStringLiteral(" Failed to save chunk to Realm: ") +
                     saved.error().toString());
        core::sentryUtils.report(kArea, QStringLiteral("Failed to save chunk to Realm"),
                                 saved.error().toString());
        // Forgets the id of a failed write, so that the same final is tried again if it is
        // delivered once more.
        m_finalChunkIds.remove(chunk.id());
    }
    // Only the running recording's transcript follows its chunks; after the stop it keeps what
    // it showed until the next start reads the stored rows.
    if (currentMeetingId() == meetingId && currentMessageId().value_or(QString()) == messageId) {
        // An interim text replaces the one before it and is not appended: "good mor" gives way to
        // "good morning". The final clears it, because its text now comes from the stored row and
        // would otherwise appear twice. This has to happen before the rebuild on the next line.
        m_interimText = chunk.isFinal() ? QString() : chunk.text();
        updateTranscriptionFromRealm();
    }
    // Stands outside the check for the running recording, so late finals of a stopped one are
    // announced too. Interim chunks and failed writes are not.
    if (saved && chunk.isFinal())
        emit liveChunkStored(chunk.id(), chunk.text());
}

// Rebuilds the whole text from the stored final rows and appends the interim text, so calling it
// repeatedly adds nothing twice. Without a current meeting or an open database the text on show is
// left untouched.
void MeetingRecordingService::updateTranscriptionFromRealm() {
    if (!currentMeetingId() || !db::realm())
        return;
    const QString meetingId = *currentMeetingId();
    const QString messageId = currentMessageId().value_or(QString());
    // Without a message id the finals of the whole meeting are joined, otherwise only those of
    // this recording.
    const auto chunks = db::realm()->objects(
        messageId.isEmpty() ? db::queries::finalChunksOfMeetingByAudio(meetingId)
                            : db::queries::finalChunksOfRecordingByAudio(meetingId, messageId));
    QString text;
    const db::RLiveTranscriptionChunk* previous = nullptr;
    for (const auto& chunk : chunks) {
        if (!text.isEmpty() && previous) {
            // Measured between the creation times of neighbouring rows: up to 3 whole seconds,
            // hence anything under 4 s, continues the sentence with a space; a longer gap starts a
            // new paragraph. A row created before its predecessor gives a negative value and so a
            // space.
            text += wholeSecondsBetween(previous->createdAt, chunk.createdAt) <= 3
                        ? QStringLiteral(" ")
                        : QStringLiteral("\n\n");
        }
        if (!chunk.text.isEmpty())
            text += chunk.text;
        // Rows with empty text count here too, so the next gap is measured from them.
        previous = &chunk;
    }
    if (!m_interimText.isEmpty()) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += m_interimText;
    }
    transcriptText.set(text);
}

// Deletes nothing: interim rows of the meeting are marked final and keep their text.
// updateTranscriptionFromRealm reads final rows only and would leave them out otherwise.
QCoro::Task<void> MeetingRecordingService::cleanupInterimChunksForNewRecording(QString meetingId) {
    QPointer<MeetingRecordingService> self(this);
    // The meeting id is captured by value, and the marking happens in a single write for all rows
    // found.
    auto write = db::realmUtils().write([meetingId](db::WriteTxn& txn) {
        auto interim = txn.objects(db::queries::interimChunksOfMeeting(meetingId));
        logger.info(QStringLiteral("[Chunk Finalize] Converting ") +
                    QString::number(interim.size()) +
                    QStringLiteral(" interim chunks to final before new recording"));
        for (auto& chunk : interim) {
            chunk.isFinal = true;
            txn.addOrUpdate(chunk);
        }
    });
    const core::Status status = co_await std::move(write);
    if (!self)
        co_return;
    if (!status) {
        logger.error(kArea + QStringLiteral(" Failed to finalize interim chunks: ") +
                     status.error().toString());
        core::sentryUtils.report(kArea, QStringLiteral("Failed to finalize interim chunks"),
                                 status.error().toString());
    }
    // Also reached after a failed write; the transcript then shows the rows that were final
    // before.
    updateTranscriptionFromRealm();
}

// Apart from logging what is stored, the one effect is the rebuild of the transcript. As it is
// called from the event loop, the meeting may have gone by then, which the first check catches.
void MeetingRecordingService::initializeChunkManagement() {
    if (!currentMeetingId()) {
        logger.error(kArea + QStringLiteral(" Chunk management without a meeting"));
        return;
    }
    const QString meetingId = *currentMeetingId();
    const QString messageId = currentMessageId().value_or(QString());
    logger.info(
        kArea + QStringLiteral(" Initializing chunk management - Meeting: ") + meetingId +
        QStringLiteral(", Message: ") + messageId + QStringLiteral(", Upload status: ") +
        (isUploadingInMeeting(meetingId) ? QStringLiteral("true") : QStringLiteral("false")));
    if (db::realm()) {
        const auto chunks = db::realm()->objects(
            messageId.isEmpty() ? db::queries::chunksOfMeetingByAudio(meetingId)
                                : db::queries::chunksOfRecordingByAudio(meetingId, messageId));
        logger.info(kArea + QStringLiteral(" Found ") + QString::number(chunks.size()) +
                    QStringLiteral(" existing chunks in Realm for meeting: ") + meetingId);
        // Interim rows are listed as well as final ones, each cut to its first 30 characters to
        // keep the log short.
        for (const auto& chunk : chunks)
            logger.debug(kArea + QStringLiteral(" chunk at ") +
                         QString::number(chunk.startDuration) + QStringLiteral(" s: ") +
                         chunk.text.left(30) + QStringLiteral(" final=") +
                         (chunk.isFinal ? QStringLiteral("true") : QStringLiteral("false")));
    }
    updateTranscriptionFromRealm();
    logger.info(kArea + QStringLiteral(" Chunk management initialized - Meeting: ") + meetingId);
}

} // namespace mavunt::recording
