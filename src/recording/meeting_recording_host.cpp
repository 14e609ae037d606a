// The host's side of the recording engine: the native recording-status channel, the
// stop-and-wait that screens use, and the audio session and microphone permission.
#include "recording/meeting_recording_service.h"

#include "core/logger.h"
#include "db/schema/meeting_objects.h"
#include "media/meeting_utils.h"
#include "recording/row_writes.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <QtGlobal>
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#include <QCoreApplication>
#include <QPermissions>
#endif

namespace mavunt::recording {

using core::logger;
using std::chrono::milliseconds;

namespace {

// How long a host's native recording service gets to finish before the stop runs here.
constexpr milliseconds kNativeStopWatchdog{8000};
// The first look for a finished file comes one interval into the wait, not at its start; a file
// that appears just after a tick is noticed up to this much later.
constexpr milliseconds kPollInterval{800};

// Log text for a path that may be absent, so the line reads "null" instead of dereferencing an
// empty optional.
QString pathOrNull(const std::optional<QString>& path) {
    return path ? *path : QStringLiteral("null");
}

// The same for a result: a failure also prints as "null", so the log line doesn't carry the error
// itself.
QString pathOrNull(const core::Result<QString>& path) {
    return path ? *path : QStringLiteral("null");
}

// What a stop-and-wait gives when the service went while it waited.
core::Error serviceGone() {
    return core::Error::make(core::errc::kCancelled, QStringLiteral("the recording service went"));
}

} // namespace

// ---- the host's recording-status channel

void MeetingRecordingService::handleNativeMethodCall(const QString& method,
                                                     const QVariantMap& arguments) {
    if (method != QStringLiteral("updateStatus"))
        return;
    // A missing argument becomes an empty string, or 0 for the elapsed seconds, so an incomplete
    // call still goes through.
    const QString status = arguments.value(QStringLiteral("status")).toString();
    QString meetingId = arguments.value(QStringLiteral("meetingId")).toString();
    const int elapsed = arguments.value(QStringLiteral("elapsedSeconds"), 0).toInt();
    std::optional<QString> meeting;
    if (!meetingId.isEmpty())
        meeting = meetingId;
    // The values are captured by copy and handled on a later turn of this object's event loop, so
    // the caller returns before any state changes. Qt drops the queued call if the service is
    // destroyed first.
    QMetaObject::invokeMethod(
        this, [this, status, meeting, elapsed] { updateStateFromNative(status, meeting, elapsed); },
        Qt::QueuedConnection);
}

// An id that is unknown on either side counts as a match, so a status is refused only when both
// ids are there and differ. With session "a", a status for "b" is refused, while one without an id
// is accepted.
bool MeetingRecordingService::isSameSession(const std::optional<QString>& meetingId) const {
    return !meetingId || meetingId->isEmpty() || !m_sessionMeetingId ||
           *m_sessionMeetingId == *meetingId;
}

// Starts the stop as a background task, since the status handler can't wait for it.
// clearElapsedAfter says whether the length kept from a stop request is forgotten once this stop
// ends.
void MeetingRecordingService::runNativeStop(StopOptions options, bool clearElapsedAfter) {
    // Set before the task starts, so a RequestStop or Idle that arrives while the stop is
    // suspended sees it and doesn't start a second one.
    m_nativeStopInFlight = true;
    QPointer<MeetingRecordingService> self(this);
    auto run = [](QPointer<MeetingRecordingService> self, StopOptions options,
                  bool clearElapsedAfter) -> QCoro::Task<void> {
        auto stop = self->stopRecording(options);
        co_await stop;
        // The service may have been destroyed during the stop, so its members are touched only
        // while the guarded pointer still holds.
        if (self) {
            self->m_nativeStopInFlight = false;
            if (clearElapsedAfter)
                self->m_nativeStopElapsed.reset();
        }
    };
    m_tasks.start(run(self, options, clearElapsedAfter));
}

void MeetingRecordingService::nativePaused(int elapsed) {
    // Read before the two flags change below; afterwards it could no longer tell a first pause
    // from a repeated one.
    const bool wasRunning = !isPaused() || isRecording();
    isPaused.set(true);
    isRecording.set(false);
    // A repeated pause leaves the clock, the shown length and the audio stream as they are. On a
    // real pause the host's length replaces the local count, which may have run slightly apart.
    if (wasRunning) {
        m_elapsedTimer.reset();
        elapsedSeconds.set(elapsed);
        m_state.isCollectingBuffers = false;
        pauseAudioStreaming();
    }
}

void MeetingRecordingService::nativeRecording(int elapsed) {
    // True when leaving a pause or when nothing was recording yet. As with the pause, it has to be
    // read before the flags are set.
    const bool wasHeld = isPaused() || !isRecording();
    isPaused.set(false);
    isRecording.set(true);
    // The clock is corrected on each Recording status that gets here, while the audio stream is
    // resumed only after a hold.
    rebaseClockNoDown(elapsed);
    if (wasHeld)
        resumeAudioStreaming();
}

// Applies one host status: first the session check, then the repeat filter, then the action for
// that status. An unknown status is remembered by the filter but changes nothing else.
void MeetingRecordingService::updateStateFromNative(const QString& status,
                                                    const std::optional<QString>& meetingId,
                                                    int elapsed) {
    if (!isSameSession(meetingId))
        return;
    const qint64 now = m_deps.timers->nowMs();
    // Drops the same status repeated within 300 ms of the last one handled. After "Paused" at 1000
    // ms, another at 1299 is dropped and one at 1300 is handled. A dropped repeat doesn't move the
    // window, and a different status passes at once.
    if (m_lastNativeStatus == status && m_lastNativeStatusAt && now - *m_lastNativeStatusAt < 300)
        return;
    m_lastNativeStatus = status;
    m_lastNativeStatusAt = now;
    // The choice left by a stop-and-wait applies to a stop the host starts; without one, the
    // recording is uploaded.
    const bool shouldUpload = m_pendingShouldUpload.value_or(true);

    if (status == QStringLiteral("Paused")) {
        nativePaused(elapsed);
    } else if (status == QStringLiteral("Recording")) {
        nativeRecording(elapsed);
    } else if (status == QStringLiteral("RequestStop")) {
        // Kept even when a stop is already running, because a later Idle brings its stop's length
        // from here.
        m_nativeStopElapsed = elapsed;
        if (m_nativeStopInFlight || m_state.isStopping) {
            logger.info(QStringLiteral("[STOP] Native stop already running"));
            return;
        }
        // The live flags and the shown length change at once, ahead of the stop, which finishes on
        // a later turn.
        isPaused.set(false);
        isRecording.set(false);
        elapsedSeconds.set(elapsed);
        // The false keeps the requested length after this stop, for an Idle that follows it.
        runNativeStop({true, elapsed, shouldUpload}, false);
    } else if (status == QStringLiteral("Idle")) {
        // Idle during a stop is taken as its echo: no second stop starts, and the length kept from
        // the request is dropped so that it can't reach a later recording.
        if (m_nativeStopInFlight || m_state.isStopping) {
            logger.info(QStringLiteral("[STOP] Idle while a stop runs"));
            m_nativeStopElapsed.reset();
            return;
        }
        // The length from the stop request comes first, then the one on display. After a request
        // at 95 seconds, Idle stops with 95 even if its own elapsed argument is 0.
        runNativeStop({true, m_nativeStopElapsed.value_or(elapsedSeconds()), shouldUpload}, true);
    } else if (status == QStringLiteral("Error")) {
        if (m_state.isStopping)
            return;
        runNativeStop({true, elapsed, true}, true);
    }
}

// ---- stop-and-wait

core::Result<QString>
MeetingRecordingService::finalizedOutcome(const std::optional<QString>& path) const {
    // A path wins outright. Without one, the last stop's own error is passed on, and a stop that
    // succeeded but left no file becomes a conversion failure, so a caller never gets an empty
    // success.
    if (path)
        return *path;
    if (!m_lastStop)
        return m_lastStop.error();
    return core::Error::make(core::errc::kConversionFailed,
                             QStringLiteral("the stop left no finished file"));
}

// Turns the next finalized signal into an awaitable result. It has to be called before that signal
// is emitted, as an earlier one isn't seen.
QCoro::Task<core::Result<QString>> MeetingRecordingService::waitForFinalize() {
    using Done = media::Completion<core::Result<QString>>;
    auto done = std::make_shared<Done>();
    const QMetaObject::Connection connection = connect(
        this, &MeetingRecordingService::finalized, this,
        [this, done](const std::optional<QString>& path) { done->set(finalizedOutcome(path)); });
    // The connection goes with the service; the wait then ends with it.
    auto waiting = Done::wait(done, this);
    const std::optional<core::Result<QString>> path = co_await waiting;
    // An empty optional means the service went during the wait, so nothing of it is used from here
    // on.
    if (!path)
        co_return serviceGone();
    disconnect(connection);
    co_return *path;
}

QCoro::Task<core::Result<QString>> MeetingRecordingService::forceLocalFinalize() {
    logger.warning(QStringLiteral("[FORCE_FINALIZE] Finalising locally"));
    core::Result<QString> result = core::Error::make(core::errc::kUnknown);
    // The running stop will announce its end through finalized. A QCoro task runs up to its first
    // suspension when called, so the signal is connected before control returns to the event loop.
    if (m_state.isStopping) {
        // One stop at a time: this one's result is the running stop's.
        logger.info(QStringLiteral("[FORCE_FINALIZE] A stop is running; waiting for it"));
        auto waiting = waitForFinalize();
        result = co_await waiting;
    } else {
        // No host gave a length: the recording's own audio says how long it is.
        auto stopping = stopRecording({.initiatedByNative = true,
                                       .authoritativeElapsed = std::nullopt,
                                       .shouldUpload = m_pendingShouldUpload.value_or(true)});
        const StopResult stopped = co_await stopping;
        if (stopped.filePath)
            result = *stopped.filePath;
        else if (!stopped.status)
            result = stopped.status.error();
        else
            result = core::Error::make(core::errc::kConversionFailed,
                                       QStringLiteral("the stop left no finished file"));
    }
    logger.info(QStringLiteral("[FORCE_FINALIZE] result=") + pathOrNull(result));
    co_return result;
}

// Runs the local stop for a waiting caller and hands over its result. After the await it uses just
// its own copies, and complete ignores the result if the wait has already been answered.
QCoro::Task<void> MeetingRecordingService::finalizeForWait(QPointer<MeetingRecordingService> self,
                                                           WaitDone complete) {
    auto finalizing = self->forceLocalFinalize();
    const core::Result<QString> result = co_await finalizing;
    logger.info(QStringLiteral("[ANDWAIT] watchdog result path=") + pathOrNull(result));
    complete(result);
}

// Looks in two places, the meeting's audio folder and then the path stored in the message's row. A
// stored path counts only if the file is really on disk.
std::optional<QString> MeetingRecordingService::pollFinishedFile(const QString& meetingId,
                                                                 const QString& messageId,
                                                                 int tick) const {
    // The conversion writes another name and renames when done: this name is only ever a
    // finished file.
    if (const auto dir = m_files->getAudioDir(meetingId)) {
        const QString ogg = dir.value() + QLatin1Char('/') + messageId + ".ogg";
        if (QFileInfo::exists(ogg)) {
            logger.info(QStringLiteral("[ANDWAIT] poll hit: file exists ogg (tick=") +
                        QString::number(tick) + QStringLiteral(")"));
            return ogg;
        }
    }
    if (const auto row = m_rows->findMessage(messageId);
        row && !row->filePath.isEmpty() && QFileInfo::exists(row->filePath)) {
        logger.info(QStringLiteral("[ANDWAIT] poll hit: realm filePath exists ") + row->filePath +
                    QStringLiteral(" (tick=") + QString::number(tick) + QStringLiteral(")"));
        return row->filePath;
    }
    return std::nullopt;
}

void MeetingRecordingService::armFinalizeWatchdog(
    milliseconds timeout, std::shared_ptr<core::Completion<core::Result<QString>>> done,
    WaitDone complete) {
    auto finalizeHere = [](QPointer<MeetingRecordingService> self, WaitDone complete) {
        return finalizeForWait(std::move(self), std::move(complete));
    };
    // Drops a watchdog left from an earlier wait before deciding whether this one needs it.
    m_stopWatchdogTimer.reset();
    if (!m_deps.stopNativeRecorder) {
        // No native recording service on this host: nobody else will finalise.
        m_finalizing.start(finalizeHere(QPointer<MeetingRecordingService>(this), complete));
        return;
    }
    // A native service gets its time, but never more than the caller waits: a wait that ends
    // without a stop would leave the microphone held and the recording unfinished.
    const milliseconds delay = std::min(kNativeStopWatchdog, timeout);
    // The shorter of the two limits applies: a 20000 ms timeout gives the native service 8000 ms,
    // a 5000 ms timeout gives it 5000.
    m_stopWatchdogTimer = m_deps.timers->after(delay, [this, done, complete, finalizeHere] {
        // The signal or the poll may have answered already; then no local stop is started.
        if (done->isSet())
            return;
        logger.warning(QStringLiteral("[ANDWAIT] Native stop did not finish; finalising"));
        m_finalizing.start(finalizeHere(QPointer<MeetingRecordingService>(this), complete));
    });
}

// Several sources race to fill one completion: the finalized signal, the poll for a finished file,
// the watchdog's local stop and the timeout. The first to answer decides the result.
QCoro::Task<core::Result<QString>>
MeetingRecordingService::stopRecordingAndWait(milliseconds timeout, bool shouldUpload) {
    QPointer<MeetingRecordingService> self(this);
    // The ids as they are now, shared with the poll (no optional values in this frame).
    auto ids = std::make_shared<QStringList>();
    // Without both ids the list stays empty and the poll never looks for a file; the other sources
    // can still end the wait.
    if (currentMeetingId() && currentMessageId())
        *ids = QStringList{*currentMeetingId(), *currentMessageId()};
    // Stored before the native recorder is told to stop, as the statuses it sends back and the
    // local finalising both read it.
    m_pendingShouldUpload = shouldUpload;
    // From here no buffer reaches the file, and the length stops growing while the stop runs.
    m_state.isCollectingBuffers = false;
    m_elapsedTimer.reset();

    using Done = media::Completion<core::Result<QString>>;
    auto done = std::make_shared<Done>();
    // Keeps the first answer and ignores later ones, so the racing sources need no order among
    // themselves.
    auto complete = [done](const core::Result<QString>& path) {
        if (done->isSet())
            return;
        logger.info(QStringLiteral("[ANDWAIT] completeOnce path=") + pathOrNull(path));
        done->set(path);
    };
    // Connected before the native stop is requested, so a finalized signal that comes at once
    // isn't missed.
    const QMetaObject::Connection onFinalize =
        connect(this, &MeetingRecordingService::finalized, this,
                [this, complete](const std::optional<QString>& path) {
                    logger.info(QStringLiteral("[ANDWAIT] onNativeFinalize received. path=") +
                                pathOrNull(path));
                    complete(finalizedOutcome(path));
                });
    if (m_deps.stopNativeRecorder)
        m_deps.stopNativeRecorder();

    const std::shared_ptr<core::TimerSource> timers = m_deps.timers;
    const qint64 startedMs = timers->nowMs();
    auto ticks = std::make_shared<int>(0);
    const auto timedOut = [timeout] {
        return core::Error::make(
            core::errc::kDeadlineExceeded,
            QStringLiteral("no finished file after %1 ms").arg(timeout.count()));
    };
    // Held by this frame, which the service's going ends on a later turn: a tick before that
    // turn finds the service gone.
    auto poll = timers->every(
        kPollInterval, [self, timers, complete, done, ticks, startedMs, timeout, ids, timedOut] {
            if (!self || done->isSet())
                return;
            ++*ticks;
            const qint64 waited = timers->nowMs() - startedMs;
            // A second guard beside the timeout timer, checked on ticks alone: with a 2000 ms
            // timeout the ticks at 800 and 1600 go on looking, and the one at 2400 gives up.
            if (waited > timeout.count()) {
                logger.info(QStringLiteral("[ANDWAIT] poll timeout after ") +
                            QString::number(waited / 1000) + QStringLiteral("s (ticks=") +
                            QString::number(*ticks) + QStringLiteral(")"));
                complete(timedOut());
                return;
            }
            if (ids->size() != 2)
                return;
            if (const auto found = self->pollFinishedFile(ids->at(0), ids->at(1), *ticks))
                complete(*found);
        });
    armFinalizeWatchdog(timeout, done, complete);
    auto timeoutTimer = timers->after(timeout, [complete, timedOut] { complete(timedOut()); });

    auto waiting = Done::wait(done, this);
    const std::optional<core::Result<QString>> result = co_await waiting;
    // The two timers belong to this frame, so they can be dropped before it is known whether the
    // service still exists.
    poll.reset();
    timeoutTimer.reset();
    if (!result)
        co_return serviceGone();
    disconnect(onFinalize);
    // A member of the service, so it is reset only after the check above has shown that the
    // service is still there.
    m_stopWatchdogTimer.reset();
    co_return *result;
}

// ---- audio session and microphone permission

QCoro::Task<void> MeetingRecordingService::configureAudioSession() {
    // There is no session to set up here; the co_return alone makes this a coroutine that finishes
    // at once for callers that await it.
    co_return;
}

QCoro::Task<void> MeetingRecordingService::deactivateAudioSession() {
    co_return;
}

QCoro::Task<void> MeetingRecordingService::checkMicrophonePermission() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    if (auto* app = QCoreApplication::instance()) {
        switch (app->checkPermission(QMicrophonePermission{})) {
        case Qt::PermissionStatus::Granted:
            micPermission.set(MicPermission::Granted);
            co_return;
        case Qt::PermissionStatus::Denied:
            micPermission.set(MicPermission::Denied);
            co_return;
        case Qt::PermissionStatus::Undetermined:
            break;
        }
    }
#endif
    // Reached with a Qt older than 6.5, without an application object, or when the user hasn't
    // decided yet; each of these is recorded as granted.
    micPermission.set(MicPermission::Granted);
    co_return;
}

QCoro::Task<bool> MeetingRecordingService::requestMicrophonePermission() {
    auto checking = checkMicrophonePermission();
    co_await checking;
    // The check leaves its outcome in micPermission, and anything but a denial counts as
    // permission.
    co_return micPermission() != MicPermission::Denied;
}

} // namespace mavunt::recording
