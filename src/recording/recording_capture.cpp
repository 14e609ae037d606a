/*
 * Takes microphone buffers from an audio source through alignment and gain into an in-memory
 * queue, writes the queue to a part file, and cuts that file into segments at checkpoints.
 * onBuffer queues numbered chunks; appendBatch takes them out in order, driven by a drain timer,
 * by queue size, by a checkpoint or by a pause. openPart has to succeed first, because appendBatch
 * writes nothing while m_partPath is empty. Beside this path a watchdog timer restarts a
 * microphone that goes quiet and gives up after a number of tries. Callbacks to the owner are
 * posted to the event loop, so they do not run inside the append or check that raised them.
 */
#include "recording/recording_capture.h"

#include "core/logger.h"
#include "db/schema/meeting_objects.h"
#include "recording/row_writes.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QPointer>

namespace mavunt::recording {

using core::logger;
using std::chrono::milliseconds;

namespace {

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text; for "/a/b.pcm" it gives
// 2 and mid(3) returns "b.pcm".
QString fileName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The pcmTempPath form of a segment list: a compact JSON array of the paths.
QString segmentListJson(const QStringList& segments) {
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(segments)).toJson(QJsonDocument::Compact));
}

} // namespace

RecordingCapture::RecordingCapture(Dependencies dependencies, RecordingState& state,
                                   RowWrites& rows, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_state(state), m_rows(rows) {}

// The timers' callbacks hold a bare this, so they are dropped before anything else. Queued chunks
// are not written here; a caller that wants them on disk calls writeAllQueued first.
RecordingCapture::~RecordingCapture() {
    clearTimers();
    if (m_recorder)
        m_recorder->stop();
}

// Resets the per-recording state, but only after the writer has opened the file: a failed open
// returns early and leaves the path, queue and counters of this object as they were.
core::Status RecordingCapture::openPart(const QString& partPath) {
    if (auto opened = m_writer.open(partPath); !opened) {
        logger.error(QStringLiteral("[PCM] Cannot create part file: ") + opened.error().toString());
        return opened;
    }
    m_partPath = partPath;
    m_aligner.reset();
    m_nextChunkSeq = 0;
    // -1 stands for "nothing written yet", which keeps the first batch out of appendBatch's gap
    // check; the first chunk gets number 0.
    m_lastWrittenSeq = -1;
    m_drainTimer.reset();
    m_queue.clear();
    m_appendFailures = 0;
    m_stopScheduled = false;
    m_heardThisRecording = false;
    m_quietRestarts = 0;
    m_stallReported = false;
    return core::Status();
}

// Capture stops before the queue is cleared, so the source does not fill it again, and the writer
// closes before the file is removed. The path is cleared even when the removal fails, so later
// appends have no target.
void RecordingCapture::discardPart() {
    stopCapture();
    m_queue.clear();
    if (auto closed = m_writer.close(); !closed)
        logger.warning(QStringLiteral("[PCM] ") + closed.error().toString());
    if (!m_partPath.isEmpty() && QFile::exists(m_partPath) && !QFile::remove(m_partPath))
        logger.error(QStringLiteral("[PCM] Cannot delete the unused part file: ") + m_partPath);
    m_partPath.clear();
}

RecordingCapture::Stats RecordingCapture::stats() const {
    // The high-water mark is kept by the queue, so it is filled into the returned copy and m_stats
    // itself stays unchanged.
    Stats stats = m_stats;
    stats.queueHighWaterBytes = m_queue.highWaterBytes();
    return stats;
}

// ---- the microphone

QCoro::Task<core::Status> RecordingCapture::setupAudioStreaming() {
    // The object can be destroyed while this coroutine is suspended in start(); self then turns
    // null and is tested before a member is touched.
    QPointer<RecordingCapture> self(this);
    logger.debug(QStringLiteral("[Audio Setup] Current state - _audioStreamSetup: ") +
                 flag(m_audioStreamSetup) + QStringLiteral(", _isCollectingBuffers: ") +
                 flag(m_state.isCollectingBuffers));
    // The source is made once and kept across restarts. The connections belong inside this branch:
    // made again on each set-up, they would deliver every buffer several times.
    if (!m_recorder) {
        m_recorder = m_deps.audioSources ? m_deps.audioSources() : nullptr;
        if (!m_recorder) {
            logger.error(QStringLiteral("[Audio Setup] No audio source"));
            co_return core::Status::failure(core::errc::kNoDevice,
                                            QStringLiteral("No audio source"));
        }
        connect(m_recorder.get(), &AudioSource::bufferReady, this, &RecordingCapture::onBuffer);
        connect(m_recorder.get(), &AudioSource::errorOccurred, this, [](const QString& error) {
            logger.error(QStringLiteral("[Audio Stream] Error in audio stream: ") + error);
        });
        connect(m_recorder.get(), &AudioSource::finished, this,
                [] { logger.info(QStringLiteral("[Audio Stream] Stream ended")); });
    }
    // Both tests are needed: the finished signal is only logged and leaves m_audioStreamSetup
    // true, so the flag alone does not show that the device still runs.
    if (m_audioStreamSetup && m_recorder->isRecording())
        co_return core::Status();
    // A second caller joins the set-up under way instead of starting the device twice, and gets
    // the same result. The local copy keeps the completion alive after m_setup is cleared; an
    // empty outcome counts as cancelled.
    if (const auto underWay = m_setup) {
        auto waiting = core::Completion<core::Status>::wait(underWay, this);
        const std::optional<core::Status> outcome = co_await waiting;
        co_return outcome ? *outcome : setupCancelled();
    }
    m_audioStreamSetup = false;
    if (!m_recorder->hasPermission()) {
        logger.error(QStringLiteral("[Audio Setup] No microphone permission"));
        co_return core::Status();
    }
    if (m_recorder->isRecording())
        m_recorder->stop();
    // m_setup is both the sign that a set-up runs and its identity. After the await, a pointer
    // other than done means a stop came in between, even if a newer set-up has begun since.
    const auto done = std::make_shared<core::Completion<core::Status>>();
    m_setup = done;
    auto starting = m_recorder->start();
    const core::Status started = co_await starting;
    // Overtaken by a stop (which ended the set-up's waiters) or gone.
    if (!self || m_setup != done)
        co_return setupCancelled();
    // Cleared before done->set, so whoever that wakes does not find a finished set-up to join, and
    // after a failure the next call makes a new attempt.
    m_setup.reset();
    if (!started) {
        logger.error(QStringLiteral("[Audio Setup] ❌ Error setting up audio streaming: ") +
                     started.error().toString());
        done->set(started);
        co_return started;
    }
    // Each new stream logs its first buffer again, restarts included.
    m_firstBufferLogged = false;
    m_audioStreamSetup = true;
    logger.info(QStringLiteral("[Audio Setup] AudioRecorder.isRecording() after start = ") +
                flag(m_recorder->isRecording()));
    armMicWatchdog(kMicWatchdogMs);
    // Set last, so that callers who joined find the flag set and the watchdog armed.
    done->set(core::Status());
    co_return core::Status();
}

// Starts the set-up without making the caller wait; m_setups takes the task. The pointer and text
// are passed as parameters, which are copied into the coroutine's frame; captures would die with
// the temporary lambda at the first suspension.
void RecordingCapture::setupAudioStreamingLater(const QString& why) {
    m_setups.start([](RecordingCapture* capture, QString why) -> QCoro::Task<void> {
        auto setup = capture->setupAudioStreaming();
        const core::Status started = co_await setup;
        // Logged by the set-up; a cancelled one was overtaken on purpose.
        if (!started && started.error().code != core::errc::kCancelled)
            logger.error(QStringLiteral("[Audio Setup] ") + why + QStringLiteral(": ") +
                         started.error().toString());
    }(this, why));
}

core::Status RecordingCapture::setupCancelled() {
    return core::Status::failure(core::errc::kCancelled,
                                 QStringLiteral("the microphone's set-up was overtaken by a stop"));
}

// Empties m_setup before waking the waiters, so the suspended setupAudioStreaming sees that it was
// overtaken. With no set-up under way it does nothing.
void RecordingCapture::endSetup() {
    if (const auto setup = std::exchange(m_setup, {}))
        setup->set(setupCancelled());
}

// Each call sets one check; checkMicWatchdog arms the next itself, so a path that returns without
// arming ends the watch.
void RecordingCapture::armMicWatchdog(int delayMs) {
    m_watchdogTimer = m_deps.timers->after(milliseconds(delayMs), [this] { checkMicWatchdog(); });
}

// The set-up is ended before the source stops, so a start that returns because of the stop counts
// as cancelled and is not logged as a device error. Queue and part file stay untouched, and queued
// chunks can still be written.
void RecordingCapture::stopCapture() {
    m_watchdogTimer.reset();
    endSetup();
    // Also a source whose start still waits for its device: that start ends.
    if (m_recorder)
        m_recorder->stop();
    m_audioStreamSetup = false;
}

void RecordingCapture::stopForLive() {
    logger.info(QStringLiteral("[Live STT] Stopping audio streaming"));
    endSetup();
    if (m_recorder) {
        // Read before stop(), after which it would no longer tell whether the device had been
        // running.
        const bool wasRecording = m_recorder->isRecording();
        m_recorder->stop();
        if (wasRecording)
            logger.info(QStringLiteral("[Live STT] Audio recorder stopped"));
    }
    m_watchdogTimer.reset();
    m_audioStreamSetup = false;
}

// Drops the source as well as stopping it: the next set-up asks m_deps.audioSources for a new one
// and connects it again.
void RecordingCapture::releaseRecorder() {
    endSetup();
    if (m_recorder) {
        m_recorder->stop();
        m_recorder.reset();
    }
}

void RecordingCapture::checkMicWatchdog() {
    // A paused or ended recording lets the watch lapse here; the set-up that resumes capture arms
    // it again.
    if (!m_state.isRecording() || !m_state.isCollectingBuffers)
        return;
    if (!m_heardThisRecording) {
        // A device that sends nothing at all (a sound server with only monitor sources, an
        // input that is gone) would leave an empty recording running for as long as the user
        // waits; restarting it does not help. The last recording's buffers do not count.
        logger.error(QStringLiteral("[Audio Setup] The microphone sent nothing in %1 ms since "
                                    "the recording started; stopping it")
                         .arg(kMicWatchdogMs));
        stopCapture();
        // With this as the context object, Qt drops the posted call if the object is destroyed
        // first. The callback is tested again when the call runs, since it may have been cleared
        // meanwhile.
        if (m_deps.microphoneSilent)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_deps.microphoneSilent)
                        m_deps.microphoneSilent();
                },
                Qt::QueuedConnection);
        return;
    }
    const qint64 now = m_deps.timers->nowMs();
    if (!micIdle(m_lastMicDataAt, now)) {
        // Looked at all through the recording: a device can go quiet at any time, not only
        // in the seconds after its start.
        armMicWatchdog(kMicCheckIntervalMs);
        return;
    }
    // -1 says that no buffer time is known. With the last buffer at 1000 and now at 9000, the idle
    // time is 8000 ms.
    onMicStall(m_lastMicDataAt ? now - *m_lastMicDataAt : -1);
}

