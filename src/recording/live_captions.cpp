// Live transcription in the recording service: the stream's state and status texts, the
// automatic and the manual reconnection, and the chunks that come back, kept as
// RLiveTranscriptionChunk rows and joined into the running transcript.
#include "recording/live_captions.h"

#include "core/error_code.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "core/task_scope.h"
#include "db/db_services.h"
#include "db/queries/chunk_queries.h"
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
constexpr QLatin1StringView kConnecting{"Connecting to STT Server..."};
constexpr QLatin1StringView kFailedToConnect{"Failed to connect to STT server"};
constexpr QLatin1StringView kNoMeetingId{"No meeting ID available"};
constexpr QLatin1StringView kStartFailed{"Transcription connection failed. Recording continues."};

// The log text of startSttAutoReconnect and the seconds logged in onSttReconnectTick repeat this
// value as a plain 3, so a change here has to reach both.
constexpr milliseconds kAutoReconnectInterval{3000};
// Five waits of 10 s and pauses that add up to 25 s let a manual reconnection run for about 75 s,
// plus the time its stops and launches need.
constexpr int kManualAttempts = 5;
constexpr milliseconds kManualAttemptWait{10000};

// Seconds between two chunks as whole seconds, the fraction dropped.
qint64 wholeSecondsBetween(const core::Instant& earlier, const core::Instant& later) {
    return (later.micros() - earlier.micros()) / 1'000'000;
}

} // namespace

LiveCaptions::LiveCaptions(Dependencies dependencies, db::DbServices& db, RecordingState& state,
                           RecordingCapture& capture, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_db(db), m_state(state),
      m_capture(capture), m_tasks(new core::TaskScope(this)) {}

// Takes the speech client and joins it to the capture, which gets the same pointer as its live
// audio sink. A null client clears both, and recordingStarted, paused and resumed then do nothing,
// so a recording without live text needs no other switch.
void LiveCaptions::setSpeechToText(STTService* stt) {
    m_stt = stt;
    m_capture.setLiveAudioSink(stt);
    if (!stt)
        return;
    // The client keeps the gate and may ask it after this object is gone, so it holds a guarded
    // pointer and then answers no.
    QPointer<LiveCaptions> self(this);
    // The file always takes the audio; the stream only while collecting and not reconnecting.
    stt->setAudioGate(
        [self] { return self && self->m_state.isCollectingBuffers && !self->m_isSttReconnecting; });
}

STTService* LiveCaptions::speechToText() const {
    return m_stt;
}

// ---- hooks of the recording's start and pause

void LiveCaptions::recordingStarted(const QString& meetingId) {
    if (!m_stt)
        return;
    m_interimText.clear();
    m_tasks->start(cleanupInterimChunksForNewRecording(meetingId));
    QPointer<LiveCaptions> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self)
                self->initializeChunkManagement();
        },
        Qt::QueuedConnection);
    m_tasks->start(startRealTimeTranscription());
}

void LiveCaptions::paused() {
    if (!m_stt)
        return;
    m_sttReconnectTimer.reset();
    m_sttRetryCount = 0;
    sttStatusMessage.set(QString());
    sttConnectionState.set(STTConnectionState::disconnected);
    m_tasks->start(m_stt->stopStreamTranscribe());
    if (const auto meetingId = m_state.currentMeetingId())
        closeStreamCaptions(*meetingId, m_state.currentMessageId());
}

// Closes the interim rows an ended stream leaves behind. The ids come from the caller, as a late
// callback may belong to a recording that is no longer the current one. A missing message id
// becomes an empty one, which widens the closing to the whole meeting.
void LiveCaptions::closeStreamCaptions(const QString& meetingId,
                                       const std::optional<QString>& messageId) {
    if (meetingId.isEmpty())
        return;
    // Queued after the writes of every chunk the stream delivered.
    m_tasks->start(
        finalizeInterimChunks(meetingId, Closing::StreamEnded, messageId.value_or(QString())));
}

void LiveCaptions::resumed() {
    if (m_stt)
        m_tasks->start(startRealTimeTranscription());
}

// ---- languages

