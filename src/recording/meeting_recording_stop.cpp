// The end of a recording: the stop and its finalisation (one PCM file from the segments), the
// too-short rule, the Ogg conversion, the hand-off to the upload road, the stop-and-wait that
// screens use, and the host calls (audio session, microphone permission) that go with them.
#include "recording/meeting_recording_service.h"

#include "core/logger.h"
#include "core/sentry_utils.h"
#include "db/realm_setup.h"
#include "db/schema/meeting_objects.h"
#include "media/audio_paths.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <QtGlobal>
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
#include <QCoreApplication>
#include <QPermissions>
#endif

#include <algorithm>
#include <cmath>

namespace mavunt::recording {

using core::logger;
using std::chrono::milliseconds;

namespace {

// Shorter recordings are discarded.
constexpr int kMinimumSeconds = 5;
// Below this many bytes an Ogg file is taken to be broken.
constexpr qint64 kMinimumOggBytes = 100;
// How long a host's native recording service gets to finish before the stop runs here.
constexpr milliseconds kNativeStopWatchdog{8000};
// How often stopRecordingAndWait looks on disk and in the row for a finished file.
constexpr milliseconds kPollInterval{800};

QString flag(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Divides by 1024 twice and keeps two decimals, so 1572864 bytes prints as "1.50". Used for log
// text only.
QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / 1024.0 / 1024.0, 'f', 2);
}

QString pathOrNull(const std::optional<QString>& path) {
    return path ? *path : QStringLiteral("null");
}

// An empty id, a database that is not open and a row that does not exist all come back as nullopt,
// so callers cannot tell these cases apart and treat them all as "no row".
std::optional<db::RMeetingMessage> findRow(const QString& messageId) {
    if (messageId.isEmpty() || !db::realm() || !db::realm()->isOpen())
        return std::nullopt;
    return db::realm()->find<db::RMeetingMessage>(db::PrimaryKey(messageId));
}

// A directory or a missing path counts as no file, and so does a file of 0 bytes.
bool isNonEmptyFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.size() > 0;
}

// The number N of "<id>_seg<N>.pcm"; 0 for any other name.
int segmentOrder(const QString& path) {
    // Matched against the file name alone, and anchored at its end: "abc_seg12.pcm" gives 12,
    // while "abc.pcm" or "abc_seg12.pcm.part" does not match.
    static const QRegularExpression pattern(QStringLiteral("_seg(\\d+)\\.pcm$"));
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const auto match = pattern.match(name);
    if (!match.hasMatch()) {
        logger.warning(QStringLiteral("[MERGE-SORT] Could not extract order from: ") + path);
        return 0;
    }
    return match.captured(1).toInt();
}

// Resumes the awaiting coroutine on a later turn of the event loop. A stop that ends right
// after a child task resumed it would otherwise destroy that child while the child is still
// finishing.
media::Completion<bool>::Awaiter laterTurn(QObject* context) {
    auto done = std::make_shared<media::Completion<bool>>();
    // The queued connection is what makes the wait real. A direct call would set the completion at
    // once, and the coroutine would go on within the same turn. The lambda holds its own
    // reference, so the completion lives until it has been set.
    QMetaObject::invokeMethod(
        context, [done] { done->set(true); }, Qt::QueuedConnection);
    return media::Completion<bool>::wait(done);
}

} // namespace

// ---- stop

qint64 MeetingRecordingService::recordedBytes() const {
    // Adds the part still being written to the segments already cut, so the sum covers the whole
    // recording up to now. Audio still waiting in the queue is not counted, and a segment file
    // that no longer exists adds 0.
    qint64 bytes = m_writer.partBytes();
    for (const QString& segment : m_segmentPaths)
        bytes += QFileInfo(segment).size();
    return bytes;
}

// Works out where a freshly cut segment starts and queues it for partial transcription. Segments
// must be reported in order, beginning with index 0, because the start time is a running sum of
// the sizes reported before.
void MeetingRecordingService::onSegmentCut(const QString& meetingId, const QString& messageId,
                                           int index, const QString& path) {
    // A segment's place in the recording is the audio before it: checkpoints go on during a
    // pause, so counting segments would put later ones too far on.
    if (index == 0)
        m_bytesBeforeSegment = 0;
    // Multiplies before dividing, since integer division first would cut the position down to
    // whole seconds. If the earlier segments hold 2.5 seconds of audio, this one starts at 2500
    // ms.
    const qint64 startTimeMs = m_bytesBeforeSegment * 1000 / kBytesPerSecond;
    // Added after the start time is taken, so a segment starts where the one before it ended. The
    // size is counted even while partial transcription is off, which keeps later positions right
    // if it is switched on midway.
    m_bytesBeforeSegment += QFileInfo(path).size();
    if (m_partials->isEnabled())
        m_partials->queue({meetingId, messageId, index, path, startTimeMs});
}

