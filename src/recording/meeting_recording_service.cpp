#include "recording/meeting_recording_service.h"

#include "api/ai_grpc_interface.h"
#include "cloud/firebase_settings.h"
#include "core/app_paths.h"
#include "core/logger.h"
#include "core/task_scope.h"
#include "db/queries/meeting_message_queries.h"
#include "db/realm_setup.h"
#include "db/schema/meeting_objects.h"
#include "media/audio_paths.h"
#include "recording/qt_audio_source.h"
#include "recording/stt_service.h"
#include "recording/timed_wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QPointer>
#include <QStorageInfo>

namespace mavunt::recording {

using core::logger;
using std::chrono::milliseconds;

namespace {

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString fileName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The pcmTempPath form of a segment list: a compact JSON array of the paths.
QString segmentListJson(const QStringList& segments) {
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(segments)).toJson(QJsonDocument::Compact));
}

} // namespace

MeetingRecordingService::Dependencies
MeetingRecordingService::systemDependencies(std::function<QString()> currentUserId) {
    Dependencies deps;
    deps.timers = media::TimerSource::system();
    deps.audioSources = [] { return std::make_unique<QtAudioSource>(); };
    deps.documentsDir = core::AppPaths::documentsDir();
    deps.currentUserId = std::move(currentUserId);
    deps.documentStore = [] { return cloud::firebaseSettings().firestore; };
    deps.partialTranscripts.storage = [] { return cloud::firebaseSettings().storageUSRef; };
    deps.partialTranscripts.requestTranscript =
        [](QString url, QString meetingId, QString messageId,
           qint64 startTimeMs) -> QCoro::Task<std::optional<PMeetingMessage>> {
        core::Result<PMeetingMessage> answer = co_await api::aiGrpcInterface().partialTranscript(
            std::move(url), std::move(meetingId), std::move(messageId), startTimeMs);
        if (!answer)
            co_return std::nullopt;
        co_return std::move(answer).value();
    };
    return deps;
}

MeetingRecordingService::MeetingRecordingService(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)) {
    if (!m_deps.timers)
        m_deps.timers = media::TimerSource::system();
    m_files.setDocumentsDir(m_deps.documentsDir);
    m_files.setTimerSource(m_deps.timers);
    m_liveTasks = new core::TaskScope(this);
    if (m_deps.ffmpeg)
        m_files.setFFmpegRunner(m_deps.ffmpeg);
    m_partials = std::make_unique<PartialTranscripts>(m_deps.partialTranscripts, m_deps.timers,
                                                      m_deps.documentsDir);
    connect(this, &MeetingRecordingService::segmentCut, this,
            &MeetingRecordingService::onSegmentCut);
    // The waiting start listens for the service's whole life.
    connect(this, &MeetingRecordingService::finalized, this, &MeetingRecordingService::onFinalized);
}

MeetingRecordingService::~MeetingRecordingService() {
    clearTimers();
    if (m_recorder)
        m_recorder->stop();
}

QCoro::Task<MeetingRecordingService*> MeetingRecordingService::init() {
    logger.info(QStringLiteral("MeetingRecordingService ready!"));
    // A new row starts in "sent" before anything is uploaded, so only a stored object proves an
    // upload.
    if (!db::realm()) {
        logger.warning(QStringLiteral("[Upload] Failed to load uploaded message IDs: "),
                       QStringLiteral("no database"));
    } else {
        const auto rows = db::realm()->objects(db::queries::messagesByTypeAndState(
            QStringLiteral("MT_AUDIO"), QStringLiteral("sent")));
        for (const auto& row : rows) {
            if (!row.storagePath.isEmpty())
                m_uploadedMessageIds.insert(row.id);
        }
        logger.info(QStringLiteral("[Upload] Loaded ") +
                    QString::number(m_uploadedMessageIds.size()) +
                    QStringLiteral(" uploaded message IDs from Realm"));
    }
    scheduleRecovery();
    co_return this;
}

// ---- queries

bool MeetingRecordingService::hasActiveRecording() const {
    return currentMeetingId().has_value() && isRecording();
}

bool MeetingRecordingService::canStartRecordingInMeeting(const QString& meetingId) const {
    if (!hasActiveRecording())
        return true;
    return currentMeetingId() == meetingId;
}

