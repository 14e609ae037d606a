#pragma once

#include "cloud/document_store.h"
#include "core/observable.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "db/schema/meeting_objects.h"
#include "media/completion.h"
#include "media/meeting_utils.h"
#include "media/timer_source.h"
#include "models/meeting/meeting.h"
#include "models/meeting/meeting_message.h"
#include "recording/audio_source.h"
#include "recording/buffer_path.h"
#include "recording/partial_transcripts.h"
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

// Where live transcription takes the microphone audio. The recording engine hands
// every collected buffer to it while it streams, aligned but without the file's gain; the file
// never waits for it.
class LiveAudioSink {
public:
    virtual ~LiveAudioSink() = default;
    virtual bool isStreaming() const = 0;
    virtual void sendAudio(const QByteArray& pcm) = 0;
};

// The message layer's upload road as the recording engine sees it (see
// Dependencies::uploadAndSend): meeting id, message, message id, local file; true when sent.
using UploadAndSend = std::function<QCoro::Task<bool>(
    QString meetingId, models::JMeetingMessage message, QString messageId, QString localFilePath)>;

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

// Options of a stop.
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

        // ==== Stop, finalisation and hand-off (meeting_recording_stop.cpp) ====
        // The hand-off to the message layer's upload road: upload the converted recording to the
        // meeting's storage folder, store where it went in the row and send the message. Given
        // the meeting id, the row as a model (visibility already set), the message id and the
        // Ogg file's path; gives true when the message was sent. Called on the UI thread, at most
        // once per finished recording, awaited by the stop before its finalize event; it must
        // not throw and marks the message's state itself. Unset: nothing is handed over.
        UploadAndSend uploadAndSend;
        // The same road for recordings that recovery rebuilt: there the road's own check for a
        // message already uploaded and sent stays on. Unset: uploadAndSend.
        UploadAndSend uploadRecovered;
        // The cloud document store asked whether a message already has a processed transcript
        // (collection group "message"). Unset, or nullptr: the answer is "no".
        std::function<cloud::DocumentStore*()> documentStore;
        // Partial transcripts of the segments; unset parts switch them off.
        PartialTranscripts::Dependencies partialTranscripts;
        // Runs FFmpeg for the final conversion. Unset: FFmpeg from the PATH.
        std::shared_ptr<media::FFmpegRunner> ffmpeg;
        // Asks a native recording service of the host to stop. The desktop host has none: the
        // stop-and-wait then finalises at once.
        std::function<void()> stopNativeRecorder;
    };

    // The program's own: the steady clock and Qt timers, the default input device through Qt
    // Multimedia, the app's documents folder. The composition root registers one service with
    // them, once for the process:
    //   locator.put(std::make_shared<MeetingRecordingService>(
    //       MeetingRecordingService::systemDependencies(userId)));
    static Dependencies systemDependencies(std::function<QString()> currentUserId);

    explicit MeetingRecordingService(Dependencies dependencies, QObject* parent = nullptr);
    ~MeetingRecordingService() override;

    // The time the recording runs on; the views that follow it keep theirs on the same.
    const std::shared_ptr<media::TimerSource>& timers() const { return m_deps.timers; }

    // Loads the ids of audio messages already uploaded. Returns the service.
    QCoro::Task<MeetingRecordingService*> init();

    // Starts recording the message in the meeting. While a recording runs, that one is stopped
    // and this start runs 200 ms after its finalize event (a later start replaces a waiting one).
    // Fails, with nothing changed, when the ids are not valid or the part file cannot be made.
    QCoro::Task<core::Status> startRecording(QString meetingId, QString messageId, QString path);
    void pauseRecording();
    void resumeRecording();
    // Releases the microphone, the timers and the files; stops a running recording.
    QCoro::Task<void> onClose();

    bool hasActiveRecording() const;
    // A stop runs: its file is being finished, converted or handed over; finalized ends it.
    bool isStopping() const { return m_isStopping; }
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

    // ==== Stop, finalisation and hand-off (meeting_recording_stop.cpp) ====
    // Stops the recording and finishes its file: the last audio is written, the segments are
    // merged into "<message id>.pcm" off the UI thread, a recording shorter than 5 s is
    // discarded (row and file), the rest is converted to "<message id>.ogg" and handed to the
    // upload road (with shouldUpload false nothing is converted: its row and PCM file are
    // deleted, and the result is none). The screens see the service
    // idle before the conversion. Every accepted stop ends with one finalized event. The Ogg
    // path; none when the stop was refused (no recording, another stop running, paused), the
    // recording was too short or no file came out.
    QCoro::Task<std::optional<QString>> stopRecording(StopOptions options = {});
    // What screens call to end a recording: collection stops at once, the recording is
    // finalised (at once on a host without a native recording service) and the finished Ogg
    // path comes back, or none after timeout. A stop already running is waited for, not
    // repeated.
    QCoro::Task<std::optional<QString>> stopRecordingAndWait(std::chrono::milliseconds timeout,
                                                             bool shouldUpload = true);
    // True only when the message's cloud document carries a processed transcript; every
    // failure gives false.
    QCoro::Task<bool> ensureUploadedByMessageId(QString messageId);

    // The desktop host has no audio session to configure: these do nothing.
    QCoro::Task<void> configureAudioSession();
    QCoro::Task<void> deactivateAudioSession();
    enum class MicPermission { Unknown, Granted, Denied };
    // The platform's answer where it gives one; granted otherwise (the microphone's own answer
    // then decides when capture starts).
    QCoro::Task<void> checkMicrophonePermission();
    QCoro::Task<bool> requestMicrophonePermission();
    core::Observable<MicPermission> micPermission{MicPermission::Unknown};

    PartialTranscripts& partialTranscripts() { return *m_partials; }
    // Work started by stops that nobody awaits (PCM deletion, removal of temporary objects).
    bool backgroundIdle() const { return m_background.isIdle(); }
    // ==== end of the stop block ====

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

    // ==== Stop, finalisation and hand-off (meeting_recording_stop.cpp) ====
    QCoro::Task<void> finalizePcmFile();
    QCoro::Task<std::optional<QString>> finalizeMergeSortedSegments(QString output);
    void clearCheckpointState();
    QCoro::Task<void> updateMessagePcmPath(QString messageId, QString path);
    QCoro::Task<void> clearPcmTempPath(QString messageId);
    QCoro::Task<std::optional<QString>> convertPcmWithMessageId(QString meetingId,
                                                                QString messageId);
    QCoro::Task<bool> updateMessageFilePath(QString path, QString messageId);
    QCoro::Task<void> attemptAutoUpload(QString path, QString meetingId, QString messageId);
    // A stop without upload: the row and the recording's files go, nothing is converted.
    QCoro::Task<void> discardCancelledRecording(QString meetingId, QString messageId,
                                                QStringList files);
    QCoro::Task<std::optional<QString>> forceLocalFinalize();
    QCoro::Task<std::optional<QString>> waitForFinalize();
    using WaitDone = std::function<void(const std::optional<QString>&)>;
    static QCoro::Task<void> finalizeForWait(QPointer<MeetingRecordingService> self,
                                             WaitDone complete);
    void onSegmentCut(const QString& meetingId, const QString& messageId, int index,
                      const QString& path);
    // The end of every accepted stop.
    void finishStop();
    qint64 recordedBytes() const;
    // ==== end of the stop block ====

    void resetToIdle();
    void scheduleStop(const QString& reason);
    void onFinalized();
    void checkDiskSpace() const;
    void clearTimers();

    Dependencies m_deps;
    media::MeetingUtils m_files{&db::realmUtils()};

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
    // Counts the starts that reached the stream reset, so a start that waited there can tell
    // whether a later one went ahead.
    quint64 m_startGeneration = 0;

    RowWrites m_rows;
    // Stops and starts that no caller waits for (the host's, the limit's, a waiting start's).
    std::optional<QCoro::Task<std::optional<QString>>> m_detachedStop;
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
    SttStreamCallbacks sttCallbacks(bool reconnection, QString meetingId,
                                    std::optional<QString> messageId);
    void startSttAutoReconnect();
    void onSttReconnectTick();
    QCoro::Task<void> runSttReconnectTick();
    QCoro::Task<core::Status> reconnectSttStream();
    // Launches a stream for the current recording without waiting for it; the error when the
    // launch failed at once.
    std::optional<core::Error> launchStream(bool reconnection);
    void setSttDisconnected(const std::optional<QString>& status = std::nullopt);
    void handleTranscription(const StreamTranscribeResponse& response, const QString& meetingId,
                             const QString& messageId);
    QCoro::Task<void> storeChunk(StreamTranscribeResponse response, QString meetingId,
                                 QString messageId);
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

    // ==== Stop, finalisation and hand-off (meeting_recording_stop.cpp) ====
    std::unique_ptr<PartialTranscripts> m_partials;
    // Bytes of the segments cut so far: where the next segment starts in the audio.
    qint64 m_bytesBeforeSegment = 0;
    std::unique_ptr<media::TimerSource::Handle> m_stopWatchdogTimer;
    core::TaskScope m_background;
    // ==== end of the stop block ====

    // ==== Recovery and clean-up (meeting_recording_recovery.cpp, meeting_recording_cleanup.cpp)
