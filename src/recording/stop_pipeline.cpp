#include "recording/stop_pipeline.h"

#include "core/error_code.h"
#include "core/logger.h"
#include "db/schema/meeting_objects.h"
#include "media/audio_paths.h"
#include "media/meeting_utils.h"
#include "recording/later_turn.h"
#include "recording/row_writes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace mavunt::recording {

using core::logger;

namespace {

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 2);
}

bool isNonEmptyFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

// The number N of "<id>_seg<N>.pcm"; 0 for any other name.
int segmentOrder(const QString& path) {
    static const QRegularExpression pattern(QStringLiteral("_seg(\\d+)\\.pcm$"));
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const auto match = pattern.match(name);
    if (!match.hasMatch()) {
        logger.warning(QStringLiteral("[MERGE-SORT] Could not extract order from: ") + path);
        return 0;
    }
    return match.captured(1).toInt();
}

template <typename Code> core::Status failure(Code code, const QString& message) {
    return core::Status::failure(code, message);
}

core::Status goneStatus() {
    return failure(core::errc::kCancelled, QStringLiteral("the service is gone"));
}

StopResult gone() {
    return {std::nullopt, goneStatus()};
}

// Bytes a second below which a converted recording cannot be whole, even if it is silent.
constexpr qint64 kOggFloorBytesPerSecond = 200;

// The size check of a converted file, for the log only.
void logOggSize(const QString& path, int seconds) {
    const QFileInfo ogg(path);
    if (!ogg.exists()) {
        logger.error(QStringLiteral("[UPLOAD] File does not exist: ") + path);
        return;
    }
    // Opus at the recording's settings writes about 240 bytes a second for pure silence and ten
    // to thirty thousand for speech: only a file under the silence floor lost audio for sure.
    // (Measured against the nominal bit rate, every good file of quiet speech read as too small.)
    const qint64 minimum = qint64(seconds) * kOggFloorBytesPerSecond;
    if (ogg.size() < minimum)
        logger.error(QStringLiteral("[UPLOAD VALIDATION] ⚠️ File size too small! Expected "
                                    "at least ") +
                     megabytes(minimum) + QStringLiteral("MB for ") + QString::number(seconds) +
                     QStringLiteral("s recording, got ") + megabytes(ogg.size()) +
                     QStringLiteral("MB"));
    else
        logger.info(QStringLiteral("[UPLOAD] ✅ File validation passed: ") + path +
                    QStringLiteral(" (") + megabytes(ogg.size()) + QStringLiteral("MB for ") +
                    QString::number(seconds) + QStringLiteral("s)"));
}

} // namespace

StopPipeline::StopPipeline(Hooks hooks, RecordingState& state, RecordingCapture& capture,
                           LiveCaptions& live, RecordingHandOff& handOff,
                           PartialTranscripts& partials, media::MeetingUtils& files,
                           RowWrites& rows, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks)), m_state(state), m_capture(capture), m_live(live),
      m_handOff(handOff), m_partials(partials), m_files(files), m_rows(rows) {}

// ---- the stop

QCoro::Task<core::Result<bool>> StopPipeline::accept(StopOptions options) {
    QPointer<StopPipeline> self(this);
    using Accepted = core::Result<bool>;
    logger.info(QStringLiteral("[STOP] entry initiatedByNative=") +
                flag(options.initiatedByNative) + QStringLiteral(" auth=") +
                (options.authoritativeElapsed ? QString::number(*options.authoritativeElapsed)
                                              : QStringLiteral("null")) +
                QStringLiteral(" shouldUpload=") + flag(options.shouldUpload));
    if (!m_state.currentMeetingId())
        co_return Accepted::failure(core::errc::kStopRefused, QStringLiteral("no recording"));
    if (!options.initiatedByNative && (m_state.isStopping || !m_state.isRecording())) {
        const QString why = m_state.isStopping ? QStringLiteral("a stop is already running")
                                               : QStringLiteral("the recording is not running");
        logger.warning(QStringLiteral("[STOP] Refused: ") + why);
        co_return Accepted::failure(core::errc::kStopRefused, why);
    }
    if (options.initiatedByNative)
        co_return false;
    // The microphone stops when the stop is asked for, not when the cloud has answered: the
    // question below may wait as long as the network's deadline, and what is heard meanwhile was
    // said after the user chose to stop. A stop refused after the question is refused only
    // because another one is running or the recording has ended, so nothing is cut short.
    silenceMicrophone();
    // When the cloud already holds a processed transcript (the meeting was deleted while it
    // recorded, say) the file is not sent again; the microphone still stops and the audio is
    // still kept.
    auto asking =
        m_handOff.ensureUploadedByMessageId(m_state.currentMessageId().value_or(QString()));
    // Any doubt counts as not processed: the file is sent.
    const bool alreadyProcessed = (co_await asking).valueOr(false);
    if (!self || !m_state.currentMeetingId())
        co_return Accepted::failure(core::errc::kStopRefused, QStringLiteral("no recording"));
    if (m_state.isStopping) {
        logger.warning(QStringLiteral("[STOP] Refused: a stop is already running"));
        co_return Accepted::failure(core::errc::kStopRefused,
                                    QStringLiteral("a stop is already running"));
    }
    if (alreadyProcessed)
        logger.info(QStringLiteral("[STOP] Recording already uploaded by messageId=") +
                    m_state.currentMessageId().value_or(QString()) +
                    QStringLiteral(" → stopping without upload"));
    co_return alreadyProcessed;
}