bool MeetingRecordingService::isUploadingInMeeting(const QString& meetingId) const {
    return uploadingMeetings().value(meetingId, false);
}

MeetingRecordingService::Stats MeetingRecordingService::stats() const {
    Stats stats = m_stats;
    stats.queueHighWaterBytes = m_queue.highWaterBytes();
    return stats;
}

// ---- start

void MeetingRecordingService::checkDiskSpace() const {
    const QString docs = m_files.documentsDir();
    if (!QFileInfo(docs).isDir())
        return;
    const QStorageInfo storage(docs);
    if (!storage.isValid())
        return;
    const double freeMiB = double(storage.bytesAvailable()) / 1048576.0;
    if (freeMiB < kLowDiskSpaceMiB)
        logger.error(QStringLiteral("[Storage] Insufficient disk space: ") +
                     QString::number(freeMiB, 'f', 1) + QStringLiteral("MB < 200MB"));
}

QCoro::Task<core::Status> MeetingRecordingService::startRecording(QString meetingId,
                                                                  QString messageId, QString path) {
    QPointer<MeetingRecordingService> self(this);
    logger.info(QStringLiteral("Meeting ID: ") + meetingId);
    logger.info(QStringLiteral("Message ID: ") + messageId);
    logger.info(QStringLiteral("Path: ") + path);
    logger.info(QStringLiteral("Current upload status for meeting: ") +
                flag(isUploadingInMeeting(meetingId)));
    m_pendingShouldUpload.reset();
    checkDiskSpace();

    // While a recording runs, stops, or a waiting start is about to run, this start waits in
    // its place (a later one replaces it).
    if (isRecording() || m_isStopping || m_replayArmed) {
        m_pendingMeetingId = meetingId;
        m_pendingMessageId = messageId;
        m_pendingPath = path;
        logger.info(QStringLiteral("Recording in progress; the new start waits for its stop"));
        if (isRecording() && !m_isStopping) {
            auto stop = stopRecording();
            co_await stop;
        }
        co_return core::Status();
    }

    // Both ids become file names.
    if (auto valid = media::AudioPaths::checkId(messageId, QStringLiteral("message id")); !valid)
        co_return valid;
    const auto dir = m_files.getAudioDir(meetingId);
    if (!dir)
        co_return dir.error();

    if (m_stt) {
        // No stream of an earlier recording may carry this one's audio.
        const quint64 start = ++m_startGeneration;
        if (m_stt->isStreaming()) {
            logger.info(QStringLiteral("[Live STT] A stream still runs; stopping it first"));
            auto stop = m_stt->stopStreamTranscribe();
            co_await stop;
            TimedWait settle(m_deps.timers, milliseconds(200), this);
            co_await settle;
            if (!self)
                co_return core::Status::failure(core::errc::kCancelled);
        }
        auto reset = m_stt->forceResetConnection(QStringLiteral("new-session-start"), false);
        co_await reset;
        if (!self)
            co_return core::Status::failure(core::errc::kCancelled);
        if (start != m_startGeneration || isRecording() || m_isStopping) {
            // Another start went ahead while this one waited: the later start wins.
            logger.warning(QStringLiteral("A later start replaced this one: ") + messageId);
            co_return core::Status();
        }
    }

    stopCapture();
    const QString partPath =
        dir.value() + QLatin1Char('/') + messageId + QStringLiteral(".pcm.part");
    if (auto opened = m_writer.open(partPath); !opened) {
        logger.error(QStringLiteral("[PCM] Cannot create part file: ") + opened.error().toString());
        co_return opened;
    }
    m_partPath = partPath;
    m_aligner.reset();
    m_nextChunkSeq = 0;
    m_lastWrittenSeq = -1;
    m_drainTimer.reset();
    m_queue.clear();
    m_appendFailures = 0;
    m_stopScheduled = false;

    m_sessionMeetingId = meetingId;
    m_lastRecordedMessageId = messageId;
    currentMeetingId.set(meetingId);
    currentMessageId.set(messageId);
    recordingStartedAt.set(QDateTime::currentDateTime());
    elapsedSeconds.set(0);
    maxRecordingSeconds.set(kMaximumRecordingSeconds);
    remainingTime.set(std::chrono::seconds(0));
    isLastMinute.set(false);
    isPaused.set(false);
    isRecording.set(true);

    // The part's path goes into the row at once, so a recording killed before its first
    // checkpoint is still found by recovery.
    db::RMeetingMessage row(messageId, core::Instant::now());
    row.meetingId = meetingId;
    row.senderId = m_deps.currentUserId ? m_deps.currentUserId() : QString();
    row.type = QStringLiteral("MT_AUDIO");
    row.pcmTempPath = partPath;
    m_rows.add([row](db::WriteTxn& txn) { txn.addOrUpdate(row); });
    logger.info(QStringLiteral("Created or updated RMeetingMessage id=") + messageId);

    startTimer(0);
    m_isCollectingBuffers = true;
    setupAudioStreaming();
    liveRecordingStarted(meetingId);
    m_syncTimer =
        m_deps.timers->every(milliseconds(m_deps.limits.syncIntervalMs), [this] { syncPart(); });
    startCheckpointTimer();
    if (!self)
        co_return core::Status::failure(core::errc::kCancelled);
    co_return core::Status();
}

