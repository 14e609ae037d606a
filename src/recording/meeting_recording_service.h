#pragma once

#include "core/observable.h"
#include "core/result.h"
#include "media/completion.h"
#include "media/meeting_utils.h"
#include "media/timer_source.h"
#include "models/meeting/meeting.h"
#include "recording/audio_source.h"
#include "recording/buffer_path.h"
#include "recording/pcm_part_writer.h"
#include "recording/row_writes.h"
#include "recording/stt_connection_state.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mavunt::core {
class TaskScope;
}

namespace mavunt::recording {

class STTService;

// The longest recording, two hours.
inline constexpr int kMaximumRecordingSeconds = 7200;
// Below this much free space (MiB) on the documents volume a start logs an error.
inline constexpr double kLowDiskSpaceMiB = 200.0;

// Where live transcription takes the processed microphone audio. The recording engine hands
// every collected buffer to it while it streams; the file never waits for it.
class LiveAudioSink {
public:
    virtual ~LiveAudioSink() = default;
    virtual bool isStreaming() const = 0;
    virtual void sendAudio(const QByteArray& pcm) = 0;
};

// Limits a recording runs by; tests shorten them.
struct RecordingLimits {
    qint64 maxPartBytes = kMaxPartBytes;
    int maxSegments = 1200;
    int checkpointIntervalMs = 30000;
    // The part is on the disk itself (fsync) at least this often while data comes in.
    int syncIntervalMs = 5000;
    // Appends that fail one after the other before the recording is stopped.
    int maxAppendFailures = 5;
};

// Options of a stop. The stop of this engine keeps every byte as segments listed in the row;
// joining and converting them is the finalisation's work.
struct StopOptions {
    bool initiatedByNative = false;
    std::optional<int> authoritativeElapsed;
    bool shouldUpload = true;
};

// The recording engine: records one meeting audio message at a time from the microphone into
// "<documents>/audio/<meeting id>/<message id>.pcm.part", cut into 30-second segments listed in
// the message row's pcmTempPath. Screens follow its observable state.
//
// Everything runs on the UI thread. A buffer is aligned, given gain, queued, and written in
// batches straight to the file descriptor by a 150 ms drain (or at once when more waits); since
// every append, cut and sync runs to its end within one event-loop turn, nothing else can come
// between them and no lock is needed.
class MeetingRecordingService : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<media::TimerSource> timers;
        // Makes the microphone, once, at the first set-up.
        AudioSourceFactory audioSources;
        // Recordings go to "<documents>/audio/<meeting id>".
        QString documentsDir;
        // The signed-in user, the sender of new audio messages.
        std::function<QString()> currentUserId;
        RecordingLimits limits;
    };

    // The program's own: the steady clock and Qt timers, the default input device through Qt
    // Multimedia, the app's documents folder. The composition root registers one service with
    // them, once for the process:
    //   locator.put(std::make_shared<MeetingRecordingService>(
    //       MeetingRecordingService::systemDependencies(userId)));
    static Dependencies systemDependencies(std::function<QString()> currentUserId);

    explicit MeetingRecordingService(Dependencies dependencies, QObject* parent = nullptr);
    ~MeetingRecordingService() override;

    // Loads the ids of audio messages already uploaded. Returns the service.
    QCoro::Task<MeetingRecordingService*> init();

    // Starts recording the message in the meeting. While a recording runs, that one is stopped
    // and this start runs 200 ms after its finalize event (a later start replaces a waiting one).
    // Fails, with nothing changed, when the ids are not valid or the part file cannot be made.
    QCoro::Task<core::Status> startRecording(QString meetingId, QString messageId, QString path);
    // Stops the recording: everything queued is written, the rest of the part becomes the last
    // segment and the row lists all segments. False when nothing was stopped.
    QCoro::Task<bool> stopRecording(StopOptions options = {});
    void pauseRecording();
    void resumeRecording();
    // Releases the microphone, the timers and the files; stops a running recording.
    QCoro::Task<void> onClose();

    bool hasActiveRecording() const;
    bool canStartRecordingInMeeting(const QString& meetingId) const;
    bool isUploadingInMeeting(const QString& meetingId) const;
    bool isUploaded(const QString& messageId) const {
        return m_uploadedMessageIds.contains(messageId);
    }

    // The host's recording-status channel: "updateStatus" with "status", "meetingId" and
    // "elapsedSeconds"; applied on a later turn of the event loop.
    void handleNativeMethodCall(const QString& method, const QVariantMap& arguments);

    void setLiveAudioSink(LiveAudioSink* sink) { m_liveSink = sink; }
    // Set by the meeting room; called once when the limit is reached.
    std::function<void()> onRecordingTimeout;

    // Observable state.
    core::Observable<std::optional<QString>> currentMeetingId;
    core::Observable<std::optional<QString>> currentMessageId;
    core::Observable<bool> isRecording{false};
    core::Observable<bool> isPaused{false};
    core::Observable<int> elapsedSeconds{0};
    core::Observable<std::optional<QDateTime>> recordingStartedAt;
    core::Observable<int> maxRecordingSeconds{kMaximumRecordingSeconds};
    core::Observable<std::chrono::seconds> remainingTime{std::chrono::seconds(0)};
    core::Observable<bool> isLastMinute{false};
    core::Observable<QMap<QString, bool>> uploadingMeetings;
    core::Observable<double> controlHeight{36.0};
    core::Observable<std::optional<QString>> startRequestMeetingId;

    // What the engine did, for tests, the harness and the benchmarks.
    struct Stats {
        qint64 writtenBytes = 0;
        qint64 queueHighWaterBytes = 0;
        qint64 failedAppends = 0;
        int micRestarts = 0;
    };
    Stats stats() const;
    qint64 queuedBytes() const { return m_queue.bytes(); }
    QStringList segmentPaths() const { return m_segmentPaths; }
    QString partPath() const { return m_partPath; }
    double currentGain() const { return m_gain.current(); }
    bool isCollectingBuffers() const { return m_isCollectingBuffers; }
    // No change to a message row is waiting.
    bool rowWritesIdle() const { return m_rows.isIdle(); }
    // The writer's write function; tests make it fail.
    void setWriteFn(PcmPartWriter::WriteFn fn) { m_writer.setWriteFn(std::move(fn)); }