public:
    // Finishes the recordings an interruption left on disk (segments listed in their rows, part
    // files, a merged file whose stop was cut off): one PCM file, conversion, hand-off. Runs the
    // clean-up of corrupted and orphaned recording files first. The recording running now and a
    // stop still finishing are left alone. A call while a run is under way waits for that run.
    // Never fails: each failure is logged and reported, the row marked "failed", its files kept.
    QCoro::Task<void> recoverIncompleteRecordings();
    // Deletes the local audio files of the meeting's audio messages that are uploaded and sent
    // ("sent" or "unauthorized" with a storage path and a download URL, nothing pending).
    QCoro::Task<void> cleanupUploadedFilesForMeeting(QString meetingId);
    bool isRecovering() const { return m_recovering; }
    // The message being recorded, or whose stop has not finished: recovery and clean-up keep off.
    bool isBusyMessage(const QString& messageId) const;

    // Rebuilds one interrupted recording and hands it over; an error ("No segments to recover",
    // "All segments missing", "Failed to merge segments", ...) leaves its files and list as they
    // were.
    QCoro::Task<core::Status> recoverSingleRecording(db::RMeetingMessage row);

private:
    void scheduleRecovery();
    QCoro::Task<void> runRecovery();
    QCoro::Task<core::Status> recoverSegments(db::RMeetingMessage row, QString dir,
                                              QStringList listed);
    QCoro::Task<core::Status> recoverPartOrPath(db::RMeetingMessage row, QString dir);
    QCoro::Task<core::Status> finishRebuilt(db::RMeetingMessage row, QString pcm,
                                            QStringList segmentsToDelete, bool segmentRoad);
    QCoro::Task<core::Status> writeRow(QString messageId,
                                       std::function<void(db::RMeetingMessage&)> change);
    // Audio whose stop or upload was cut off after its file was finished (a quit past its time
    // limit, a crash during the conversion or upload): converted if need be and handed over.
    QCoro::Task<void> resumeCutOffHandOffs();
    QCoro::Task<void> cleanupCorruptedFiles();
    QCoro::Task<void> cleanupOrphanedTempFiles();

    bool m_recovering = false;
    QList<std::shared_ptr<media::Completion<bool>>> m_recoveryWaiters;
    // The message of the latest recording: a stop still finishing works on its files.
    QString m_lastRecordedMessageId;
    std::unique_ptr<media::TimerSource::Handle> m_recoveryTimer;
    // ==== end of recovery and clean-up ====
};

} // namespace mavunt::recording