void MeetingRecordingService::onFinalized() {
    if (!m_pendingMeetingId || !m_pendingMessageId || !m_pendingPath)
        return;
    // Read when the timer fires: a start queued meanwhile replaces these.
    m_replayArmed = true;
    m_replayTimer = m_deps.timers->after(milliseconds(200), [this] {
        m_replayArmed = false;
        if (!m_pendingMeetingId || !m_pendingMessageId || !m_pendingPath)
            return;
        const QString meetingId = *std::exchange(m_pendingMeetingId, std::nullopt);
        const QString messageId = *std::exchange(m_pendingMessageId, std::nullopt);
        const QString path = *std::exchange(m_pendingPath, std::nullopt);
        m_detachedStart.emplace(startRecording(meetingId, messageId, path));
    });
}

// ---- capture

void MeetingRecordingService::setupAudioStreaming() {
    logger.debug(QStringLiteral("[Audio Setup] Current state - _audioStreamSetup: ") +
                 flag(m_audioStreamSetup) + QStringLiteral(", _isCollectingBuffers: ") +
                 flag(m_isCollectingBuffers));
    if (!m_recorder) {
        m_recorder = m_deps.audioSources ? m_deps.audioSources() : nullptr;
        if (!m_recorder) {
            logger.error(QStringLiteral("[Audio Setup] No audio source"));
            return;
        }
        connect(m_recorder.get(), &AudioSource::bufferReady, this,
                &MeetingRecordingService::onBuffer);
        connect(m_recorder.get(), &AudioSource::errorOccurred, this, [](const QString& error) {
            logger.error(QStringLiteral("[Audio Stream] Error in audio stream: ") + error);
        });
        connect(m_recorder.get(), &AudioSource::finished, this,
                [] { logger.info(QStringLiteral("[Audio Stream] Stream ended")); });
    }
    if (m_audioStreamSetup && m_recorder->isRecording())
        return;
    m_audioStreamSetup = false;
    if (!m_recorder->hasPermission()) {
        logger.error(QStringLiteral("[Audio Setup] No microphone permission"));
        return;
    }
    if (m_recorder->isRecording())
        m_recorder->stop();
    if (auto started = m_recorder->start(); !started) {
        // The recording keeps its state; a later set-up (resume, watchdog) may succeed.
        logger.error(QStringLiteral("[Audio Setup] ❌ Error setting up audio streaming: ") +
                     started.error().toString());
        return;
    }
    m_firstBufferLogged = false;
    m_audioStreamSetup = true;
    logger.info(QStringLiteral("[Audio Setup] AudioRecorder.isRecording() after start = ") +
                flag(m_recorder->isRecording()));
    m_watchdogTimer =
        m_deps.timers->after(milliseconds(kMicWatchdogMs), [this] { checkMicWatchdog(); });
}

void MeetingRecordingService::stopCapture() {
    m_watchdogTimer.reset();
    if (m_recorder && m_recorder->isRecording())
        m_recorder->stop();
    m_audioStreamSetup = false;
}