QCoro::Task<void> LiveCaptions::initializeSpeechToText(std::optional<models::JMeeting> meeting) {
    // Loads the language list once. It returns no result: m_sttInitialized is the sign of success,
    // and startRealTimeTranscription reads it after the wait. With nobody signed in, or no
    // callback to ask, the flag stays down and the next start tries again.
    QPointer<LiveCaptions> self(this);
    logger.info(kArea + QStringLiteral(" Initializing live STT"));
    if (meeting && !meeting->language().isEmpty())
        logger.info(kArea + QStringLiteral(" Meeting language set to: ") + meeting->language());
    else
        logger.info(kArea + QStringLiteral(" No meeting language set"));
    const QString user = m_deps.currentUserId ? m_deps.currentUserId() : QString();
    if (user.isEmpty()) {
        logger.warning(kArea + QStringLiteral(" Nobody is signed in; languages not loaded"));
        co_return;
    }
    if (m_sttInitialized || !m_stt)
        co_return;
    auto load = m_stt->getSupportedLanguages();
    const QStringList codes = co_await std::move(load);
    if (!self)
        co_return;
    QList<QMap<QString, QString>> languages;
    for (const QString& code : codes)
        languages.append(LanguageDisplayHelper::getLanguageDisplayInfo(code));
    m_sttInitialized = true;
    logger.info(kArea + QStringLiteral(" Languages loaded: ") + codes.join(QStringLiteral(", ")));
    supportedLanguages.set(languages);
}

// ---- start and stop

void LiveCaptions::setSttDisconnected(const std::optional<QString>& status) {
    // Without a status the text on show stays, so a caller can change the state and leave a
    // "Reconnecting..." line in place. The retry timer and its count are left alone.
    sttConnectionState.set(STTConnectionState::disconnected);
    if (status)
        sttStatusMessage.set(*status);
}

