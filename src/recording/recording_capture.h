#pragma once

#include "core/awaiting.h"
#include "core/task_scope.h"
#include "core/timer_source.h"
#include "recording/audio_source.h"
#include "recording/buffer_path.h"
#include "recording/pcm_part_writer.h"
#include "recording/recording_state.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::recording {

class RowWrites;

// The capture of a recording: the microphone, the buffer path (alignment, gain, queue, drain),
// the part file and its 30-second segments.
//
// Everything runs on the UI thread. A buffer is aligned, given gain, queued, and written in
// batches straight to the file descriptor by a 150 ms drain (or at once when more waits); since
// every append, cut and sync runs to its end within one event-loop turn, nothing else can come
// between them and no lock is needed.
class RecordingCapture : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<core::TimerSource> timers;
        // Makes the microphone, once, at the first set-up.
        AudioSourceFactory audioSources;
        RecordingLimits limits;
        // Asked on a later turn when the recording must end (size cap, failing disk).
        std::function<void()> requestStop;
        // Asked on a later turn when the microphone has sent nothing since the recording
        // started, 3 s after its set-up: there is nothing to record from.
        std::function<void()> microphoneSilent;
        // Asked on a later turn when a microphone that was heard has sent nothing for 3 s, once
        // per stall: the recording goes on, the user is told.
        std::function<void()> microphoneStalled;
    };

    // What the engine did, for tests, the harness and the benchmarks.
    struct Stats {
        qint64 writtenBytes = 0;
        qint64 queueHighWaterBytes = 0;
        qint64 failedAppends = 0;
        int micRestarts = 0;
    };

    RecordingCapture(Dependencies dependencies, RecordingState& state, RowWrites& rows,
                     QObject* parent = nullptr);
    ~RecordingCapture() override;

    // Creates (or empties) the part file and resets the buffer path for a new recording.
    core::Status openPart(const QString& partPath);
    // Closes and deletes the part of a recording that never started.
    void discardPart();
    // Starts the microphone when it is not running. Fails when there is no audio source or the
    // device cannot be started (logged); without permission it logs and the recording keeps its
    // state with no audio until a later set-up succeeds. The device's open is awaited, never
    // waited for; a set-up asked for while one is under way ends as that one does, and one that
    // a stopCapture() or releaseRecorder() overtakes ends as cancelled.
    QCoro::Task<core::Status> setupAudioStreaming();
    // The same, started here for a caller that does not wait: a failure is logged.
    void setupAudioStreamingLater(const QString& why);
    // Whether a buffer has come from the microphone since the part was opened.
    bool heardThisRecording() const { return m_heardThisRecording; }
    // Stops the microphone and its watchdog.
    void stopCapture();
    // The same for live transcription's stop, with its log lines.
    void stopForLive();
    // Releases the microphone for good.
    void releaseRecorder();
    bool audioStreamSetup() const { return m_audioStreamSetup; }

    void startSyncTimer();
    void stopDrain() { m_drainTimer.reset(); }
    void stopDrainAndSync() {
        m_drainTimer.reset();
        m_syncTimer.reset();
    }
    // A pause: what is queued goes to the disk now rather than waiting out the pause in memory.
    void pause();
    // Writes every queued batch it can.
    void writeAllQueued();
    // The return to idle: the queue, the microphone, the part and its timers.
    void resetToIdle();
    void clearTimers();
    void clearQueue() { m_queue.clear(); }

    // Checkpoints: every interval the part becomes the next segment.
    void startCheckpointTimer();
    void stopCheckpointTimer() { m_checkpointTimer.reset(); }
    void saveCheckpoint();
    // The stop's end of the checkpoints: timer off, the segment list emptied.
    void clearCheckpointState();
    // After a failed merge: the segments stay, listed, for recovery.
    void keepSegmentsForRecovery();

    // The part that holds a whole recording, closed and renamed to "<id>.pcm"; its new path, or
    // none when there was no part or it could not be renamed (logged).
    std::optional<QString> renamePartToPcm();
    // The rest of the part cut as the last segment and the writer closed.
    void cutFinalSegment();

    // Bytes recorded so far: the segments and the part.
    qint64 recordedBytes() const;

    Stats stats() const;
    qint64 queuedBytes() const { return m_queue.bytes(); }
    int queuedChunks() const { return int(m_queue.chunkCount()); }
    bool queueEmpty() const { return m_queue.isEmpty(); }
    qint64 partBytes() const { return m_writer.partBytes(); }
    QStringList segmentPaths() const { return m_segmentPaths; }
    // The segments by merge level; level 0 takes every segment.
    QStringList mergeLevel0() const { return m_mergeLevels.value(0); }
    QString partPath() const { return m_partPath; }
    double currentGain() const { return m_gain.current(); }
    void setLiveAudioSink(LiveAudioSink* sink) { m_liveSink = sink; }
    void setWriteFn(PcmPartWriter::WriteFn fn) { m_writer.setWriteFn(std::move(fn)); }

signals:
    // A segment was cut.
    void segmentCut(const QString& meetingId, const QString& messageId, int index,
                    const QString& path);

private:
    void onBuffer(const QByteArray& pcm);
    static core::Status setupCancelled();
    // Ends the set-up under way, as cancelled.
    void endSetup();
    void logFirstBuffer(qint64 size);
    void checkMicWatchdog();
    void armMicWatchdog(int delayMs);
    // The stream sent nothing for too long: told once, restarted a bounded number of times.
    void onMicStall(qint64 idleMs);
    void ensureDrainTimerRunning();
    void onDrainTick();
    // Writes one batch; false when nothing could be written.
    bool appendBatch(bool stopping = false);
    bool reopenForAppend();
    void countFailedAppend();
    void syncPart();
    void scheduleStop(const QString& reason);
    void updatePcmTempPath(const QString& messageId, const QStringList& segments);

    Dependencies m_deps;
    RecordingState& m_state;
    RowWrites& m_rows;

    std::unique_ptr<AudioSource> m_recorder;
    bool m_audioStreamSetup = false;
    LiveAudioSink* m_liveSink = nullptr;
    SampleAligner m_aligner;
    AutoGain m_gain;
    PcmQueue m_queue;
    qint64 m_nextChunkSeq = 0;
    qint64 m_lastWrittenSeq = -1;
    std::optional<qint64> m_lastMicDataAt;
    bool m_heardThisRecording = false;
    // Restarts since the last buffer, and whether this stall has been told.
    int m_quietRestarts = 0;
    bool m_stallReported = false;
    bool m_firstBufferLogged = false;
    int m_appendFailures = 0;
    bool m_stopScheduled = false;

    PcmPartWriter m_writer;
    QString m_partPath;
    int m_segmentIndex = 0;
    QStringList m_segmentPaths;
    QMap<int, QStringList> m_mergeLevels;
    Stats m_stats;

    std::unique_ptr<core::TimerSource::Handle> m_checkpointTimer;
    std::unique_ptr<core::TimerSource::Handle> m_drainTimer;
    std::unique_ptr<core::TimerSource::Handle> m_syncTimer;
    std::unique_ptr<core::TimerSource::Handle> m_watchdogTimer;
    // The set-up under way: later set-ups wait for it, a stop ends it.
    std::shared_ptr<core::Completion<core::Status>> m_setup;
    // The set-ups nobody waits for; last, so that it goes first.
    core::TaskScope m_setups;
};

} // namespace mavunt::recording