void MeetingRecordingService::checkMicWatchdog() {
    if (!isRecording() || !m_isCollectingBuffers)
        return;
    const qint64 now = m_deps.timers->nowMs();
    if (!micIdle(m_lastMicDataAt, now)) {
        logger.debug(QStringLiteral("[Audio Setup] ✅ Buffers OK: idle=") +
                     QString::number(now - *m_lastMicDataAt) + QStringLiteral("ms, queue=") +
                     QString::number(m_queue.chunkCount()));
        return;
    }
    logger.warning(QStringLiteral("[Audio Setup] Mic idle ") +
                   (m_lastMicDataAt ? QString::number(now - *m_lastMicDataAt) + QStringLiteral("ms")
                                    : QStringLiteral("since start")) +
                   QStringLiteral(" → restart stream"));
    ++m_stats.micRestarts;
    stopCapture();
    setupAudioStreaming();
}

void MeetingRecordingService::onBuffer(const QByteArray& pcm) {
    m_lastMicDataAt = m_deps.timers->nowMs();
    const QByteArray aligned = m_aligner.align(pcm);
    const QByteArray processed = m_gain.apply(aligned);
    if (processed.size() < 2)
        return;
    if (!m_firstBufferLogged) {
        m_firstBufferLogged = true;
        logger.info(QStringLiteral("[Audio Stream] 🎤 FIRST audio buffer received! Size: ") +
                    QString::number(pcm.size()) + QStringLiteral(" bytes"));
        logger.info(QStringLiteral("[Audio Stream] State - isRecording: ") + flag(isRecording()) +
                    QStringLiteral(", _isCollectingBuffers: ") + flag(m_isCollectingBuffers) +
                    QStringLiteral(", queue: ") + QString::number(m_queue.chunkCount()));
    }
    if (!m_isCollectingBuffers) {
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
        while (m_queue.bytes() > kMemoryGuardTargetBytes && appendBatch()) {
        }
    }
    const bool pressure =
        m_queue.underPressure(processed.size(), BackpressureLimits::forElapsed(elapsedSeconds()));
    m_queue.push({m_nextChunkSeq++, processed});
    ensureDrainTimerRunning();
    if (pressure || m_queue.bytes() > kEarlyDrainBytes)
        appendBatch();
    // The recogniser gets the microphone's own level: the file's gain jumps from buffer to
    // buffer and clips the first words after every pause (it starts from 20 in silence), which
    // costs the recogniser words it hears in the same audio unscaled. It normalises the level
    // itself.
    if (m_liveSink && m_liveSink->isStreaming())
        m_liveSink->sendAudio(aligned);
}

void MeetingRecordingService::ensureDrainTimerRunning() {
    if (m_drainTimer)
        return;
    m_drainTimer = m_deps.timers->every(milliseconds(kDrainIntervalMs), [this] { onDrainTick(); });
}

void MeetingRecordingService::onDrainTick() {
    appendBatch();
    if (m_queue.isEmpty())
        m_drainTimer.reset();
}

bool MeetingRecordingService::appendBatch(bool stopping) {
    if (m_queue.isEmpty() || m_partPath.isEmpty())
        return false;
    if (!stopping && m_writer.partBytes() >= m_deps.limits.maxPartBytes) {
        scheduleStop(QStringLiteral("[PCM] ⚠️ Maximum file size reached: ") +
                     QString::number(double(m_writer.partBytes()) / 1048576.0, 'f', 1) +
                     QStringLiteral("MB / ") +
                     QString::number(m_deps.limits.maxPartBytes / 1048576) + QStringLiteral("MB"));
        return false;
    }
    if (!m_writer.isOpen()) {
        // A checkpoint could not create the next part; try again before writing.
        if (auto reopened = m_writer.reopen(); !reopened) {
            logger.error(QStringLiteral("Failed to append buffers to PCM file: ") +
                         reopened.error().toString());
            ++m_stats.failedAppends;
            if (++m_appendFailures >= m_deps.limits.maxAppendFailures)
                scheduleStop(QStringLiteral("[PCM] Appends keep failing; stopping the recording"));
            return false;
        }
    }
    std::vector<PcmChunk> batch = m_queue.takeBatch();
    if (batch.empty())
        return false;
    if (m_lastWrittenSeq >= 0 && batch.front().seq != m_lastWrittenSeq + 1)
        logger.warning(QStringLiteral("[PCM] seq gap: last=") + QString::number(m_lastWrittenSeq) +
                       QStringLiteral(" next=") + QString::number(batch.front().seq));
    const QByteArray joined = joinBatch(batch);
    if (auto appended = m_writer.append(joined); !appended) {
        logger.error(QStringLiteral("Failed to append buffers to PCM file: ") +
                     appended.error().toString());
        ++m_stats.failedAppends;
        // Back to the head, for the next drain: nothing is lost while the disk recovers.
        m_queue.putBack(std::move(batch));
        ensureDrainTimerRunning();
        if (++m_appendFailures >= m_deps.limits.maxAppendFailures)
            scheduleStop(QStringLiteral("[PCM] Appends keep failing; stopping the recording"));
        return false;
    }
    m_appendFailures = 0;
    m_stats.writtenBytes += joined.size();
    m_lastWrittenSeq = batch.back().seq;
    return true;
}