// Handles one failed check of a quiet spell: the owner is told once per spell, while restarts
// repeat. A restart does not reset m_lastMicDataAt, so the idle time keeps growing from the last
// buffer before the silence.
void RecordingCapture::onMicStall(qint64 idleMs) {
    if (!m_stallReported) {
        m_stallReported = true;
        logger.warning(QStringLiteral("[Audio Setup] The microphone has sent no sound for ") +
                       QString::number(idleMs) + QStringLiteral(" ms"));
        if (m_deps.microphoneStalled)
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_deps.microphoneStalled)
                        m_deps.microphoneStalled();
                },
                Qt::QueuedConnection);
    }
    // The count covers one quiet spell; sound or a new part sets it back to 0. With a limit of 3,
    // the first three failed checks restart the stream and the fourth ends here.
    if (m_quietRestarts >= kMaxMicRestarts) {
        // Restarting for ever only fills the log; a buffer that comes arms the watchdog again.
        logger.error(QStringLiteral("[Audio Setup] Mic still idle after %1 restarts; no more "
                                    "restarts until it sends sound")
                         .arg(m_quietRestarts));
        m_watchdogTimer.reset();
        return;
    }
    ++m_quietRestarts;
    logger.warning(
        QStringLiteral("[Audio Setup] Mic idle ") + QString::number(idleMs) +
        QStringLiteral("ms → restart stream (%1 of %2)").arg(m_quietRestarts).arg(kMaxMicRestarts));
    ++m_stats.micRestarts;
    // stopCapture also clears m_audioStreamSetup; without that the set-up could return early and
    // leave the old stream in place.
    stopCapture();
    setupAudioStreamingLater(QStringLiteral("Failed to restart audio stream"));
}