int StopPipeline::effectiveLength(const StopOptions& options) const {
    // The audio held decides, not the timer: a microphone that went quiet leaves the clock
    // running over nothing. Only a host's own recorder knows better than the file.
    const int pcmBased = int(std::lround(audioSeconds()));
    const int timer = m_state.elapsedSeconds();
    const int effective = std::max(options.authoritativeElapsed.value_or(0), pcmBased);
    logger.debug(QStringLiteral("[STOP] auth=%1 timer=%2 pcmBased=%3 effective=%4")
                     .arg(options.authoritativeElapsed.value_or(-1))
                     .arg(timer)
                     .arg(pcmBased)
                     .arg(effective));
    logger.debug(QStringLiteral("[STOP] queue before finalize: ") +
                 QString::number(m_capture.queuedChunks()));
    return effective;
}

double StopPipeline::audioSeconds() const {
    return double(m_capture.recordedBytes() + m_capture.queuedBytes()) / double(kBytesPerSecond);
}

QCoro::Task<StopResult> StopPipeline::stopRecording(StopOptions options) {
    QPointer<StopPipeline> self(this);
    auto accepting = accept(options);
    const core::Result<bool> accepted = co_await accepting;
    if (!accepted)
        co_return StopResult{std::nullopt, accepted.error()};
    if (!self)
        co_return gone();

    m_state.isStopping = true;
    Run run;
    run.options = options;
    run.alreadyProcessed = accepted.value();
    run.meetingId = *m_state.currentMeetingId();
    run.messageId = m_state.currentMessageId().value_or(QString());
    // The effective length is fixed before the last audio is written.
    run.effective = effectiveLength(options);
    run.audioSeconds = audioSeconds();
    run.noAudio = m_capture.recordedBytes() + m_capture.queuedBytes() == 0;

    auto ending = endCapture();
    if (const core::Status ended = co_await ending; !ended)
        co_return StopResult{std::nullopt, ended};
    auto recording = recordDuration(run);
    if (const core::Status recorded = co_await recording; !recorded)
        co_return StopResult{std::nullopt, recorded};
    logger.debug(QStringLiteral("Recording duration: ") + QString::number(run.seconds) +
                 QStringLiteral(" seconds, effective ") + QString::number(run.effective) +
                 QStringLiteral(", minimum required: %1 seconds").arg(kMinimumRecordingSeconds));

    // An empty recording goes as a short one does: converting it can only fail, and a failed
    // row would be offered again and again with nothing in it.
    if (run.effective < kMinimumRecordingSeconds || run.noAudio) {
        auto discarding = discardShortRecording(run);
        co_return co_await discarding;
    }
    auto converting = convertAndHandOver(run);
    co_return co_await converting;
}

void StopPipeline::silenceMicrophone() {
    m_hooks.stopClock();
    m_state.isCollectingBuffers = false;
    m_capture.stopCapture();
}