// Starts a stream for the current recording. The steps build on each other: a leftover stream is
// stopped, the audio capture is asked for, the languages are loaded, and after these waits the
// state is read again, since a stop or pause may have come in between. An error that shows at once
// is handled at the end; a later one comes through the callbacks.
QCoro::Task<void> LiveCaptions::startRealTimeTranscription() {
    QPointer<LiveCaptions> self(this);
    logger.info(kArea + QStringLiteral(" Starting real-time transcription. Retry count: ") +
                QString::number(m_sttRetryCount) + QStringLiteral(", Audio setup: ") +
                (m_capture.audioStreamSetup() ? QStringLiteral("true") : QStringLiteral("false")) +
                QStringLiteral(", Recording: ") +
                (m_state.isRecording() ? QStringLiteral("true") : QStringLiteral("false")) +
                QStringLiteral(", Meeting ID: ") +
                m_state.currentMeetingId().value_or(QStringLiteral("null")));
    if (!m_stt) {
        setSttDisconnected();
        co_return;
    }
    // Set before the first wait: stopRealTimeTranscription takes its short road when it finds the
    // state disconnected, and would then skip ending the collecting and the capture.
    sttConnectionState.set(STTConnectionState::connecting);
    sttStatusMessage.set(kConnecting);
    if (m_stt->isStreaming()) {
        logger.warning(kArea + QStringLiteral(" A stream still runs; stopping it first"));
        auto stop = m_stt->stopStreamTranscribe();
        co_await stop;
        TimedWait settle(m_deps.timers, milliseconds(50), this);
        co_await settle;
        if (!self)
            co_return;
    }
    if (!m_capture.audioStreamSetup())
        m_capture.setupAudioStreamingLater(QStringLiteral("The microphone did not start"));
    if (!m_sttInitialized) {
        auto init = initializeSpeechToText();
        co_await init;
        if (!self)
            co_return;
    }
    if (!m_state.isCollectingBuffers) {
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
    // launchStream reads the meeting id without testing it, so a missing or empty one has to be
    // caught here.
    if (!m_state.currentMeetingId() || m_state.currentMeetingId()->isEmpty()) {
        logger.error(kArea + QStringLiteral(" No meeting id for the stream"));
        setSttDisconnected(kNoMeetingId);
        co_return;
    }
    // A fresh completion for this start: one already set by an earlier connection would report
    // ready too soon. It has to exist before the launch, because onConnected completes it.
    m_sttReadyCompleter = std::make_shared<media::Completion<bool>>();
    if (const auto failed = launchStream(false)) {
        logger.error(kArea + QStringLiteral(" Failed to start STT streaming: ") +
                     failed->toString());
        logger.error(kArea + QStringLiteral(" Error details: ") + core::errcToString(failed->code));
        core::sentryUtils.report(kArea, QStringLiteral("Failed to start STT streaming"),
                                 failed->toString());
        setSttDisconnected(QString(kStartFailed));
        if (m_state.isRecording()) {
            m_tasks->start(HomeWidgetUtils::setError());
            startSttAutoReconnect();
        }
    }
}

// Launches a stream and returns an error only if the start failed before it first had to wait.
// Both callers have checked the client and the meeting id, which are used here untested.
std::optional<core::Error> LiveCaptions::launchStream(bool reconnection) {
    // The stream's chunks belong to the recording it was started for, whenever they come.
    const QString meetingId = *m_state.currentMeetingId();
    const std::optional<QString> messageId = m_state.currentMessageId();
    // Shared between this call and the watching coroutine, which may outlive it. QCoro tasks run
    // at once up to their first real wait, so a failure without a wait is recorded while launching
    // is still true and gets returned. One that comes later finds launching false and is not kept
    // here.
    struct Launch {
        bool launching = true;
        std::optional<core::Error> failedAtOnce;
    };
    auto launch = std::make_shared<Launch>();
    // This coroutine lambda has no captures for a reason: the closure dies when launchStream
    // returns, while the frame may still be waiting. Parameters taken by value are moved into the
    // frame and live as long as it does.
    auto watch = [](QCoro::Task<core::Status> start,
                    std::shared_ptr<Launch> launch) -> QCoro::Task<void> {
        const core::Status status = co_await std::move(start);
        if (launch->launching && !status)
            launch->failedAtOnce = status.error();
    };
    m_tasks->start(
        watch(m_stt->startStreamTranscribe(meetingId, messageId,
                                           sttCallbacks(reconnection, meetingId, messageId)),
              launch));
    launch->launching = false;
    return launch->failedAtOnce;
}

// A start's stream reconnects automatically while recording when it fails or ends; a
// reconnection's stream leaves the next attempt to the running timer.
SttStreamCallbacks LiveCaptions::sttCallbacks(bool reconnection, QString meetingId,
                                              std::optional<QString> messageId) {
    QPointer<LiveCaptions> self(this);
    const QString which = reconnection ? QStringLiteral("reconnected ") : QString();
    SttStreamCallbacks callbacks;
    // Puts the reconnection state back to its start: the count returns to 0, and clearing the
    // reconnecting flag lets the audio gate open. The completion can be missing, as a reconnection
    // does not create one.
    callbacks.onConnected = [self, reconnection] {
        if (!self)
            return;
        if (reconnection)
            logger.info(kArea + QStringLiteral(" STT reconnected successfully after ") +
                        QString::number(self->m_sttRetryCount) + QStringLiteral(" retry attempts"));
        self->sttConnectionState.set(STTConnectionState::connected);
        self->sttStatusMessage.set(QString());
        self->m_sttRetryCount = 0;
        self->m_isSttReconnecting = false;
        if (self->m_sttReadyCompleter)
            self->m_sttReadyCompleter->set(true);
    };
    // A stream that ends on its own takes its recording's open captions with it: the service
    // keeps what each last showed as its final, and so does this side.
    callbacks.onDone = [self, reconnection, which, meetingId, messageId] {
        if (!self)
            return;
        logger.warning(kArea + QStringLiteral(" The ") + which +
                       QStringLiteral("STT stream ended"));
        self->setSttDisconnected();
        self->closeStreamCaptions(meetingId, messageId);
        if (!reconnection && self->m_state.isRecording())
            self->startSttAutoReconnect();
    };
    callbacks.onError = [self, reconnection, which, meetingId, messageId] {
        if (!self)
            return;
        logger.error(kArea + QStringLiteral(" The ") + which + QStringLiteral("STT stream failed"));
        self->setSttDisconnected(kFailedToConnect);
        self->closeStreamCaptions(meetingId, messageId);
        if (!reconnection && self->m_state.isRecording())
            self->startSttAutoReconnect();
    };
    callbacks.onTranscription = [self, meetingId,
                                 messageId](const StreamTranscribeResponse& response) {
        if (self)
            self->handleTranscription(response, meetingId, messageId.value_or(QString()));
    };
    return callbacks;
}

// Ends live transcription in a fixed order: the state and the retry timer first, so that no tick
// opens a new stream, then the audio, then the stream with its last results, and the closing of
// open captions last. Closing them earlier would make a caption final while its own last result is
// still on the way.
QCoro::Task<void> LiveCaptions::stopRealTimeTranscription() {
    QPointer<LiveCaptions> self(this);
    // The recording's last caption is final once its audio has ended: nothing will replace it.
    const QString meetingId = m_state.currentMeetingId().value_or(QString());
    // Disconnected also covers a stream lost between two attempts. This road does not wait for a
    // stream; it just closes the captions. A retry timer still running is not stopped here; its
    // next tick drops it once the recording is over.
    if (sttConnectionState() == STTConnectionState::disconnected) {
        logger.info(kArea + QStringLiteral(" Live transcription already stopped"));
        if (!meetingId.isEmpty()) {
            auto finalizing = finalizeInterimChunks(meetingId, Closing::RecordingEnded);
            co_await finalizing;
        }
        co_return;
    }
    // From here a second call takes the short road above. Clearing isCollectingBuffers below shuts
    // the audio gate and also makes a start that is still loading its languages give up.
    sttConnectionState.set(STTConnectionState::disconnected);
    m_sttReconnectTimer.reset();
    m_sttRetryCount = 0;
    sttStatusMessage.set(QString());
    // The stopping flag belongs to the stop road, which sets and clears it itself; here only
    // the collecting ends.
    m_state.isCollectingBuffers = false;
    m_capture.stopForLive();
    if (m_stt && m_stt->isStreaming()) {
        // The audio has ended: the recogniser's last results still come and are kept, for at
        // most the limit; past it, or after a failed end, the connection starts afresh.
        auto finish = m_stt->finishStreamTranscribe(kStreamStopLimit);
        const core::Status finished = co_await std::move(finish);
        if (!self || !m_stt)
            co_return;
        // Failures fall into three groups: running past the limit and other errors both reset the
        // connection, under different reasons, while a cancelled finish leaves the connection as
        // it is.
        if (!finished && finished.error().code == core::errc::kDeadlineExceeded) {
            logger.warning(kArea + QStringLiteral(" The STT stream did not end within %1 s")
                                       .arg(kStreamStopLimit.count() / 1000));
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
    if (!meetingId.isEmpty()) {
        // The id was read before the waits, because the current meeting may have changed since. No
        // message id is given, so interim rows of the whole meeting are closed.
        auto finalizing = finalizeInterimChunks(meetingId, Closing::RecordingEnded);
        co_await finalizing;
        if (!self)
            co_return;
    }
    logger.info(kArea + QStringLiteral(" Live transcription stopped"));
}

// ---- reconnection

void LiveCaptions::startSttAutoReconnect() {
    // A start that failed at once and a stream's own callbacks can both ask for the timer.
    // Dropping the old one keeps it to a single timer, and the next attempt comes a full 3 s after
    // the last request.
    m_sttReconnectTimer.reset();
    if (!m_state.isRecording()) {
        logger.info(kArea + QStringLiteral(" Not recording: no automatic reconnection"));
        return;
    }
    logger.info(kArea + QStringLiteral(" Automatic reconnection every 3 s"));
    m_sttReconnectTimer =
        m_deps.timers->every(kAutoReconnectInterval, [this] { onSttReconnectTick(); });
}

// Runs every 3 s until the recording ends or the timer is dropped. The timer stays on while the
// stream is connected, so a later loss is picked up without a new request. Connecting does not
// count as healthy: an attempt with no connection by the next tick is followed by a fresh one,
// which first stops a stream still running.
void LiveCaptions::onSttReconnectTick() {
    if (!m_state.isRecording()) {
        m_sttReconnectTimer.reset();
        m_sttRetryCount = 0;
        return;
    }
    if (sttConnectionState() == STTConnectionState::connected) {
        // While connected the counter counts quiet checks, not attempts. A line is logged at 0,
        // 10, 20 and so on; at 20 it names 60 s.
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
    sttStatusMessage.set(QStringLiteral("Reconnecting... (Attempt ") +
                         QString::number(m_sttRetryCount) +
                         QStringLiteral(")\nRecording continues"));
    m_tasks->start(runSttReconnectTick());
}

QCoro::Task<void> LiveCaptions::runSttReconnectTick() {
    QPointer<LiveCaptions> self(this);
    auto reconnect = reconnectSttStream();
    const core::Status status = co_await std::move(reconnect);
    if (!self)
        co_return;
    if (!status) {
        logger.error(kArea + QStringLiteral(" STT auto-reconnect failed: ") +
                     status.error().toString());
        setSttDisconnected();
    }
}

// Replaces the stream with a new one, for the timer and for manualReconnectStt alike. Success is
// no proof of a connection: a launch ends with it, and so does a missing meeting id, which shows
// in the state and the status text. Whether the server answered is told by sttConnectionState,
// which onConnected sets.
QCoro::Task<core::Status> LiveCaptions::reconnectSttStream() {
    QPointer<LiveCaptions> self(this);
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
    if (m_stt->isStreaming()) {
        logger.warning(kArea + QStringLiteral(" A stream still runs; stopping it first"));
        auto stop = m_stt->stopStreamTranscribe();
        co_await stop;
        TimedWait settle(m_deps.timers, milliseconds(100), this);
        co_await settle;
        if (!self)
            co_return core::Error::make(core::errc::kCancelled, QStringLiteral("gone"));
    }
    if (!m_state.currentMeetingId() || m_state.currentMeetingId()->isEmpty()) {
        logger.error(kArea + QStringLiteral(" No meeting id for the stream"));
        setSttDisconnected(kNoMeetingId);
    } else {
        if (!m_capture.audioStreamSetup()) {
            logger.info(kArea + QStringLiteral(" Audio streaming needs setup - _audioStreamSetup: "
                                               "false"));
            m_capture.setupAudioStreamingLater(QStringLiteral("The microphone did not start"));
        }
        // A stream that cannot start reports through its onError, and the attempt that launched
        // it waits for a connection like any other: the attempts keep their spacing.
        launchStream(true);
        logger.info(kArea + QStringLiteral(" Reconnection launched"));
    }
    // The flag goes down once the launch is done, connected or not, so audio can pass the gate
    // while the connection is still being made. If onConnected ran during the launch, it has
    // cleared the flag already.
    if (m_isSttReconnecting) {
        logger.debug(kArea + QStringLiteral(" Reconnection routine done"));
        m_isSttReconnecting = false;
    }
    co_return core::Status();
}

// Tries up to five times to get a connection, with growing pauses. Unlike the timer's ticks, it
// starts with a reset of the client's connection and waits for the outcome of an attempt before it
// begins the next.
QCoro::Task<void> LiveCaptions::manualReconnectStt() {
    QPointer<LiveCaptions> self(this);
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
    auto reset = m_stt->forceResetConnection(QStringLiteral("manual"), true);
    co_await reset;
    if (!self)
        co_return;

    // Doubles after a failed attempt and is held at 10 s: the pauses are 1, 2, 4, 8 and 10 s, the
    // last being 16 s cut down.
    milliseconds delay{1000};
    for (int attempt = 1; attempt <= kManualAttempts; ++attempt) {
        logger.info(kArea + QStringLiteral(" STT reconnect attempt #") + QString::number(attempt));
        auto reconnect = reconnectSttStream();
        core::Status status = co_await std::move(reconnect);
        if (!self)
            co_return;
        if (status) {
            // The wait ends when the state turns connected or when 10 s have passed. Its result is
            // not used; the state read below tells which of the two it was.
            TimedWait connected(
                m_deps.timers, kManualAttemptWait, this, &sttConnectionState,
                [this] { return sttConnectionState() == STTConnectionState::connected; });
            co_await connected;
            if (!self)
                co_return;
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

void LiveCaptions::handleTranscription(const StreamTranscribeResponse& response,
                                       const QString& meetingId, const QString& messageId) {
    if (!response.has_chunk())
        return;
    m_tasks->start(storeChunk(response, meetingId, messageId));
}

// Stores one caption and shows it. The parameters are copies because the coroutine goes on after
// the callback that delivered the response has returned. A result is first checked against the
// finals already known, then written, then shown if its recording is still the current one, and a
// saved final is announced last.
QCoro::Task<void> LiveCaptions::storeChunk(StreamTranscribeResponse response, QString meetingId,
                                           QString messageId) {
    QPointer<LiveCaptions> self(this);
    // The recording the stream was started for, not the one running now: the last results come
    // while the recording stops, or after it.
    if (response.chunk().meetingmessageid().empty() && !messageId.isEmpty())
        response.mutable_chunk()->set_meetingmessageid(messageId.toStdString());
    const auto chunk = models::JLiveTranscriptionChunk::fromProto(response.chunk(), meetingId);
    // Two places are asked: the set knows finals whose write is still under way, the database
    // those stored before this object existed. Without an open database only the set counts.
    const auto storedFinal = [this, &chunk] {
        if (m_finalChunkIds.contains(chunk.id()))
            return true;
        if (!m_db.realm)
            return false;
        const auto row = m_db.realm->find<db::RLiveTranscriptionChunk>(db::PrimaryKey(chunk.id()));
        return row && row->isFinal;
    };
    // Say caption "a" was closed here, so its id is in m_closedHere. The service's final removes
    // the id and is stored; a second final for "a" then finds it in m_finalChunkIds and is
    // dropped. The removal has to stand first in the condition, as storedFinal already answers yes
    // for the closed row.
    if (chunk.isFinal()) {
        // A caption this side closed at the stop takes the service's final all the same.
        if (!m_closedHere.remove(chunk.id()) && storedFinal()) {
            logger.debug(kArea + QStringLiteral(" Skipping duplicate final chunk with ID: ") +
                         chunk.id());
            co_return;
        }
        // Noted before the write, so a repeat that arrives during the wait is seen as a duplicate.
        m_finalChunkIds.insert(chunk.id());
    } else if (m_closedHere.contains(chunk.id()) || storedFinal()) {
        // A final caption never turns back into an interim one (a late result of a stream
        // whose recording has stopped).
        co_return;
    }
    const db::RLiveTranscriptionChunk row = chunk.toRealm();
    auto write = m_db.realmUtils.write([row](db::WriteTxn& txn) { txn.addOrUpdate(row); });
    const core::Status saved = co_await std::move(write);
    if (!self)
        co_return;
    if (!saved) {
        logger.error(kArea + QStringLiteral(" Failed to save chunk to Realm: ") +
                     saved.error().toString());
        core::sentryUtils.report(kArea, QStringLiteral("Failed to save chunk to Realm"),
                                 saved.error().toString());
        // Taken back, or a later delivery of this final would be dropped although it was not
        // stored.
        m_finalChunkIds.remove(chunk.id());
    }
    // Only the running recording's transcript follows its chunks; after the stop it keeps what
    // it showed until the next start reads the stored rows.
    if (m_state.currentMeetingId() == meetingId &&
        m_state.currentMessageId().value_or(QString()) == messageId) {
        // There is one interim line: a newer interim result replaces it and a final clears it,
        // since a stored final is read back from the rows.
        m_interimText = chunk.isFinal() ? QString() : chunk.text();
        updateTranscriptionFromRealm();
    }
    // A caption closed on this side was announced at that time already; the service's final
    // announces the same id again with its own text, so receivers must expect repeats.
    if (saved && chunk.isFinal())
        emit liveChunkStored(chunk.id(), chunk.text());
}

// Builds the whole transcript anew from the stored final rows and puts the interim line at the
// end. Without a meeting or an open database the text on show stays. Without a message id the rows
// of the whole meeting are joined.
void LiveCaptions::updateTranscriptionFromRealm() {
    if (!m_state.currentMeetingId() || !m_db.realm)
        return;
    const QString meetingId = *m_state.currentMeetingId();
    const QString messageId = m_state.currentMessageId().value_or(QString());
    const auto chunks = m_db.realm->objects(
        messageId.isEmpty() ? db::queries::finalChunksOfMeetingByAudio(meetingId)
                            : db::queries::finalChunksOfRecordingByAudio(meetingId, messageId));
    QString text;
    const db::RLiveTranscriptionChunk* previous = nullptr;
    for (const auto& chunk : chunks) {
        if (!text.isEmpty() && previous) {
            // Whole seconds are compared, so a gap of 3.9 s counts as 3 and gives a space, while
            // 4.0 s starts a new paragraph. The gap runs between the creation times of
            // neighbouring rows, not between their audio positions.
            text += wholeSecondsBetween(previous->createdAt, chunk.createdAt) <= 3
                        ? QStringLiteral(" ")
                        : QStringLiteral("\n\n");
        }
        if (!chunk.text.isEmpty())
            text += chunk.text;
        previous = &chunk;
    }
    if (!m_interimText.isEmpty()) {
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += m_interimText;
    }
    transcriptText.set(text);
}

QCoro::Task<void> LiveCaptions::cleanupInterimChunksForNewRecording(QString meetingId) {
    return finalizeInterimChunks(std::move(meetingId), Closing::BeforeNewRecording);
}

// Turns interim rows into final ones in one write, then announces them. The closing value picks
// the rows, the log text and whether an empty result is logged. Signals and m_closedHere wait
// until the write has succeeded, so captions that were not saved as final are not announced as
// such.
QCoro::Task<void> LiveCaptions::finalizeInterimChunks(QString meetingId, Closing closing,
                                                      QString messageId) {
    QPointer<LiveCaptions> self(this);
    // Filled inside the write and read after it; shared ownership keeps the list alive for the
    // callback even if this coroutine is destroyed meanwhile.
    auto finalized = std::make_shared<QList<std::pair<QString, QString>>>();
    const QString when =
        closing == Closing::BeforeNewRecording ? QStringLiteral("before new recording")
        : closing == Closing::RecordingEnded   ? QStringLiteral("at the recording's end")
                                               : QStringLiteral("at the stream's end");
    // An ended stream closes its own recording's rows; the other closings the meeting's.
    const db::queries::ChunkQuery rows =
        closing == Closing::StreamEnded && !messageId.isEmpty()
            ? db::queries::interimChunksOfRecording(meetingId, messageId)
            : db::queries::interimChunksOfMeeting(meetingId);
    const bool logNone = closing == Closing::BeforeNewRecording;
    auto write = m_db.realmUtils.write([rows, logNone, when, finalized](db::WriteTxn& txn) {
        // The query runs inside the transaction, so it also finds rows from writes queued ahead of
        // this one; a list read before would miss them.
        auto interim = txn.objects(rows);
        if (logNone || !interim.empty())
            logger.info(QStringLiteral("[Chunk Finalize] Converting ") +
                        QString::number(interim.size()) +
                        QStringLiteral(" interim chunks to final ") + when);
        for (auto& chunk : interim) {
            chunk.isFinal = true;
            txn.addOrUpdate(chunk);
            finalized->append({chunk.id, chunk.text});
        }
    });
    const core::Status status = co_await std::move(write);
    if (!self)
        co_return;
    if (status) {
        for (const auto& [id, text] : std::as_const(*finalized)) {
            // The id has two effects in storeChunk: a late interim result is dropped, while the
            // service's own final is still accepted and replaces the text.
            m_closedHere.insert(id);
            emit liveChunkStored(id, text);
        }
        // The running transcript's interim line is the current recording's.
        if (closing != Closing::StreamEnded ||
            (m_state.currentMeetingId() == meetingId &&
             m_state.currentMessageId().value_or(QString()) == messageId))
            m_interimText.clear();
    }
    if (!status) {
        logger.error(kArea + QStringLiteral(" Failed to finalize interim chunks: ") +
                     status.error().toString());
        core::sentryUtils.report(kArea, QStringLiteral("Failed to finalize interim chunks"),
                                 status.error().toString());
    }
    updateTranscriptionFromRealm();
}

// Logs what is stored for the recording and shows it as the starting transcript; it changes no
// rows. recordingStarted queues it, so it can run while the clean-up of old interim rows is still
// writing; that clean-up refreshes the transcript itself when it is done.
void LiveCaptions::initializeChunkManagement() {
    if (!m_state.currentMeetingId()) {
        logger.error(kArea + QStringLiteral(" Chunk management without a meeting"));
        return;
    }
    const QString meetingId = *m_state.currentMeetingId();
    const QString messageId = m_state.currentMessageId().value_or(QString());
    logger.info(kArea + QStringLiteral(" Initializing chunk management - Meeting: ") + meetingId +
                QStringLiteral(", Message: ") + messageId + QStringLiteral(", Upload status: ") +
                (m_state.isUploadingInMeeting(meetingId) ? QStringLiteral("true")
                                                         : QStringLiteral("false")));
    if (m_db.realm) {
        const auto chunks = m_db.realm->objects(
            messageId.isEmpty() ? db::queries::chunksOfMeetingByAudio(meetingId)
                                : db::queries::chunksOfRecordingByAudio(meetingId, messageId));
        logger.info(kArea + QStringLiteral(" Found ") + QString::number(chunks.size()) +
                    QStringLiteral(" existing chunks in Realm for meeting: ") + meetingId);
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