// Takes the stop through all its stages: accept or refuse, shut the input, write out the queue,
// finalise the PCM file, then either discard a short recording or convert it and hand it over. The
// result is the Ogg path, also when no upload was wanted, or nullopt when there is none. A refused
// stop returns nullopt without emitting finalized, so nobody should wait for that signal after a
// refusal.
QCoro::Task<std::optional<QString>> MeetingRecordingService::stopRecording(StopOptions options) {
    // This pointer turns null when the service is destroyed during a co_await, which is how a
    // resumed stop learns that its members are gone.
    QPointer<MeetingRecordingService> self(this);
    logger.info(QStringLiteral("[STOP] entry initiatedByNative=") +
                flag(options.initiatedByNative) + QStringLiteral(" auth=") +
                (options.authoritativeElapsed ? QString::number(*options.authoritativeElapsed)
                                              : QStringLiteral("null")) +
                QStringLiteral(" shouldUpload=") + flag(options.shouldUpload));
    if (!currentMeetingId())
        co_return std::nullopt;
    // A stop marked as native skips this test and the cloud query below. That is why
    // forceLocalFinalize, which sets the mark, looks at m_isStopping itself before it calls here.
    if (!options.initiatedByNative && (m_isStopping || !isRecording())) {
        logger.warning(QStringLiteral("[STOP] Refused: ") +
                       (m_isStopping ? QStringLiteral("a stop is already running")
                                     : QStringLiteral("the recording is not running")));
        co_return std::nullopt;
    }

    // When the cloud already holds a processed transcript (the meeting was deleted while it
    // recorded, say) the file is not sent again; the microphone still stops and the audio is
    // still kept.
    bool alreadyProcessed = false;
    if (!options.initiatedByNative) {
        auto asking = ensureUploadedByMessageId(currentMessageId().value_or(QString()));
        alreadyProcessed = co_await asking;
        if (!self || !currentMeetingId())
            co_return std::nullopt;
        // The flag is tested again because it is set only after the query: two stops can both pass
        // the first test and wait for the cloud at the same time. The first to come back goes on
        // and the second is refused here.
        if (m_isStopping) {
            logger.warning(QStringLiteral("[STOP] Refused: a stop is already running"));
            co_return std::nullopt;
        }
        if (alreadyProcessed)
            logger.info(QStringLiteral("[STOP] Recording already uploaded by messageId=") +
                        currentMessageId().value_or(QString()) +
                        QStringLiteral(" → stopping without upload"));
    }

    // From this point other callers are refused until finishStop clears the flag. There is no
    // co_await between the last test and this line, so no second stop can slip in on this thread.
    m_isStopping = true;
    // Both ids are copied now because conversion, row changes and upload run after resetToIdle and
    // must still refer to this recording.
    const QString meetingId = *currentMeetingId();
    const QString messageId = currentMessageId().value_or(QString());

    // The effective length is fixed before the last audio is written.
    const int pcmBased = int(std::lround(double(recordedBytes()) / double(kBytesPerSecond)));
    const int timer = elapsedSeconds();
    // The longest of the three lengths decides whether the recording is too short, so one lagging
    // source cannot cause a discard. With no host length, 4.6 seconds of audio on disk and a timer
    // at 4, pcmBased rounds to 5, effective is 5 and the recording is kept.
    const int effective = std::max({options.authoritativeElapsed.value_or(0), pcmBased, timer});
    logger.debug(QStringLiteral("[STOP] auth=%1 timer=%2 pcmBased=%3 effective=%4")
                     .arg(options.authoritativeElapsed.value_or(-1))
                     .arg(timer)
                     .arg(pcmBased)
                     .arg(effective));
    logger.debug(QStringLiteral("[STOP] queue before finalize: ") +
                 QString::number(m_queue.chunkCount()));

    // The order matters here: the input is shut first, so nothing new is queued, then the drain
    // timer is dropped, and only then does writeAllQueued put the remaining audio in the file. It
    // has to happen before finalizePcmFile, which clears the queue.
    m_elapsedTimer.reset();
    m_isCollectingBuffers = false;
    stopCapture();
    m_drainTimer.reset();
    m_syncTimer.reset();
    writeAllQueued();
    if (!m_queue.isEmpty())
        logger.error(QStringLiteral("[STOP] ") + QString::number(m_queue.bytes()) +
                     QStringLiteral(" bytes could not be written"));
    // Live transcription ends with the audio, before the file work: its last results belong to
    // this recording, and the stream must not stay open through the conversion and the upload.
    m_checkpointTimer.reset();
    auto endingLive = stopRealTimeTranscription();
    co_await endingLive;
    if (!self)
        co_return std::nullopt;
    // Only a recording that has already been cut into segments needs this. Without segments the
    // part holds everything, and finalizePcmFile turns it into the PCM file by a rename.
    if (!m_segmentPaths.isEmpty()) {
        logger.info(QStringLiteral("[STOP] Saving the last checkpoint"));
        saveCheckpoint();
    }

    // Must run before resetToIdle, because finalizePcmFile reads the current meeting and message
    // ids and the segment list from the service.
    auto finalizing = finalizePcmFile();
    co_await finalizing;
    auto afterFinalizing = laterTurn(this);
    co_await afterFinalizing;
    if (!self)
        co_return std::nullopt;

    // finalizePcmFile returns no result, so its success is judged from the disk. The path is built
    // again from the ids and must match the name that the merge writes to.
    QString pcmPath;
    if (!messageId.isEmpty()) {
        if (const auto dir = m_files.getAudioDir(meetingId))
            pcmPath = dir.value() + QLatin1Char('/') + messageId + QStringLiteral(".pcm");
    }
    // An empty file holds no recording: it counts as missing.
    const bool hasPcm = !pcmPath.isEmpty() && isNonEmptyFile(pcmPath);
    logger.debug(QStringLiteral("[STOP] hasPcmFile=") + flag(hasPcm) + QStringLiteral(" path=") +
                 pcmPath);
    // The host's length when it gave one, else the timer's.
    const int seconds = options.authoritativeElapsed.value_or(elapsedSeconds());
    // The stored length and the length used for the discard rule can differ: with a host length of
    // 3 and 7 seconds of audio on disk, the row gets 3 while effective is 7, so the recording is
    // kept. The write is awaited so that the row read later for the upload already carries its
    // duration.
    if (hasPcm && findRow(messageId)) {
        auto written = m_rows.add([messageId, seconds](db::WriteTxn& txn) {
            txn.modify<db::RMeetingMessage>(
                db::PrimaryKey(messageId),
                [seconds](db::RMeetingMessage& row) { row.durationSeconds = seconds; });
        });
        auto waitWritten = media::Completion<core::Status>::wait(written);
        const core::Status status = co_await waitWritten;
        if (!self)
            co_return std::nullopt;
        if (!status)
            logger.warning(QStringLiteral("[STOP] Duration not written: ") +
                           status.error().toString());
    } else {
        logger.warning(QStringLiteral("[STOP] No row or no PCM file for the duration of ") +
                       messageId);
    }
    logger.debug(QStringLiteral("Recording duration: ") + QString::number(seconds) +
                 QStringLiteral(" seconds, effective ") + QString::number(effective) +
                 QStringLiteral(", minimum required: 5 seconds"));

    // The limit itself is long enough: 5 seconds is kept, 4 is discarded. This branch removes the
    // row and the audio file, and still emits finalized, with nullopt, so that a waiting caller is
    // released.
    if (effective < kMinimumSeconds) {
        logger.debug(QStringLiteral("Recording too short (") + QString::number(effective) +
                     QStringLiteral(" < 5 seconds), discarding audio data"));
        if (!messageId.isEmpty() && findRow(messageId)) {
            m_rows.add([messageId](db::WriteTxn& txn) {
                if (!txn.removeByKey<db::RMeetingMessage>(db::PrimaryKey(messageId)))
                    logger.error(QStringLiteral("Error deleting short recording message: ") +
                                 messageId);
            });
            logger.debug(QStringLiteral("Deleted RMeetingMessage with id: ") + messageId +
                         QStringLiteral(" due to short recording"));
        }
        // finalizePcmFile clears m_partPath once the part has been renamed or cut. If the path is
        // still set and the file exists, the audio is still in the part, and that is the file to
        // delete; otherwise it is the finished PCM file.
        const QString leftover =
            !m_partPath.isEmpty() && QFileInfo::exists(m_partPath) ? m_partPath : pcmPath;
        if (!leftover.isEmpty() && QFileInfo::exists(leftover)) {
            if (QFile::remove(leftover))
                logger.debug(QStringLiteral("Deleted PCM file for short recording: ") + leftover);
            else
                logger.error(QStringLiteral("Error deleting PCM file: ") + leftover);
        }
        resetToIdle();
        auto later = laterTurn(this);
        co_await later;
        if (!self)
            co_return std::nullopt;
        // The stop is closed before the signal goes out, so a listener that reacts to finalized by
        // asking for another stop is not refused because of this one. The normal end of the method
        // keeps the same order.
        finishStop();
        emit finalized(std::nullopt);
        co_return std::nullopt;
    }

    // The screens see an idle service while the file is converted and handed over.
    resetToIdle();
    std::optional<QString> result;
    // No usable PCM file is left, for instance after a failed merge. The result stays nullopt, the
    // upload block is passed over, and finalized is still emitted at the end.
    if (!hasPcm || messageId.isEmpty()) {
        logger.warning(QStringLiteral("Cannot convert: hasPcmFile=") + flag(hasPcm));
    } else {
        auto converting = convertPcmWithMessageId(meetingId, messageId);
        result = co_await converting;
        auto afterConverting = laterTurn(this);
        co_await afterConverting;
        if (!self)
            co_return result;
    }
    m_queue.clear();

    if (result && !result->isEmpty()) {
        const QFileInfo ogg(*result);
        if (!ogg.exists()) {
            logger.error(QStringLiteral("[UPLOAD] File does not exist: ") + *result);
        } else {
            // A lower bound that grows with the length: 10 seconds gives 10 * 32768 * 0.5 = 163840
            // bytes, shown as 0.16MB. The comparison only chooses which message is logged; the
            // file takes the same road either way.
            const qint64 minimum = qint64(seconds * 32768 * 0.5);
            if (ogg.size() < minimum)
                logger.error(
                    QStringLiteral("[UPLOAD VALIDATION] ⚠️ File size too small! Expected "
                                   "at least ") +
                    megabytes(minimum) + QStringLiteral("MB for ") + QString::number(seconds) +
                    QStringLiteral("s recording, got ") + megabytes(ogg.size()) +
                    QStringLiteral("MB"));
            else
                logger.info(QStringLiteral("[UPLOAD] ✅ File validation passed: ") + *result +
                            QStringLiteral(" (") + megabytes(ogg.size()) +
                            QStringLiteral("MB for ") + QString::number(seconds) +
                            QStringLiteral("s)"));
        }
        // A cancelled recording loses its row but not its Ogg file: nothing here deletes the file,
        // and its path is still returned and emitted.
        if (!options.shouldUpload) {
            logger.info(QStringLiteral("[STOP] Recording cancelled: no upload for ") + messageId);
            if (!findRow(messageId)) {
                logger.debug(QStringLiteral("[STOP] No RMeetingMessage found with id: ") +
                             messageId + QStringLiteral(" to delete"));
            } else {
                // Awaited, unlike the delete of a short recording above, because the outcome is
                // logged and the row should be gone before finalized tells the listeners.
                auto deleted = m_rows.add([messageId](db::WriteTxn& txn) {
                    txn.removeByKey<db::RMeetingMessage>(db::PrimaryKey(messageId));
                });
                auto waitDeleted = media::Completion<core::Status>::wait(deleted);
                const core::Status status = co_await waitDeleted;
                if (!self)
                    co_return result;
                if (status)
                    logger.info(QStringLiteral("[STOP] Deleted RMeetingMessage with id: ") +
                                messageId + QStringLiteral(" (recording cancelled)"));
                else
                    logger.error(
                        QStringLiteral("[STOP] Error deleting cancelled recording message: ") +
                        status.error().toString());
            }
        } else if (alreadyProcessed) {
            logger.info(QStringLiteral("[STOP] Processed transcript exists; not uploading ") +
                        messageId);
        } else {
            // The stop waits for the upload attempt, so m_isStopping stays set and finalized is
            // held back until the attempt ends. A failed upload does not change the result, which
            // remains the Ogg path.
            auto handing = attemptAutoUpload(*result, meetingId, messageId);
            co_await handing;
            if (!self)
                co_return result;
        }
        // Reached after a cancel, a skipped upload and an upload attempt alike, but only when a
        // conversion gave a path. It runs in the background, so finalized does not wait for it.
        m_background.start(m_partials->cleanupTempSegments(meetingId, messageId));
    }

    auto later = laterTurn(this);
    co_await later;
    if (!self)
        co_return result;
    finishStop();
    emit finalized(result);
    co_return result;
}