QCoro::Task<core::Status> StopPipeline::endCapture() {
    QPointer<StopPipeline> self(this);
    silenceMicrophone();
    m_capture.stopDrainAndSync();
    m_capture.writeAllQueued();
    if (!m_capture.queueEmpty())
        logger.error(QStringLiteral("[STOP] ") + QString::number(m_capture.queuedBytes()) +
                     QStringLiteral(" bytes could not be written"));
    // Live transcription ends with the audio, before the file work: its last results belong to
    // this recording, and the stream must not stay open through the conversion and the upload.
    m_capture.stopCheckpointTimer();
    auto endingLive = m_live.stopRealTimeTranscription();
    co_await endingLive;
    if (!self)
        co_return goneStatus();
    if (!m_capture.segmentPaths().isEmpty()) {
        logger.info(QStringLiteral("[STOP] Saving the last checkpoint"));
        m_capture.saveCheckpoint();
    }

    auto finalizing = finalizePcmFile();
    co_await finalizing;
    if (!self)
        co_return goneStatus();
    auto afterFinalizing = laterTurn(this);
    co_return co_await afterFinalizing ? core::Status() : goneStatus();
}

QCoro::Task<core::Status> StopPipeline::recordDuration(Run& run) {
    QPointer<StopPipeline> self(this);
    const QString messageId = run.messageId;
    if (!messageId.isEmpty()) {
        if (const auto dir = m_files.getAudioDir(run.meetingId))
            run.pcmPath = dir.value() + QLatin1Char('/') + messageId + QStringLiteral(".pcm");
    }
    // An empty file holds no recording: it counts as missing.
    run.hasPcm = !run.pcmPath.isEmpty() && isNonEmptyFile(run.pcmPath);
    logger.debug(QStringLiteral("[STOP] hasPcmFile=") + flag(run.hasPcm) +
                 QStringLiteral(" path=") + run.pcmPath);
    // The host's length when it gave one; else the length of the audio itself, which is what
    // plays. The timer counts the wall clock: a device that hands over a backlog, or drops
    // buffers, makes it differ from the file, and the message would then show another length
    // than its player.
    int seconds = m_state.elapsedSeconds();
    if (run.options.authoritativeElapsed) {
        seconds = *run.options.authoritativeElapsed;
    } else if (run.hasPcm) {
        const int audio = int(QFileInfo(run.pcmPath).size() / kBytesPerSecond);
        if (std::abs(audio - seconds) > 1)
            logger.warning(QStringLiteral("[STOP] The timer says %1 s, the audio holds %2 s; "
                                          "the audio's length is kept")
                               .arg(seconds)
                               .arg(audio));
        seconds = audio;
    }
    run.seconds = seconds;
    if (!run.hasPcm || !m_rows.findMessage(messageId)) {
        logger.warning(QStringLiteral("[STOP] No row or no PCM file for the duration of ") +
                       messageId);
        co_return core::Status();
    }
    auto written = m_rows.add([messageId, seconds](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(
            db::PrimaryKey(messageId),
            [seconds](db::RMeetingMessage& row) { row.durationSeconds = seconds; });
    });
    auto waitWritten = media::Completion<core::Status>::wait(written);
    const core::Status status = co_await waitWritten;
    if (!self)
        co_return goneStatus();
    if (!status)
        logger.warning(QStringLiteral("[STOP] Duration not written: ") + status.error().toString());
    co_return core::Status();
}

QCoro::Task<StopResult> StopPipeline::discardShortRecording(Run run) {
    const QString messageId = run.messageId;
    const QString audio = QString::number(run.audioSeconds, 'f', 1);
    if (run.noAudio)
        logger.warning(QStringLiteral("No audio was recorded, discarding the recording"));
    else
        logger.debug(QStringLiteral("Recording too short (") + audio +
                     QStringLiteral(" s of audio < %1 seconds), discarding audio data")
                         .arg(kMinimumRecordingSeconds));
    if (!messageId.isEmpty() && m_rows.findMessage(messageId)) {
        m_rows.addLogged(
            [messageId](db::WriteTxn& txn) {
                if (!txn.removeByKey<db::RMeetingMessage>(db::PrimaryKey(messageId)))
                    logger.error(QStringLiteral("Error deleting short recording message: ") +
                                 messageId);
            },
            QStringLiteral("Error deleting short recording message: "));
        logger.debug(QStringLiteral("Deleted RMeetingMessage with id: ") + messageId +
                     QStringLiteral(" due to short recording"));
    }
    const QString part = m_capture.partPath();
    const QString leftover = !part.isEmpty() && QFileInfo::exists(part) ? part : run.pcmPath;
    if (!leftover.isEmpty() && QFileInfo::exists(leftover)) {
        if (QFile::remove(leftover))
            logger.debug(QStringLiteral("Deleted PCM file for short recording: ") + leftover);
        else
            logger.error(QStringLiteral("Error deleting PCM file: ") + leftover);
    }
    // A long recording without audio has cut empty segments too; nothing of it is worth keeping.
    if (run.noAudio && media::AudioPaths::isValidId(messageId)) {
        if (const auto dir = m_files.getAudioDir(run.meetingId)) {
            QDir folder(dir.value());
            const QStringList empty = folder.entryList({messageId + QStringLiteral("_seg*.pcm"),
                                                        messageId + QStringLiteral(".pcm"),
                                                        messageId + QStringLiteral(".pcm.part")},
                                                       QDir::Files);
            for (const QString& name : empty) {
                if (!folder.remove(name))
                    logger.error(QStringLiteral("Error deleting PCM file: ") +
                                 folder.filePath(name));
            }
        }
    }
    m_hooks.resetToIdle();
    auto finishing = finish(
        {std::nullopt, failure(core::errc::kRecordingTooShort,
                               run.noAudio ? QStringLiteral("no audio was recorded")
                                           : QStringLiteral("%1 s of audio is below the shortest "
                                                            "recording kept")
                                                 .arg(audio))});
    co_return co_await finishing;
}