// ---- the buffer path

void RecordingCapture::logFirstBuffer(qint64 size) {
    m_firstBufferLogged = true;
    logger.info(QStringLiteral("[Audio Stream] 🎤 FIRST audio buffer received! Size: ") +
                QString::number(size) + QStringLiteral(" bytes"));
    logger.info(QStringLiteral("[Audio Stream] State - isRecording: ") +
                flag(m_state.isRecording()) + QStringLiteral(", _isCollectingBuffers: ") +
                flag(m_state.isCollectingBuffers) + QStringLiteral(", queue: ") +
                QString::number(m_queue.chunkCount()));
}

void RecordingCapture::onBuffer(const QByteArray& pcm) {
    // Set for empty buffers too: the idle time measures arrivals, while m_heardThisRecording and
    // the end of a quiet spell need actual bytes.
    m_lastMicDataAt = m_deps.timers->nowMs();
    if (!pcm.isEmpty()) {
        m_heardThisRecording = true;
        if (m_stallReported || m_quietRestarts > 0) {
            logger.info(QStringLiteral("[Audio Setup] The microphone sends sound again"));
            m_stallReported = false;
            m_quietRestarts = 0;
            // The timer is gone once the restarts are used up. One already set keeps its time, and
            // an unfinished set-up arms its own when it succeeds.
            if (!m_watchdogTimer && m_audioStreamSetup)
                armMicWatchdog(kMicWatchdogMs);
        }
    }
    // Alignment and gain run ahead of the collecting test, so both see the unbroken stream,
    // including sound that is then not queued.
    const QByteArray aligned = m_aligner.align(pcm);
    const QByteArray processed = m_gain.apply(aligned);
    // A 16-bit sample takes two bytes, so anything shorter holds no whole sample to queue.
    if (processed.size() < 2)
        return;
    if (!m_firstBufferLogged)
        logFirstBuffer(pcm.size());
    if (!m_state.isCollectingBuffers) {
        if (!m_queue.isEmpty())
            logger.warning(QStringLiteral("[Audio Stream] Buffer not collected; chunks queued: ") +
                           QString::number(m_queue.chunkCount()));
        return;
    }
    // Memory guard: the disk has fallen behind (appends failing); write before queuing more.
    // Audio is never dropped: what cannot be written stays queued for the next attempt.
    if (m_queue.bytes() > kMemoryGuardBytes) {
        logger.error(QStringLiteral("[MEMORY CRITICAL] Queue overflow detected: ") +
                     QString::number(m_queue.bytes() / 1024) +
                     QStringLiteral("KB! Force draining..."));
        // Ends at the target size or at the first append that writes nothing, so a failing disk
        // cannot hold the event loop here.
        while (m_queue.bytes() > kMemoryGuardTargetBytes && appendBatch()) {
        }
    }
    // Judged before the push, with the new chunk's size passed in; the limits depend on how long
    // the recording has run.
    const bool pressure = m_queue.underPressure(
        processed.size(), BackpressureLimits::forElapsed(m_state.elapsedSeconds()));
    // Only queued chunks use up a number, so sound skipped during a pause leaves no gap in the
    // sequence.
    m_queue.push({m_nextChunkSeq++, processed});
    ensureDrainTimerRunning();
    if (pressure || m_queue.bytes() > kEarlyDrainBytes)
        appendBatch();
    // The recogniser gets the microphone's own level: the file's gain changes between speech and
    // pauses, and the recogniser normalises the level itself.
    if (m_liveSink && m_liveSink->isStreaming())
        m_liveSink->sendAudio(aligned);
}