signals:
    // The end of every accepted stop, with the finished file or none.
    void finalized(std::optional<QString> filePath);
    // A segment was cut; partial transcripts take it from here.
    void segmentCut(const QString& meetingId, const QString& messageId, int index,
                    const QString& path);

private:
    // Capture.
    void setupAudioStreaming();
    void stopCapture();
    void onBuffer(const QByteArray& pcm);
    void checkMicWatchdog();
    void ensureDrainTimerRunning();
    void onDrainTick();
    // Writes one batch; false when nothing could be written.
    bool appendBatch(bool stopping = false);
    void writeAllQueued();

    // Timers and files.
    void startTimer(int baseSeconds);
    void onElapsedTick();
    void startCheckpointTimer();
    void saveCheckpoint();
    void updatePcmTempPath(const QString& messageId, const QStringList& segments);
    void syncPart();

    // Pause, resume and the host.
    void applyPauseLocally();
    void pauseAudioStreaming();
    void applyResumeLocally();
    void rebaseClockNoDown(int baseSeconds);
    bool isSameSession(const std::optional<QString>& meetingId) const;
    void updateStateFromNative(const QString& status, const std::optional<QString>& meetingId,
                               int elapsed);
    void runNativeStop(StopOptions options, bool clearElapsedAfter);

    void resetToIdle();
    void scheduleStop(const QString& reason);
    void onFinalized();
    void checkDiskSpace() const;
    void clearTimers();

    Dependencies m_deps;
    media::MeetingUtils m_files;

    std::optional<QString> m_pendingMeetingId;
    std::optional<QString> m_pendingMessageId;
    std::optional<QString> m_pendingPath;
    bool m_isCollectingBuffers = false;
    std::optional<QString> m_sessionMeetingId;
    bool m_nativeStopInFlight = false;
    bool m_isStopping = false;
    std::optional<bool> m_pendingShouldUpload;
    QSet<QString> m_uploadedMessageIds;
    std::optional<QString> m_lastNativeStatus;
    std::optional<qint64> m_lastNativeStatusAt;
    std::optional<int> m_nativeStopElapsed;

    std::unique_ptr<AudioSource> m_recorder;
    bool m_audioStreamSetup = false;
    LiveAudioSink* m_liveSink = nullptr;
    SampleAligner m_aligner;
    AutoGain m_gain;
    PcmQueue m_queue;
    qint64 m_nextChunkSeq = 0;
    qint64 m_lastWrittenSeq = -1;
    std::optional<qint64> m_lastMicDataAt;
    bool m_firstBufferLogged = false;
    int m_appendFailures = 0;
    bool m_stopScheduled = false;

    PcmPartWriter m_writer;
    QString m_partPath;
    int m_segmentIndex = 0;
    QStringList m_segmentPaths;
    QMap<int, QStringList> m_mergeLevels;
    Stats m_stats;

    std::unique_ptr<media::TimerSource::Handle> m_elapsedTimer;
    qint64 m_elapsedTimerStartMs = 0;
    int m_elapsedBase = 0;
    std::unique_ptr<media::TimerSource::Handle> m_checkpointTimer;
    std::unique_ptr<media::TimerSource::Handle> m_drainTimer;
    std::unique_ptr<media::TimerSource::Handle> m_syncTimer;
    std::unique_ptr<media::TimerSource::Handle> m_watchdogTimer;
    std::unique_ptr<media::TimerSource::Handle> m_replayTimer;
    bool m_replayArmed = false;

    RowWrites m_rows;
    // Stops and starts that no caller waits for (the host's, the limit's, a waiting start's).
    std::optional<QCoro::Task<bool>> m_detachedStop;
    std::optional<QCoro::Task<core::Status>> m_detachedStart;
    // ==== Live transcription (meeting_recording_live.cpp) ====