QCoro::Task<StopResult> StopPipeline::convertAndHandOver(Run run) {
    QPointer<StopPipeline> self(this);
    // The screens see an idle service while the file is converted and handed over.
    const QString unrenamedPart = m_capture.partPath();
    m_hooks.resetToIdle();
    StopResult result;
    if (!run.options.shouldUpload) {
        // A cancelled recording is not converted: an Ogg file nothing will send would stay on
        // the disk with no row to account for it.
        auto discarding = discardCancelledRecording(run.meetingId, run.messageId,
                                                    QStringList{run.pcmPath, unrenamedPart});
        co_await discarding;
        if (!self)
            co_return gone();
        result.status = failure(core::errc::kCancelled, QStringLiteral("no upload wanted"));
    } else if (!run.hasPcm || run.messageId.isEmpty()) {
        logger.warning(QStringLiteral("Cannot convert: hasPcmFile=") + flag(run.hasPcm));
        result.status = failure(core::errc::kConversionFailed, QStringLiteral("no PCM file"));
    } else {
        auto converting = m_handOff.convertPcmWithMessageId(run.meetingId, run.messageId);
        const core::Result<QString> converted = co_await converting;
        if (converted)
            result.filePath = converted.value();
        // A conversion that outlasts the quit ends after the service has gone.
        if (!self)
            co_return StopResult{result.filePath, goneStatus()};
        auto afterConverting = laterTurn(this);
        if (!co_await afterConverting)
            co_return StopResult{result.filePath, goneStatus()};
        if (!result.filePath)
            result.status = failure(core::errc::kConversionFailed,
                                    QStringLiteral("the PCM file was not converted: ") +
                                        converted.error().message);
    }
    m_capture.clearQueue();

    if (result.filePath && !result.filePath->isEmpty()) {
        auto handing = handOver(run, *result.filePath);
        result.status = co_await handing;
        if (!self)
            co_return result;
    }
    auto finishing = finish(result);
    co_return co_await finishing;
}

QCoro::Task<core::Status> StopPipeline::handOver(Run run, QString ogg) {
    QPointer<StopPipeline> self(this);
    logOggSize(ogg, run.seconds);
    core::Status status;
    if (run.alreadyProcessed) {
        logger.info(QStringLiteral("[STOP] Processed transcript exists; not uploading ") +
                    run.messageId);
    } else {
        auto handing = m_handOff.attemptAutoUpload(ogg, run.meetingId, run.messageId);
        status = co_await handing;
        if (!self)
            co_return status;
    }
    m_background.start(m_partials.cleanupTempSegments(run.meetingId, run.messageId));
    co_return status;
}

QCoro::Task<StopResult> StopPipeline::finish(StopResult result) {
    auto later = laterTurn(this);
    if (!co_await later)
        co_return result;
    finishStop();
    m_hooks.finished(result);
    co_return result;
}

void StopPipeline::finishStop() {
    m_capture.stopDrain();
    m_capture.stopCapture();
    m_state.isStopping = false;
}