void MeetingRecordingService::writeAllQueued() {
    while (!m_queue.isEmpty() && appendBatch(true)) {
    }
}

void MeetingRecordingService::syncPart() {
    if (auto synced = m_writer.sync(); !synced)
        logger.error(QStringLiteral("[PCM] ") + synced.error().toString());
}

void MeetingRecordingService::scheduleStop(const QString& reason) {
    if (m_stopScheduled)
        return;
    m_stopScheduled = true;
    logger.error(reason);
    QMetaObject::invokeMethod(
        this, [this] { m_detachedStop.emplace(stopRecording()); }, Qt::QueuedConnection);
}

// ---- elapsed time and checkpoints

void MeetingRecordingService::startTimer(int baseSeconds) {
    m_elapsedTimer.reset();
    m_elapsedBase = baseSeconds;
    m_elapsedTimerStartMs = m_deps.timers->nowMs();
    m_elapsedTimer = m_deps.timers->every(milliseconds(1000), [this] { onElapsedTick(); });
}

void MeetingRecordingService::onElapsedTick() {
    // Whole seconds since the timer started: a late tick skips ahead instead of falling behind.
    const auto n = int((m_deps.timers->nowMs() - m_elapsedTimerStartMs) / 1000);
    elapsedSeconds.set(m_elapsedBase + n);
    const int remaining = maxRecordingSeconds() - elapsedSeconds();
    remainingTime.set(std::chrono::seconds(remaining < 1 ? 0 : remaining));
    isLastMinute.set(remaining >= 1 && remaining <= 60);
    if (elapsedSeconds() >= maxRecordingSeconds() && isRecording()) {
        m_elapsedTimer.reset();
        logger.info(QStringLiteral("Maximum recording time reached"));
        if (onRecordingTimeout) {
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (onRecordingTimeout)
                        onRecordingTimeout();
                },
                Qt::QueuedConnection);
        } else {
            m_detachedStop.emplace(stopRecording());
        }
    }
}

void MeetingRecordingService::startCheckpointTimer() {
    m_checkpointTimer.reset();
    m_segmentIndex = 0;
    m_segmentPaths.clear();
    m_mergeLevels.clear();
    m_mergeLevels.insert(0, {});
    m_checkpointTimer = m_deps.timers->every(milliseconds(m_deps.limits.checkpointIntervalMs),
                                             [this] { saveCheckpoint(); });
    logger.info(QStringLiteral("[CHECKPOINT] Timer started"));
}