void RecordingCapture::ensureDrainTimerRunning() {
    if (m_drainTimer)
        return;
    m_drainTimer = m_deps.timers->every(milliseconds(kDrainIntervalMs), [this] { onDrainTick(); });
}

// Each tick writes at most one batch. After a failed append the queue is not empty, so the timer
// keeps running and the next tick tries again; it ends once nothing waits.
void RecordingCapture::onDrainTick() {
    appendBatch();
    if (m_queue.isEmpty())
        m_drainTimer.reset();
}

// m_appendFailures counts failures in a row, m_stats.failedAppends all of them: after fail, fail,
// success, fail they have grown to 1 and 3. Only the first can stop the recording.
void RecordingCapture::countFailedAppend() {
    ++m_stats.failedAppends;
    if (++m_appendFailures >= m_deps.limits.maxAppendFailures)
        scheduleStop(QStringLiteral("[PCM] Appends keep failing; stopping the recording"));
}

bool RecordingCapture::reopenForAppend() {
    if (m_writer.isOpen())
        return true;
    // A checkpoint could not create the next part; try again before writing.
    if (auto reopened = m_writer.reopen(); !reopened) {
        logger.error(QStringLiteral("Failed to append buffers to PCM file: ") +
                     reopened.error().toString());
        // Counted like a failed append, so a part that cannot be reopened also ends the recording
        // in time.
        countFailedAppend();
        return false;
    }
    return true;
}