public:
    core::Observable<STTConnectionState> sttConnectionState{STTConnectionState::disconnected};
    // The status text the live views show under the state.
    core::Observable<QString> sttStatusMessage;
    // One map per language with "code", "name" and "displayName".
    core::Observable<QList<QMap<QString, QString>>> supportedLanguages;
    // The running transcript of the current recording: its final chunks, then the interim text.
    core::Observable<QString> transcriptText;

    // The stream client the recording's audio goes to; the composition root gives the program's.
    // Without one, live transcription stays disconnected and the recording runs on.
    void setSpeechToText(STTService* stt);
    STTService* speechToText() const;
    // Launches the stream (without waiting for the service to answer).
    QCoro::Task<void> startRealTimeTranscription();
    QCoro::Task<void> stopRealTimeTranscription();
    // Loads the service's languages, once per service life (again after a failed load).
    QCoro::Task<void> initializeSpeechToText(std::optional<models::JMeeting> meeting = {});
    // The reconnect button: up to five attempts 1, 2, 4, 8 and 10 s apart.
    QCoro::Task<void> manualReconnectStt();
    bool isRealTimeTranscribing() const {
        return sttConnectionState() != STTConnectionState::disconnected;
    }
    bool sttStreamReady() const { return sttConnectionState() == STTConnectionState::connected; }
    bool isSttReconnecting() const { return m_isSttReconnecting; }
    int sttRetryCount() const { return m_sttRetryCount; }
    // Completed by the first connection after the latest start (the resume waits on it).
    std::shared_ptr<media::Completion<bool>> sttReady() const { return m_sttReadyCompleter; }
    // A final chunk was stored.
    Q_SIGNAL void liveChunkStored(const QString& chunkId, const QString& text);

private:
    void liveRecordingStarted(const QString& meetingId);
    void livePaused();
    SttStreamCallbacks sttCallbacks(bool reconnection);
    void startSttAutoReconnect();
    void onSttReconnectTick();
    QCoro::Task<void> runSttReconnectTick();
    QCoro::Task<core::Status> reconnectSttStream();
    void launchStream(SttStreamCallbacks callbacks);
    void setSttDisconnected(const std::optional<QString>& status = std::nullopt);
    void handleTranscription(const StreamTranscribeResponse& response);
    QCoro::Task<void> storeChunk(StreamTranscribeResponse response);
    void updateTranscriptionFromRealm();
    QCoro::Task<void> cleanupInterimChunksForNewRecording(QString meetingId);
    void initializeChunkManagement();
    void stopAudioStreamingForLive();

    QPointer<STTService> m_stt;
    QString m_interimText;
    // Final chunks taken in this service's life: a repeat that arrives while the first is still
    // being written is skipped as well as one already stored.
    QSet<QString> m_finalChunkIds;
    bool m_sttInitialized = false;
    bool m_isSttReconnecting = false;
    int m_sttRetryCount = 0;
    std::unique_ptr<media::TimerSource::Handle> m_sttReconnectTimer;
    std::shared_ptr<media::Completion<bool>> m_sttReadyCompleter;
    // Owns the live-transcription tasks nobody waits for (launches, ticks, chunk writes).
    core::TaskScope* m_liveTasks = nullptr;
    // ==== end of live transcription ====
};

} // namespace mavunt::recording