void MeetingRecordingService::saveCheckpoint() {
    if (m_partPath.isEmpty() || m_segmentIndex >= m_deps.limits.maxSegments ||
        !currentMessageId() || !currentMeetingId()) {
        logger.warning(
            QStringLiteral("[CHECKPOINT] Skipped: no recording or segment limit reached"));
        return;
    }
    const int index = m_segmentIndex;
    logger.info(QStringLiteral("[CHECKPOINT] Saving segment ") + QString::number(index) +
                QStringLiteral("..."));
    // What waits in memory belongs to this segment, and is safer on disk.
    writeAllQueued();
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
        return;
    }
    logger.info(QStringLiteral("[CHECKPOINT] Renamed ") + m_partPath + QStringLiteral(" → ") +
                segment.value());
    m_segmentPaths.append(segment.value());
    m_segmentIndex = index + 1;
    if (auto reopened = m_writer.reopen(); !reopened)
        logger.error(QStringLiteral("[CHECKPOINT] Failed to save checkpoint: ") +
                     reopened.error().toString());
    updatePcmTempPath(*currentMessageId(), m_segmentPaths);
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
    emit segmentCut(*currentMeetingId(), *currentMessageId(), index, segment.value());
}

void MeetingRecordingService::updatePcmTempPath(const QString& messageId,
                                                const QStringList& segments) {
    const QString json = segmentListJson(segments);
    m_rows.add([messageId, json](db::WriteTxn& txn) {
        const bool found = txn.modify<db::RMeetingMessage>(
            db::PrimaryKey(messageId),
            [&json](db::RMeetingMessage& message) { message.pcmTempPath = json; });
        if (!found)
            logger.warning(QStringLiteral("[CHECKPOINT] Message not found in Realm: ") + messageId);
    });
}

// ---- pause, resume and the host

void MeetingRecordingService::pauseRecording() {
    applyPauseLocally();
}

void MeetingRecordingService::applyPauseLocally() {
    if (isPaused() || !isRecording())
        return;
    isPaused.set(true);
    isRecording.set(false);
    m_elapsedTimer.reset();
    m_isCollectingBuffers = false;
    pauseAudioStreaming();
}

void MeetingRecordingService::pauseAudioStreaming() {
    m_drainTimer.reset();
    // What is queued goes to the disk now rather than waiting out the pause in memory.
    writeAllQueued();
    syncPart();
    m_isCollectingBuffers = false;
    stopCapture();
    livePaused();
    logger.info(QStringLiteral("Audio streaming paused"));
}

void MeetingRecordingService::resumeRecording() {
    applyResumeLocally();
}

void MeetingRecordingService::applyResumeLocally() {
    if (isRecording())
        return;
    isPaused.set(false);
    isRecording.set(true);
    rebaseClockNoDown(elapsedSeconds());
    // The file takes the audio from the first buffer; live transcription joins once it streams.
    m_isCollectingBuffers = true;
    setupAudioStreaming();
    if (m_stt)
        m_liveTasks->start(startRealTimeTranscription());
    logger.info(QStringLiteral("Audio streaming resumed"));
}

void MeetingRecordingService::rebaseClockNoDown(int baseSeconds) {
    const int base = std::max(baseSeconds, elapsedSeconds());
    m_elapsedTimer.reset();
    elapsedSeconds.set(base);
    startTimer(base);
}

void MeetingRecordingService::handleNativeMethodCall(const QString& method,
                                                     const QVariantMap& arguments) {
    if (method != QStringLiteral("updateStatus"))
        return;
    const QString status = arguments.value(QStringLiteral("status")).toString();
    QString meetingId = arguments.value(QStringLiteral("meetingId")).toString();
    const int elapsed = arguments.value(QStringLiteral("elapsedSeconds"), 0).toInt();
    std::optional<QString> meeting;
    if (!meetingId.isEmpty())
        meeting = meetingId;
    QMetaObject::invokeMethod(
        this, [this, status, meeting, elapsed] { updateStateFromNative(status, meeting, elapsed); },
        Qt::QueuedConnection);
}

bool MeetingRecordingService::isSameSession(const std::optional<QString>& meetingId) const {
    return !meetingId || meetingId->isEmpty() || !m_sessionMeetingId ||
           *m_sessionMeetingId == *meetingId;
}

void MeetingRecordingService::runNativeStop(StopOptions options, bool clearElapsedAfter) {
    m_nativeStopInFlight = true;
    QPointer<MeetingRecordingService> self(this);
    auto run = [](QPointer<MeetingRecordingService> self, StopOptions options,
                  bool clearElapsedAfter) -> QCoro::Task<std::optional<QString>> {
        auto stop = self->stopRecording(options);
        const std::optional<QString> stopped = co_await stop;
        if (self) {
            self->m_nativeStopInFlight = false;
            if (clearElapsedAfter)
                self->m_nativeStopElapsed.reset();
        }
        co_return stopped;
    };
    m_detachedStop.emplace(run(self, options, clearElapsedAfter));
}