// The common end of a stop, for short and normal recordings. Dropping the watchdog keeps it from
// starting a second finalisation after this one is done, and clearing the flag last lets the next
// stop in.
void MeetingRecordingService::finishStop() {
    m_drainTimer.reset();
    m_stopWatchdogTimer.reset();
    stopCapture();
    m_isStopping = false;
}

// ---- finalisation of the PCM file

QCoro::Task<void> MeetingRecordingService::finalizePcmFile() {
    QPointer<MeetingRecordingService> self(this);
    m_drainTimer.reset();
    m_queue.clear();
    // This only logs. A small part is finalised like any other, and the too-short rule in
    // stopRecording decides what becomes of it.
    if (m_segmentPaths.isEmpty() && m_writer.partBytes() < 64000 && elapsedSeconds() > 1)
        logger.error(QStringLiteral("[Critical] PCM file too small: ") +
                     QString::number(m_writer.partBytes()) + QStringLiteral(" bytes for ") +
                     QString::number(elapsedSeconds()) +
                     QStringLiteral("s recording (expected at least 64000 bytes)"));
    const QString messageId = currentMessageId().value_or(QString());

    if (m_segmentPaths.isEmpty() || messageId.isEmpty()) {
        // The part holds the whole recording: it becomes the PCM file by its name alone.
        if (!m_partPath.isEmpty()) {
            // The writer lets go of the file before it is renamed, since Windows can refuse to
            // rename a file that is open.
            if (auto closed = m_writer.close(); !closed)
                logger.error(QStringLiteral("[PCM Finalize] ") + closed.error().toString());
            // Cuts five characters off the end without looking at them, so m_partPath must end in
            // ".part": "x.pcm.part" becomes "x.pcm".
            const QString finished = m_partPath.left(m_partPath.size() - int(qstrlen(".part")));
            if (QFileInfo::exists(m_partPath)) {
                // QFile::rename does not overwrite, so a file left under the final name would make
                // the rename fail.
                QFile::remove(finished);
                if (QFile::rename(m_partPath, finished)) {
                    logger.info(QStringLiteral("[PCM Finalize] Renamed ") + m_partPath +
                                QStringLiteral(" → ") + finished);
                    // An empty path says that no part is left. When the rename fails the path
                    // stays set, and stopRecording uses it to find the leftover of a short
                    // recording.
                    m_partPath.clear();
                    if (!messageId.isEmpty()) {
                        // The PCM path is written before the temporary list is cleared. If the
                        // work breaks off between the two writes, the row already points to the
                        // finished file.
                        auto recording = updateMessagePcmPath(messageId, finished);
                        co_await recording;
                        if (!self)
                            co_return;
                        // The part it listed is gone: the recording is the PCM file now.
                        auto cleared = clearPcmTempPath(messageId);
                        co_await cleared;
                        if (!self)
                            co_return;
                    }
                } else {
                    logger.error(QStringLiteral("Failed to finalize PCM file: cannot rename ") +
                                 m_partPath);
                }
            }
        }
        clearCheckpointState();
        co_return;
    }

    logger.info(QStringLiteral("[Finalize] Merging ") + QString::number(m_segmentPaths.size()) +
                QStringLiteral(" segments..."));
    // The audio since the last checkpoint is still in the open part. It is cut as one more
    // segment, numbered m_segmentIndex, so that the merge below includes it.
    if (m_writer.isOpen()) {
        if (const auto last = m_writer.cutSegment(m_segmentIndex); last) {
            m_segmentPaths.append(last.value());
            // Level 0 is the list that finalizeMergeSortedSegments falls back on when
            // m_segmentPaths is empty, so the last segment is entered there as well, but not
            // twice.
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
            // The part has become a segment, so there is no longer a part file to rename or
            // delete.
            m_partPath.clear();
        } else {
            logger.error(QStringLiteral("[Finalize] Cannot cut the final segment: ") +
                         last.error().toString());
        }
    }
    if (auto closed = m_writer.close(); !closed)
        logger.error(QStringLiteral("[Finalize] ") + closed.error().toString());
    if (!currentMeetingId())
        co_return;
    const auto dir = m_files.getAudioDir(*currentMeetingId());
    if (!dir)
        co_return;
    // stopRecording and convertPcmWithMessageId build this same name from the ids on their own. A
    // change to the naming has to be made in all three places.
    const QString output = dir.value() + QLatin1Char('/') + messageId + QStringLiteral(".pcm");
    auto merging = finalizeMergeSortedSegments(output);
    const std::optional<QString> merged = co_await merging;
    if (!self)
        co_return;

    // The steps run in a fixed order: the row is given the merged file, then the segments are
    // deleted, then the row's segment list is cleared. If it breaks off after the first step, the
    // row already leads to the merged audio and only leftovers remain.
    if (merged && isNonEmptyFile(*merged)) {
        logger.info(QStringLiteral("[Finalize] ✅ PCM merge succeeded: ") + *merged +
                    QStringLiteral(" (") + megabytes(QFileInfo(*merged).size()) +
                    QStringLiteral("MB, ") + QString::number(m_segmentPaths.size()) +
                    QStringLiteral(" segments)"));
        auto recording = updateMessagePcmPath(messageId, *merged);
        co_await recording;
        if (!self)
            co_return;
        auto deleting = m_files.deletePcmSegments(m_segmentPaths);
        co_await deleting;
        if (!self)
            co_return;
        auto cleared = clearPcmTempPath(messageId);
        co_await cleared;
        if (!self)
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
                       QString::number(m_segmentPaths.size()));
        // Deliberately less than clearCheckpointState: only the timer and the index are reset.
        // m_segmentPaths and the list in the row are left as they are, since they say which files
        // hold the audio.
        m_checkpointTimer.reset();
        m_segmentIndex = 0;
    }
}