// Returns true only when a batch reached the writer, which the draining loops take as leave to go
// on. With stopping set the size limit is skipped, so the tail of a full part is still written.
bool RecordingCapture::appendBatch(bool stopping) {
    if (m_queue.isEmpty() || m_partPath.isEmpty())
        return false;
    // Checked before the batch is taken: the chunks stay queued, and a part just under the limit
    // can pass it by one batch.
    if (!stopping && m_writer.partBytes() >= m_deps.limits.maxPartBytes) {
        scheduleStop(QStringLiteral("[PCM] ⚠️ Maximum file size reached: ") +
                     QString::number(double(m_writer.partBytes()) / 1048576.0, 'f', 1) +
                     QStringLiteral("MB / ") +
                     QString::number(m_deps.limits.maxPartBytes / 1048576) + QStringLiteral("MB"));
        return false;
    }
    if (!reopenForAppend())
        return false;
    std::vector<PcmChunk> batch = m_queue.takeBatch();
    if (batch.empty())
        return false;
    if (m_lastWrittenSeq >= 0 && batch.front().seq != m_lastWrittenSeq + 1)
        logger.warning(QStringLiteral("[PCM] seq gap: last=") + QString::number(m_lastWrittenSeq) +
                       QStringLiteral(" next=") + QString::number(batch.front().seq));
    // The writer gets a joined copy, so the batch is still whole and can go back to the queue if
    // the append fails.
    const QByteArray joined = joinBatch(batch);
    if (auto appended = m_writer.append(joined); !appended) {
        logger.error(QStringLiteral("Failed to append buffers to PCM file: ") +
                     appended.error().toString());
        // Back to the head, for the next drain: nothing is lost while the disk recovers.
        m_queue.putBack(std::move(batch));
        ensureDrainTimerRunning();
        countFailedAppend();
        return false;
    }
    m_appendFailures = 0;
    m_stats.writtenBytes += joined.size();
    m_lastWrittenSeq = batch.back().seq;
    return true;
}

// Stops at the first batch that cannot be written; the rest stays queued, so an empty queue
// afterwards is not guaranteed.
void RecordingCapture::writeAllQueued() {
    while (!m_queue.isEmpty() && appendBatch(true)) {
    }
}

void RecordingCapture::startSyncTimer() {
    m_syncTimer =
        m_deps.timers->every(milliseconds(m_deps.limits.syncIntervalMs), [this] { syncPart(); });
}

void RecordingCapture::syncPart() {
    if (auto synced = m_writer.sync(); !synced)
        logger.error(QStringLiteral("[PCM] ") + synced.error().toString());
}

void RecordingCapture::scheduleStop(const QString& reason) {
    if (m_stopScheduled)
        return;
    // Stays set until the next openPart, so repeated failures lead to one request to stop.
    m_stopScheduled = true;
    logger.error(reason);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_deps.requestStop)
                m_deps.requestStop();
        },
        Qt::QueuedConnection);
}