void MeetingRecordingService::updateStateFromNative(const QString& status,
                                                    const std::optional<QString>& meetingId,
                                                    int elapsed) {
    if (!isSameSession(meetingId))
        return;
    const qint64 now = m_deps.timers->nowMs();
    if (m_lastNativeStatus == status && m_lastNativeStatusAt && now - *m_lastNativeStatusAt < 300)
        return;
    m_lastNativeStatus = status;
    m_lastNativeStatusAt = now;
    const bool shouldUpload = m_pendingShouldUpload.value_or(true);

    if (status == QStringLiteral("Paused")) {
        const bool wasRunning = !isPaused() || isRecording();
        isPaused.set(true);
        isRecording.set(false);
        if (wasRunning) {
            m_elapsedTimer.reset();
            elapsedSeconds.set(elapsed);
            m_isCollectingBuffers = false;
            pauseAudioStreaming();
        }
    } else if (status == QStringLiteral("Recording")) {
        const bool wasHeld = isPaused() || !isRecording();
        isPaused.set(false);
        isRecording.set(true);
        rebaseClockNoDown(elapsed);
        if (wasHeld) {
            m_isCollectingBuffers = true;
            setupAudioStreaming();
            if (m_stt)
                m_liveTasks->start(startRealTimeTranscription());
        }
    } else if (status == QStringLiteral("RequestStop")) {
        m_nativeStopElapsed = elapsed;
        if (m_nativeStopInFlight || m_isStopping) {
            logger.info(QStringLiteral("[STOP] Native stop already running"));
            return;
        }
        isPaused.set(false);
        isRecording.set(false);
        elapsedSeconds.set(elapsed);
        runNativeStop({true, elapsed, shouldUpload}, false);
    } else if (status == QStringLiteral("Idle")) {
        if (m_nativeStopInFlight || m_isStopping) {
            logger.info(QStringLiteral("[STOP] Idle while a stop runs"));
            m_nativeStopElapsed.reset();
            return;
        }
        runNativeStop({true, m_nativeStopElapsed.value_or(elapsedSeconds()), shouldUpload}, true);
    } else if (status == QStringLiteral("Error")) {
        if (m_isStopping)
            return;
        runNativeStop({true, elapsed, true}, true);
    }
}

// ---- stop, idle and close

void MeetingRecordingService::resetToIdle() {
    m_elapsedTimer.reset();
    isRecording.set(false);
    isPaused.set(false);
    currentMeetingId.set(std::nullopt);
    currentMessageId.set(std::nullopt);
    recordingStartedAt.set(std::nullopt);
    elapsedSeconds.set(0);
    remainingTime.set(std::chrono::seconds(0));
    isLastMinute.set(false);
    m_isCollectingBuffers = false;
    m_queue.clear();
    stopCapture();
    m_partPath.clear();
    m_drainTimer.reset();
    m_syncTimer.reset();
}

void MeetingRecordingService::clearTimers() {
    m_elapsedTimer.reset();
    m_checkpointTimer.reset();
    m_drainTimer.reset();
    m_syncTimer.reset();
    m_watchdogTimer.reset();
    m_replayTimer.reset();
    m_replayArmed = false;
}

QCoro::Task<void> MeetingRecordingService::onClose() {
    QPointer<MeetingRecordingService> self(this);
    logger.info(QStringLiteral("[Service] Closing MeetingRecordingService"));
    disconnect(this, &MeetingRecordingService::finalized, this,
               &MeetingRecordingService::onFinalized);
    m_replayTimer.reset();
    m_replayArmed = false;
    // A paused recording is stopped too: closing must not leave data only in memory.
    auto stop = stopRecording({.initiatedByNative = true});
    co_await stop;
    if (!self)
        co_return;
    clearTimers();
    if (m_recorder) {
        m_recorder->stop();
        m_recorder.reset();
    }
    logger.info(QStringLiteral("[Service] MeetingRecordingService closed"));
}

} // namespace mavunt::recording