// Prepares the list for the merge: a copy of the segment paths, each path once, in the order of
// their numbers. The result is nullopt when there is nothing to merge, and otherwise whatever
// mergePcmSegments reports for the output path.
QCoro::Task<std::optional<QString>>
MeetingRecordingService::finalizeMergeSortedSegments(QString output) {
    // Works on a copy, because finalizePcmFile still needs the member list afterwards to count and
    // delete the segments.
    QStringList input = m_segmentPaths;
    logger.info(QStringLiteral("[MERGE-SORT] Using original segment paths (") +
                QString::number(input.size()) + QStringLiteral(" segments) - guaranteed complete"));
    if (input.isEmpty()) {
        logger.warning(QStringLiteral("[MERGE-SORT] No segment paths; using L0"));
        input = m_mergeLevels.value(0);
    }
    const qsizetype before = input.size();
    // A path listed twice would put the same stretch of audio into the recording twice. Whole
    // paths are compared, so equal file names in different directories both stay.
    input.removeDuplicates();
    if (input.size() != before)
        logger.warning(QStringLiteral("[MERGE-SORT] ⚠️ Removed ") +
                       QString::number(before - input.size()) +
                       QStringLiteral(" duplicate segments"));
    if (input.isEmpty()) {
        logger.warning(QStringLiteral("[MERGE-SORT] Nothing to merge"));
        co_return std::nullopt;
    }
    // Sorted by number and not by text, since text order would put "_seg10" before "_seg2". Names
    // without a number count as 0 and land beside segment 0, where the stable sort keeps them in
    // the order they were listed.
    std::stable_sort(input.begin(), input.end(), [](const QString& a, const QString& b) {
        return segmentOrder(a) < segmentOrder(b);
    });
    logger.info(QStringLiteral("[MERGE-SORT] Merging ") + QString::number(input.size()) +
                QStringLiteral(" segments in final pass"));
    auto merging = m_files.mergePcmSegments(output, input);
    co_return co_await merging;
}