QCoro::Task<void> StopPipeline::discardCancelledRecording(QString meetingId, QString messageId,
                                                          QStringList files) {
    QPointer<StopPipeline> self(this);
    logger.info(QStringLiteral("[STOP] Recording cancelled: no upload for ") + messageId);
    if (messageId.isEmpty())
        co_return;
    if (!m_rows.findMessage(messageId)) {
        logger.debug(QStringLiteral("[STOP] No RMeetingMessage found with id: ") + messageId +
                     QStringLiteral(" to delete"));
    } else {
        auto deleted = m_rows.add([messageId](db::WriteTxn& txn) {
            txn.removeByKey<db::RMeetingMessage>(db::PrimaryKey(messageId));
        });
        auto waitDeleted = media::Completion<core::Status>::wait(deleted);
        const core::Status status = co_await waitDeleted;
        if (!self)
            co_return;
        if (!status) {
            // The row still names the PCM file: it stays for the storage screen and recovery.
            logger.error(QStringLiteral("[STOP] Error deleting cancelled recording message: ") +
                         status.error().toString());
            co_return;
        }
        logger.info(QStringLiteral("[STOP] Deleted RMeetingMessage with id: ") + messageId +
                    QStringLiteral(" (recording cancelled)"));
    }
    // Only once no row names it is the audio of no more use: the merged file, and what a
    // failed merge or rename left behind.
    const QStringList leftovers = m_capture.segmentPaths() + files;
    for (const QString& path : std::as_const(leftovers)) {
        if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
            logger.error(QStringLiteral("[STOP] Cannot delete a cancelled recording's file: ") +
                         path);
    }
    m_background.start(m_partials.cleanupTempSegments(meetingId, messageId));
}

// ---- finalisation of the PCM file

QCoro::Task<void> StopPipeline::finalizePcmFile() {
    m_capture.stopDrain();
    m_capture.clearQueue();
    const qint64 partBytes = m_capture.partBytes();
    const int elapsed = m_state.elapsedSeconds();
    if (m_capture.segmentPaths().isEmpty() && partBytes < 64000 && elapsed > 1)
        logger.error(QStringLiteral("[Critical] PCM file too small: ") +
                     QString::number(partBytes) + QStringLiteral(" bytes for ") +
                     QString::number(elapsed) +
                     QStringLiteral("s recording (expected at least 64000 bytes)"));
    const QString messageId = m_state.currentMessageId().value_or(QString());
    if (m_capture.segmentPaths().isEmpty() || messageId.isEmpty()) {
        auto finalizing = finalizeWholePart(messageId);
        co_await finalizing;
        co_return;
    }
    auto finalizing = finalizeSegments(messageId);
    co_await finalizing;
}

QCoro::Task<void> StopPipeline::finalizeWholePart(QString messageId) {
    QPointer<StopPipeline> self(this);
    // The part holds the whole recording: it becomes the PCM file by its name alone.
    if (const auto finished = m_capture.renamePartToPcm(); finished && !messageId.isEmpty()) {
        // The part it listed is gone: the recording is the PCM file now.
        auto recording = recordFinishedPcm(messageId, *finished, {});
        if (const core::Status recorded = co_await recording; !recorded)
            co_return;
    }
    clearCheckpointState();
}

QCoro::Task<core::Status> StopPipeline::recordFinishedPcm(QString messageId, QString path,
                                                          QStringList segments) {
    QPointer<StopPipeline> self(this);
    auto recording = updateMessagePcmPath(messageId, path);
    co_await recording;
    if (!self)
        co_return goneStatus();
    if (!segments.isEmpty()) {
        auto deleting = m_files.deletePcmSegments(segments);
        co_await deleting;
        if (!self)
            co_return goneStatus();
    }
    auto cleared = clearPcmTempPath(messageId);
    co_await cleared;
    co_return self ? core::Status() : goneStatus();
}