// The queue is written and synced before capture stops, so what was heard up to the pause is
// handed to the disk. If an append fails, appendBatch starts the drain timer again and retries
// during the pause. The part path is kept for resuming.
void RecordingCapture::pause() {
    m_drainTimer.reset();
    writeAllQueued();
    syncPart();
    m_state.isCollectingBuffers = false;
    stopCapture();
}

// Discards queued chunks instead of writing them, so writeAllQueued has to come first if they
// matter. Unlike discardPart it forgets the path without deleting the file.
void RecordingCapture::resetToIdle() {
    m_queue.clear();
    stopCapture();
    m_partPath.clear();
    m_drainTimer.reset();
    m_syncTimer.reset();
}

void RecordingCapture::clearTimers() {
    m_checkpointTimer.reset();
    m_drainTimer.reset();
    m_syncTimer.reset();
    m_watchdogTimer.reset();
}

// ---- checkpoints and segments

void RecordingCapture::startCheckpointTimer() {
    m_checkpointTimer.reset();
    m_segmentIndex = 0;
    m_segmentPaths.clear();
    m_mergeLevels.clear();
    // Level 0 exists from the start as an empty list; each new segment is added there.
    m_mergeLevels.insert(0, {});
    m_checkpointTimer = m_deps.timers->every(milliseconds(m_deps.limits.checkpointIntervalMs),
                                             [this] { saveCheckpoint(); });
    logger.info(QStringLiteral("[CHECKPOINT] Timer started"));
}

void RecordingCapture::saveCheckpoint() {
    const auto meetingId = m_state.currentMeetingId();
    const auto messageId = m_state.currentMessageId();
    // Segments are numbered from 0, so a limit of 3 allows 0, 1 and 2. Past the limit nothing more
    // is cut and the sound goes on into the current part.
    if (m_partPath.isEmpty() || m_segmentIndex >= m_deps.limits.maxSegments || !messageId ||
        !meetingId) {
        logger.warning(
            QStringLiteral("[CHECKPOINT] Skipped: no recording or segment limit reached"));
        return;
    }
    const int index = m_segmentIndex;
    logger.info(QStringLiteral("[CHECKPOINT] Saving segment ") + QString::number(index) +
                QStringLiteral("..."));
    // What waits in memory belongs to this segment, and is safer on disk.
    writeAllQueued();
    // Still closed when an earlier reopen failed and the queue was empty, because appendBatch then
    // returns before it tries to reopen.
    if (!m_writer.isOpen()) {
        if (auto reopened = m_writer.reopen(); !reopened) {
            logger.error(QStringLiteral("[CHECKPOINT] Failed to save checkpoint: ") +
                         reopened.error().toString());
            return;
        }
    }
    const auto segment = m_writer.cutSegment(index);
    if (!segment) {
        logger.error(QStringLiteral("[CHECKPOINT] Failed to save checkpoint: ") +
                     segment.error().toString());
        // m_segmentIndex has not moved yet, so the next checkpoint tries the same number again.
        return;
    }
    logger.info(QStringLiteral("[CHECKPOINT] Renamed ") + m_partPath + QStringLiteral(" → ") +
                segment.value());
    m_segmentPaths.append(segment.value());
    // Advanced before the reopen, whose failure must not make the next cut reuse the number of a
    // segment that exists.
    m_segmentIndex = index + 1;
    // Only logged, because the segment is already cut; reopenForAppend tries again before the next
    // write.
    if (auto reopened = m_writer.reopen(); !reopened)
        logger.error(QStringLiteral("[CHECKPOINT] Failed to save checkpoint: ") +
                     reopened.error().toString());
    updatePcmTempPath(*messageId, m_segmentPaths);
    logger.info(QStringLiteral("[CHECKPOINT] Segment saved successfully. Total segments: ") +
                QString::number(m_segmentPaths.size()));
    QStringList& level0 = m_mergeLevels[0];
    if (level0.contains(segment.value())) {
        logger.warning(
            QStringLiteral("[CHECKPOINT] ⚠️ Segment already in L0, skipping duplicate: ") +
            fileName(segment.value()));
    } else {
        level0.append(segment.value());
        logger.debug(QStringLiteral("[CHECKPOINT] Added segment to L0: ") +
                     fileName(segment.value()));
    }
    // Emitted last, so a slot finds the list, the index and level 0 already updated.
    emit segmentCut(*meetingId, *messageId, index, segment.value());
}