// Ends the bookkeeping of one recording's segments without touching any file. With the index back
// at 0, the next recording's first segment is number 0, which is also what makes onSegmentCut
// restart its byte count. Transcript jobs still waiting for this recording are dropped, and their
// number is logged.
void MeetingRecordingService::clearCheckpointState() {
    m_checkpointTimer.reset();
    m_segmentIndex = 0;
    m_segmentPaths.clear();
    if (const int dropped = m_partials->clearPending(); dropped > 0)
        logger.info(QStringLiteral("[CHECKPOINT] Clearing ") + QString::number(dropped) +
                    QStringLiteral(" pending transcript jobs"));
    logger.info(QStringLiteral("[CHECKPOINT] State cleared"));
}

// Empties the segment list stored in the row and waits for the write. A failure is logged and not
// passed on, so the caller continues either way. No member is used after the co_await, so no guard
// pointer is needed here.
QCoro::Task<void> MeetingRecordingService::clearPcmTempPath(QString messageId) {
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

// Stores the finished PCM file's path in the row. Two things can go wrong and both are only
// logged: the row may not exist, which the transaction itself notices, or the whole write may
// fail, which shows in the status. The parameters are taken by value so that they live in the
// coroutine while it is suspended.
QCoro::Task<void> MeetingRecordingService::updateMessagePcmPath(QString messageId, QString path) {
    auto written = m_rows.add([messageId, path](db::WriteTxn& txn) {
        // The inner lambda may hold path by reference because modify has finished with it when it
        // returns found; the outer lambda owns the copy it refers to.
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

// ---- conversion and hand-off

QCoro::Task<std::optional<QString>>
MeetingRecordingService::convertPcmWithMessageId(QString meetingId, QString messageId) {
    // Returns the Ogg path only when the conversion succeeded and the file exists with at least
    // kMinimumOggBytes. On every failure this method leaves the PCM file where it is and returns
    // nullopt, so the conversion can be tried again. It works from the given ids and not from the
    // current ones, since it runs after the service has gone idle.
    QPointer<MeetingRecordingService> self(this);
    const auto dir = m_files.getAudioDir(meetingId);
    // The message id becomes part of a file name below, so it is checked before any path is built
    // from it.
    if (!dir || !media::AudioPaths::isValidId(messageId)) {
        logger.error(QStringLiteral("Error converting PCM to ogg: invalid ids"));
        co_return std::nullopt;
    }
    const QString base = dir.value() + QLatin1Char('/') + messageId;
    const QString ogg = base + QStringLiteral(".ogg");
    const QString pcm = base + QStringLiteral(".pcm");
    if (!QFileInfo::exists(pcm)) {
        logger.error(QStringLiteral("PCM file does not exist: ") + pcm);
        co_return std::nullopt;
    }
    const qint64 pcmBytes = QFileInfo(pcm).size();
    if (pcmBytes == 0) {
        logger.error(QStringLiteral("PCM file is empty, nothing to convert: ") + pcm);
        co_return std::nullopt;
    }

    // The converter is given the path without its extension; the .pcm and .ogg names above are
    // both made from this same base.
    auto converting = m_files.compressPcmToCompatibleFile(base);
    const auto run = co_await converting;
    auto afterRun = laterTurn(this);
    co_await afterRun;
    if (!self)
        co_return std::nullopt;
    // Two levels of failure are told apart. Here the conversion gave no session at all, only an
    // error, which is also reported to Sentry. Further down FFmpeg did run but did not succeed,
    // and its return code and output are logged.
    if (!run) {
        logger.error(QStringLiteral("Error converting PCM to ogg: ") + run.error().toString());
        core::sentryUtils.report(QStringLiteral("[FFMPEG]"), run.error().toString());
        // Leftover audio of the stopped recording must not reach the next one; the audio of a
        // recording that runs now (recovery converts other messages meanwhile) is kept.
        if (!currentMessageId.get().has_value())
            m_queue.clear();
        co_return std::nullopt;
    }
    if (!run->isSuccess()) {
        logger.error(
            QStringLiteral("FFmpeg conversion failed with return code: ") +
            (run->returnCode ? QString::number(*run->returnCode) : QStringLiteral("null")));
        for (const QString& line : run->log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            logger.debug(QStringLiteral("FFmpeg log: ") + line);
        if (!run->log.trimmed().isEmpty())
            logger.error(QStringLiteral("FFmpeg output: ") + run->log);
        logger.warning(QStringLiteral("Keeping PCM file for retry: ") + pcm);
        co_return std::nullopt;
    }
    // A successful return code is not taken as proof: the file itself must be there before its
    // size is judged.
    if (!QFileInfo::exists(ogg)) {
        logger.error(QStringLiteral("Ogg file missing after a successful conversion: ") + ogg);
        co_return std::nullopt;
    }
    const qint64 oggBytes = QFileInfo(ogg).size();
    // This log comes before the size test, so the Ogg file may still be empty here; the lower
    // limit of 1 avoids a division by zero. 1000000 bytes of PCM and 50000 bytes of Ogg are logged
    // as ratio=20.0:1.
    logger.debug(QStringLiteral("[FFMPEG] pcm=%1 ogg=%2 ratio=%3:1")
                     .arg(pcmBytes)
                     .arg(oggBytes)
                     .arg(QString::number(double(pcmBytes) / double(std::max<qint64>(1, oggBytes)),
                                          'f', 1)));
    if (oggBytes < kMinimumOggBytes) {
        logger.error(QStringLiteral("Error: Output file is too small (") +
                     QString::number(oggBytes) + QStringLiteral(" bytes), likely corrupted"));
        // The file is already rejected at this point. The probe runs only to get FFmpeg's
        // description of it into the log, and nullopt is returned whatever it says. The local
        // shared pointer keeps the runner alive during the wait, even if the service goes away.
        std::shared_ptr<media::FFmpegRunner> probe = m_deps.ffmpeg;
        if (!probe)
            probe = std::make_shared<media::ProcessFFmpegRunner>();
        auto probing = probe->execute({QStringLiteral("-i"), ogg, QStringLiteral("-hide_banner")});
        const media::FFmpegSession probed = co_await probing;
        for (const QString& line : probed.log.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            logger.debug(QStringLiteral("FFmpeg probe: ") + line);
        co_return std::nullopt;
    }
    // The path comes first and the id second, the reverse of updateMessagePcmPath. Both are
    // strings, so the compiler will not notice a swap.
    auto recording = updateMessageFilePath(ogg, messageId);
    const bool recorded = co_await recording;
    if (!self)
        co_return ogg;
    // Only once the row names the Ogg file is the PCM file no longer needed.
    if (recorded)
        m_background.start(m_files.deletePcmFile(messageId));
    // The path is returned even when the row could not be written, because the Ogg file exists and
    // the caller can still use it. In that case the PCM file is kept too.
    co_return ogg;
}

// Records the finished Ogg file in the row. The result is false when the file is not there or the
// transaction fails, and the caller then keeps the PCM file.
QCoro::Task<bool> MeetingRecordingService::updateMessageFilePath(QString path, QString messageId) {
    const QFileInfo info(path);
    if (!info.isFile()) {
        logger.error(QStringLiteral("Failed to update message file path: no file ") + path);
        co_return false;
    }
    const qint64 size = info.size();
    // Path and size are set in one transaction, so a reader of the row does not see the new path
    // with the old size. The size was read beforehand, which keeps file access out of the
    // transaction.
    auto written = m_rows.add([messageId, path, size](db::WriteTxn& txn) {
        const bool found = txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId),
                                                           [&](db::RMeetingMessage& row) {
                                                               row.filePath = path;
                                                               row.fileSize = size;
                                                           });
        if (found)
            logger.debug(QStringLiteral("Updated message file path: ") + path);
        else
            logger.warning(QStringLiteral("Message not found in Realm: ") + messageId);
    });
    auto waitWritten = media::Completion<core::Status>::wait(written);
    const core::Status status = co_await waitWritten;
    if (!status) {
        logger.error(QStringLiteral("Failed to update message file path: ") +
                     status.error().toString());
        co_return false;
    }
    co_return true;
}

// Hands a finished file to the upload function, unless the message is already known to be
// uploaded. It checks the ids remembered in memory first and the row second. Nothing is returned:
// a failed attempt leaves the id out of m_uploadedMessageIds, so a later call for the same message
// will try again.
QCoro::Task<void> MeetingRecordingService::attemptAutoUpload(QString path, QString meetingId,
                                                             QString messageId) {
    QPointer<MeetingRecordingService> self(this);
    if (path.isEmpty() || m_uploadedMessageIds.contains(messageId))
        co_return;
    const auto row = findRow(messageId);
    if (!row) {
        logger.warning(QStringLiteral("[AUTO-UPLOAD] Realm message not found: ") + messageId);
        co_return;
    }
    // A new row starts as "sent" before anything is uploaded: only a stored object proves it.
    if (row->state == QStringLiteral("sent") && !row->storagePath.isEmpty()) {
        logger.debug(QStringLiteral("[Auto Upload] Already uploaded (Realm check): ") + messageId);
        // Remembered so that the next call for this message ends at the first test, without
        // reading the database.
        m_uploadedMessageIds.insert(messageId);
        co_return;
    }
    if (row->visibilityType.isEmpty()) {
        // The field is tested again inside the transaction, because another write may have filled
        // it since the row was read; a value set meanwhile is not overwritten.
        auto written = m_rows.add([messageId](db::WriteTxn& txn) {
            txn.modify<db::RMeetingMessage>(db::PrimaryKey(messageId), [](db::RMeetingMessage& r) {
                if (r.visibilityType.isEmpty())
                    r.visibilityType = QStringLiteral("EVT_SHARED");
            });
        });
        auto waitWritten = media::Completion<core::Status>::wait(written);
        co_await waitWritten;
        if (!self)
            co_return;
    }
    // The upload function is optional. Without it the method ends here, and the id is not marked
    // as uploaded, which leaves the message open for another attempt.
    if (!m_deps.uploadAndSend) {
        logger.warning(QStringLiteral("[AUTO-UPLOAD] No upload road connected; ") + messageId +
                       QStringLiteral(" waits for the retry"));
        co_return;
    }
    // Read again after the wait: the message that is sent must carry the visibility just written,
    // and the row may have been deleted in the meantime.
    const auto current = findRow(messageId);
    if (!current) {
        logger.warning(QStringLiteral("[AUTO-UPLOAD] Realm message not found: ") + messageId);
        co_return;
    }
    auto sending = m_deps.uploadAndSend(meetingId, models::JMeetingMessage::fromRealm(*current),
                                        messageId, path);
    const bool sent = co_await sending;
    if (!self)
        co_return;
    // The id is remembered only after the upload function reports success. Marking it earlier
    // would block every later attempt after a failure.
    if (sent) {
        m_uploadedMessageIds.insert(messageId);
        logger.info(QStringLiteral("[AUTO-UPLOAD] Success. msg=") + messageId);
    }
}

// Asks the cloud whether a processed transcript exists for the message; nothing is uploaded here.
// Only a clear yes gives true. No store, an empty id, a failed query, no document or a damaged one
// all give false, so in doubt stopRecording goes on with its normal upload.
QCoro::Task<bool> MeetingRecordingService::ensureUploadedByMessageId(QString messageId) {
    cloud::DocumentStore* store = m_deps.documentStore ? m_deps.documentStore() : nullptr;
    if (!store || messageId.isEmpty())
        co_return false;
    // Only the message id is known, not the document's place in the tree, so the query covers
    // every collection named "message". One match is enough for the answer.
    const cloud::Query query = store->collectionGroup(QStringLiteral("message"))
                                   .whereEqualTo(QStringLiteral("id"), messageId)
                                   .limit(1);
    auto getting = query.get(cloud::Source::Default);
    const auto snapshot = co_await getting;
    if (!snapshot) {
        logger.error(QStringLiteral("[UPLOAD-BY-ID] error querying message: ") +
                     snapshot.error().toString());
        co_return false;
    }
    if (snapshot->isEmpty()) {
        logger.warning(QStringLiteral("[UPLOAD-BY-ID] message not found in Firestore: ") +
                       messageId);
        co_return false;
    }
    // Taking the first document is valid only because the empty result was handled just above.
    const cloud::DocumentSnapshot& doc = snapshot->docs().first();
    // A field that is there but not text is a damaged document: not processed.
    auto text = [&doc](const QString& field) -> std::optional<QString> {
        // Keeps three cases apart: a null value becomes an empty string, text is returned as it
        // is, and another type gives nullopt, which the test below rejects.
        const core::DocValue value = doc.get(field);
        if (value.isNull())
            return QString();
        return value.toString();
    };
    const auto meetingId = text(QStringLiteral("meetingId"));
    const auto url = text(QStringLiteral("processedTranscriptDownloadUrl"));
    const auto path = text(QStringLiteral("processedTranscriptStoragePath"));
    if (!meetingId || !url || !path) {
        logger.error(QStringLiteral("[UPLOAD-BY-ID] error querying message: a field is not text"));
        co_return false;
    }
    if (meetingId->isEmpty()) {
        logger.warning(QStringLiteral("[UPLOAD-BY-ID] meetingId empty for msg=") + messageId);
        co_return false;
    }
    // Either field is enough. An empty URL with a filled storage path gives true; both empty means
    // that the message is in the cloud but its transcript is not ready, so the file is still sent.
    if (!url->isEmpty() || !path->isEmpty()) {
        logger.info(QStringLiteral("[UPLOAD-BY-ID] processed transcript exists → skip upload. "
                                   "msg=") +
                    messageId);
        co_return true;
    }
    co_return false;
}

// ---- stop-and-wait

QCoro::Task<std::optional<QString>> MeetingRecordingService::waitForFinalize() {
    // Turns the next finalized signal into something a coroutine can await. There is no time
    // limit, so it should only be used while a stop is running; otherwise the wait lasts until
    // some later stop emits the signal.
    auto done = std::make_shared<media::Completion<std::optional<QString>>>();
    const QMetaObject::Connection connection =
        connect(this, &MeetingRecordingService::finalized, this,
                [done](const std::optional<QString>& path) { done->set(path); });
    auto waiting = media::Completion<std::optional<QString>>::wait(done);
    const std::optional<QString> path = co_await waiting;
    disconnect(connection);
    co_return path;
}

// Gets a result without help from a native service, by joining the stop that is already running or
// by starting one. A joined stop keeps the options it was started with, so the pending upload
// choice does not affect it.
QCoro::Task<std::optional<QString>> MeetingRecordingService::forceLocalFinalize() {
    QPointer<MeetingRecordingService> self(this);
    logger.warning(QStringLiteral("[FORCE_FINALIZE] Finalising locally"));
    std::optional<QString> result;
    if (m_isStopping) {
        // One stop at a time: this one's result is the running stop's.
        logger.info(QStringLiteral("[FORCE_FINALIZE] A stop is running; waiting for it"));
        auto waiting = waitForFinalize();
        result = co_await waiting;
    } else {
        // Marked as native so that stopRecording neither asks the cloud nor refuses because the
        // recording is no longer running. The timer's value serves as the host length, and the
        // upload choice is the one stopRecordingAndWait stored; without one, the file is uploaded.
        auto stopping = stopRecording({.initiatedByNative = true,
                                       .authoritativeElapsed = elapsedSeconds(),
                                       .shouldUpload = m_pendingShouldUpload.value_or(true)});
        result = co_await stopping;
    }
    logger.info(QStringLiteral("[FORCE_FINALIZE] result=") + pathOrNull(result));
    co_return result;
}

// Runs the local finalisation as a background task and reports its result through the callback.
// The service must exist when this starts, since self is used at once. Afterwards only the
// callback is needed, and it owns its share of the completion.
QCoro::Task<void> MeetingRecordingService::finalizeForWait(QPointer<MeetingRecordingService> self,
                                                           WaitDone complete) {
    auto finalizing = self->forceLocalFinalize();
    const std::optional<QString> result = co_await finalizing;
    logger.info(QStringLiteral("[ANDWAIT] watchdog result path=") + pathOrNull(result));
    complete(result);
}

// Starts a stop and waits for whichever source answers first: the finalized signal, the poll that
// finds a finished file, the local finalisation or the timeout. The first answer is the result and
// later ones are ignored. On a host with its own recorder that recorder is asked first, and the
// watchdog takes over when it does not finish.
QCoro::Task<std::optional<QString>>
MeetingRecordingService::stopRecordingAndWait(milliseconds timeout, bool shouldUpload) {
    QPointer<MeetingRecordingService> self(this);
    // The ids as they are now, shared with the poll (no optional values in this frame).
    auto ids = std::make_shared<QStringList>();
    // The list holds either both ids or nothing. When it is empty, the poll cannot look for a file
    // and only watches the time.
    if (currentMeetingId() && currentMessageId())
        *ids = QStringList{*currentMeetingId(), *currentMessageId()};
    // Stored for forceLocalFinalize, which may run much later from the watchdog and has no other
    // way to learn the caller's choice.
    m_pendingShouldUpload = shouldUpload;
    // From here no buffer reaches the file, and the length stops growing while the stop runs.
    m_isCollectingBuffers = false;
    m_elapsedTimer.reset();

    using Done = media::Completion<std::optional<QString>>;
    auto done = std::make_shared<Done>();
    // The single way to end the wait. The isSet test makes the first call win, and since the
    // lambda shares ownership of the completion, a late source can still call it after the caller
    // has gone on.
    auto complete = [done](const std::optional<QString>& path) {
        if (done->isSet())
            return;
        logger.info(QStringLiteral("[ANDWAIT] completeOnce path=") + pathOrNull(path));
        done->set(path);
    };
    // Connected before the native recorder is told to stop, so that a finalisation that ends at
    // once is not missed.
    const QMetaObject::Connection onFinalize =
        connect(this, &MeetingRecordingService::finalized, this,
                [complete](const std::optional<QString>& path) {
                    logger.info(QStringLiteral("[ANDWAIT] onNativeFinalize received. path=") +
                                pathOrNull(path));
                    complete(path);
                });
    if (m_deps.stopNativeRecorder)
        m_deps.stopNativeRecorder();

    const qint64 startedMs = m_deps.timers->nowMs();
    auto ticks = std::make_shared<int>(0);
    // Covers a finalisation that reaches the disk or the row without its signal arriving here. The
    // timer calls back until the handle is reset at the end of the wait, so each tick first tests
    // whether an answer has already come.
    auto poll =
        m_deps.timers->every(kPollInterval, [this, complete, done, ticks, startedMs, timeout, ids] {
            if (done->isSet())
                return;
            ++*ticks;
            const qint64 waited = m_deps.timers->nowMs() - startedMs;
            // A second limit beside the timeout timer below, checked only on ticks. With a timeout
            // of 2000 ms the ticks at about 800 and 1600 ms pass, and the one at about 2400 ms
            // would end the wait.
            if (waited > timeout.count()) {
                logger.info(QStringLiteral("[ANDWAIT] poll timeout after ") +
                            QString::number(waited / 1000) + QStringLiteral("s (ticks=") +
                            QString::number(*ticks) + QStringLiteral(")"));
                complete(std::nullopt);
                return;
            }
            if (ids->size() != 2)
                return;
            const QString& messageId = ids->at(1);
            // The conversion writes another name and renames when done: this name is only ever a
            // finished file.
            if (const auto dir = m_files.getAudioDir(ids->at(0))) {
                const QString ogg = dir.value() + QLatin1Char('/') + messageId + ".ogg";
                if (QFileInfo::exists(ogg)) {
                    logger.info(QStringLiteral("[ANDWAIT] poll hit: file exists ogg (tick=") +
                                QString::number(*ticks) + QStringLiteral(")"));
                    complete(ogg);
                    return;
                }
            }
            // The second place to look is the row, which may name a file with another name or
            // directory than the one tried above. The file must exist as well, because a path
            // alone does not prove that the audio is there.
            if (const auto row = findRow(messageId);
                row && !row->filePath.isEmpty() && QFileInfo::exists(row->filePath)) {
                logger.info(QStringLiteral("[ANDWAIT] poll hit: realm filePath exists ") +
                            row->filePath + QStringLiteral(" (tick=") + QString::number(*ticks) +
                            QStringLiteral(")"));
                complete(row->filePath);
            }
        });

    // Captures nothing: both arguments are moved into the coroutine's own frame, so the background
    // task does not depend on this function still being active.
    auto finalizeHere = [](QPointer<MeetingRecordingService> self, WaitDone complete) {
        return finalizeForWait(std::move(self), std::move(complete));
    };
    m_stopWatchdogTimer.reset();
    if (m_deps.stopNativeRecorder) {
        // A native service gets its time, but never more than the caller waits: a wait that
        // ends without a stop would leave the microphone held and the recording unfinished.
        const milliseconds delay = std::min(kNativeStopWatchdog, timeout);
        // With a timeout of 20 seconds the watchdog fires after 8 seconds, and with one of 5
        // seconds after 5. It is kept in a member and not in this frame, so finishStop can cancel
        // it too when a stop ends first.
        m_stopWatchdogTimer = m_deps.timers->after(delay, [this, done, complete, finalizeHere] {
            if (done->isSet())
                return;
            logger.warning(QStringLiteral("[ANDWAIT] Native stop did not finish; finalising"));
            m_background.start(finalizeHere(QPointer<MeetingRecordingService>(this), complete));
        });
    } else {
        // No native recording service on this host: nobody else will finalise.
        m_background.start(finalizeHere(self, complete));
    }
    // Ends the wait, not the stop: a finalisation already started in the background goes on and
    // still emits finalized. A nullopt result can therefore mean a timeout as well as a recording
    // that was too short or could not be converted.
    auto timeoutTimer = m_deps.timers->after(timeout, [complete] { complete(std::nullopt); });

    auto waiting = Done::wait(done);
    std::optional<QString> result = co_await waiting;
    // The service may have been destroyed during the wait, so its members are touched only if it
    // still exists. The other two timers belong to this frame and are reset in either case.
    if (self) {
        disconnect(onFinalize);
        m_stopWatchdogTimer.reset();
    }
    poll.reset();
    timeoutTimer.reset();
    co_return result;
}

// ---- audio session and microphone permission

QCoro::Task<void> MeetingRecordingService::configureAudioSession() {
    co_return;
}

QCoro::Task<void> MeetingRecordingService::deactivateAudioSession() {
    co_return;
}

// Publishes the permission state through micPermission and returns nothing, so callers read that
// value afterwards. Qt has a permission API from version 6.5 on; on an older Qt the whole check is
// left out of the build.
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
        // The user has not decided yet. This leaves the switch and ends in the Granted case below,
        // so no question is shown here.
        case Qt::PermissionStatus::Undetermined:
            break;
        }
    }
#endif
    // Reached with an older Qt, without an application object or with an undecided permission. All
    // three count as granted, so only an explicit refusal gives Denied.
    micPermission.set(MicPermission::Granted);
    co_return;
}

// Checks the state afresh instead of relying on the last known value, then answers true for
// everything except Denied. It shows no system prompt itself.
QCoro::Task<bool> MeetingRecordingService::requestMicrophonePermission() {
    auto checking = checkMicrophonePermission();
    co_await checking;
    co_return micPermission() != MicPermission::Denied;
}

} // namespace mavunt::recording