QCoro::Task<void> StopPipeline::finalizeSegments(QString messageId) {
    QPointer<StopPipeline> self(this);
    logger.info(QStringLiteral("[Finalize] Merging ") +
                QString::number(m_capture.segmentPaths().size()) + QStringLiteral(" segments..."));
    m_capture.cutFinalSegment();
    if (!m_state.currentMeetingId())
        co_return;
    const auto dir = m_files.getAudioDir(*m_state.currentMeetingId());
    if (!dir)
        co_return;
    const QString output = dir.value() + QLatin1Char('/') + messageId + QStringLiteral(".pcm");
    auto merging = finalizeMergeSortedSegments(output);
    const core::Result<QString> merged = co_await merging;
    if (!self)
        co_return;

    if (merged && isNonEmptyFile(*merged)) {
        logger.info(QStringLiteral("[Finalize] ✅ PCM merge succeeded: ") + *merged +
                    QStringLiteral(" (") + megabytes(QFileInfo(*merged).size()) +
                    QStringLiteral("MB, ") + QString::number(m_capture.segmentPaths().size()) +
                    QStringLiteral(" segments)"));
        auto recording = recordFinishedPcm(messageId, *merged, m_capture.segmentPaths());
        if (const core::Status recorded = co_await recording; !recorded)
            co_return;
        clearCheckpointState();
    } else if (merged) {
        // Nothing was recorded: no file to convert, and nothing for recovery to find.
        logger.error(QStringLiteral("[Finalize] ❌ Merged PCM file is EMPTY (0 bytes): ") + *merged);
        QFile::remove(*merged);
        clearCheckpointState();
    } else {
        logger.error(QStringLiteral("[Finalize] ❌ Merge failed: the segments stay for recovery"));
        logger.warning(QStringLiteral("[Finalize] Segments kept: ") +
                       QString::number(m_capture.segmentPaths().size()));
        m_capture.keepSegmentsForRecovery();
    }
}

QCoro::Task<core::Result<QString>> StopPipeline::finalizeMergeSortedSegments(QString output) {
    QStringList input = m_capture.segmentPaths();
    logger.info(QStringLiteral("[MERGE-SORT] Using original segment paths (") +
                QString::number(input.size()) + QStringLiteral(" segments) - guaranteed complete"));
    if (input.isEmpty()) {
        logger.warning(QStringLiteral("[MERGE-SORT] No segment paths; using L0"));
        input = m_capture.mergeLevel0();
    }
    const qsizetype before = input.size();
    input.removeDuplicates();
    if (input.size() != before)
        logger.warning(QStringLiteral("[MERGE-SORT] ⚠️ Removed ") +
                       QString::number(before - input.size()) +
                       QStringLiteral(" duplicate segments"));
    if (input.isEmpty()) {
        logger.warning(QStringLiteral("[MERGE-SORT] Nothing to merge"));
        co_return core::Error::make(core::errc::kNoSegmentsToRecover);
    }
    std::stable_sort(input.begin(), input.end(), [](const QString& a, const QString& b) {
        return segmentOrder(a) < segmentOrder(b);
    });
    logger.info(QStringLiteral("[MERGE-SORT] Merging ") + QString::number(input.size()) +
                QStringLiteral(" segments in final pass"));
    auto merging = m_files.mergePcmSegments(output, input);
    co_return co_await merging;
}

void StopPipeline::clearCheckpointState() {
    m_capture.clearCheckpointState();
    if (const int dropped = m_partials.clearPending(); dropped > 0)
        logger.info(QStringLiteral("[CHECKPOINT] Clearing ") + QString::number(dropped) +
                    QStringLiteral(" pending transcript jobs"));
    logger.info(QStringLiteral("[CHECKPOINT] State cleared"));
}

QCoro::Task<void> StopPipeline::clearPcmTempPath(QString messageId) {
    auto cleared = m_rows.add([messageId](db::WriteTxn& txn) {
        txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId),
                                        [](db::RMeetingMessage& row) { row.pcmTempPath.clear(); });
    });
    auto waitCleared = media::Completion<core::Status>::wait(cleared);
    const core::Status status = co_await waitCleared;
    if (!status)
        logger.warning(QStringLiteral("[Finalize] Segment list not cleared: ") +
                       status.error().toString());
}

QCoro::Task<void> StopPipeline::updateMessagePcmPath(QString messageId, QString path) {
    auto written = m_rows.add([messageId, path](db::WriteTxn& txn) {
        const bool found = txn.modify<db::RMeetingMessage>(
            db::PrimaryKey(messageId), [&path](db::RMeetingMessage& row) { row.pcmPath = path; });
        if (found)
            logger.debug(QStringLiteral("Updated message PCM path: ") + path);
        else
            logger.warning(QStringLiteral("Message not found in Realm: ") + messageId);
    });
    auto waitWritten = media::Completion<core::Status>::wait(written);
    const core::Status status = co_await waitWritten;
    if (!status)
        logger.error(QStringLiteral("Failed to update message PCM path: ") +
                     status.error().toString());
}

} // namespace mavunt::recording