void RecordingCapture::updatePcmTempPath(const QString& messageId, const QStringList& segments) {
    // The whole list is stored each time, replacing the previous text. The write captures its
    // values by copy and does not depend on the caller's list.
    const QString json = segmentListJson(segments);
    // Unlisted, the segments are still found on disk by recovery.
    m_rows.addLogged(
        [messageId, json](db::WriteTxn& txn) {
            const bool found = txn.modify<db::RMeetingMessage>(
                db::PrimaryKey(messageId),
                [&json](db::RMeetingMessage& message) { message.pcmTempPath = json; });
            if (!found)
                logger.warning(QStringLiteral("[CHECKPOINT] Message not found in Realm: ") +
                               messageId);
        },
        QStringLiteral("[CHECKPOINT] Segment list not stored: "));
}

void RecordingCapture::clearCheckpointState() {
    m_checkpointTimer.reset();
    m_segmentIndex = 0;
    m_segmentPaths.clear();
}

// Unlike clearCheckpointState this keeps m_segmentPaths, so recordedBytes still counts those
// segments.
void RecordingCapture::keepSegmentsForRecovery() {
    m_checkpointTimer.reset();
    m_segmentIndex = 0;
}

// Adds the current part to the segments' sizes on disk: 400 in the part with segments of 1000 and
// 600 gives 2000. A missing segment counts as 0, and queued chunks are not included.
qint64 RecordingCapture::recordedBytes() const {
    qint64 bytes = m_writer.partBytes();
    for (const QString& segment : m_segmentPaths)
        bytes += QFileInfo(segment).size();
    return bytes;
}

// ---- the end of the part

std::optional<QString> RecordingCapture::renamePartToPcm() {
    if (m_partPath.isEmpty())
        return std::nullopt;
    // Closed before the rename; an error in closing is logged and the file is still kept.
    if (auto closed = m_writer.close(); !closed)
        logger.error(QStringLiteral("[PCM Finalize] ") + closed.error().toString());
    // Cuts the suffix by length without checking it, so the path has to end in ".part":
    // "a.pcm.part" becomes "a.pcm".
    const QString finished = m_partPath.left(m_partPath.size() - int(qstrlen(".part")));
    if (!QFileInfo::exists(m_partPath))
        return std::nullopt;
    // QFile::rename does not overwrite, so an older file of that name has to go first. The result
    // is ignored because usually there is none.
    QFile::remove(finished);
    if (!QFile::rename(m_partPath, finished)) {
        logger.error(QStringLiteral("Failed to finalize PCM file: cannot rename ") + m_partPath);
        // m_partPath is kept here, so it still names the file that holds the sound.
        return std::nullopt;
    }
    logger.info(QStringLiteral("[PCM Finalize] Renamed ") + m_partPath + QStringLiteral(" → ") +
                finished);
    m_partPath.clear();
    return finished;
}

// Turns the open part into the last segment, numbered after those cut at checkpoints. It does not
// drain the queue, so writeAllQueued has to run before it.
void RecordingCapture::cutFinalSegment() {
    if (m_writer.isOpen()) {
        if (const auto last = m_writer.cutSegment(m_segmentIndex); last) {
            m_segmentPaths.append(last.value());
            QStringList& level0 = m_mergeLevels[0];
            if (level0.contains(last.value())) {
                logger.warning(
                    QStringLiteral("[Finalize] ⚠️ Final segment already in L0, skipping "
                                   "duplicate: ") +
                    last.value());
            } else {
                level0.append(last.value());
                logger.info(QStringLiteral("[Finalize] Added final segment to L0: ") +
                            last.value());
            }
            // The file now carries the segment's name. After a failed cut the path is left alone
            // and still names the part.
            m_partPath.clear();
        } else {
            logger.error(QStringLiteral("[Finalize] Cannot cut the final segment: ") +
                         last.error().toString());
        }
    }
    if (auto closed = m_writer.close(); !closed)
        logger.error(QStringLiteral("[Finalize] ") + closed.error().toString());
}

} // namespace mavunt::recording
