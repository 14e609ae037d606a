#pragma once

#include "core/awaiting.h"
#include "core/observable.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "core/timer_source.h"
#include "models/meeting/meeting.h"
#include "models/meeting/meeting_message.h"
#include "recording/audio_source.h"
#include "recording/buffer_path.h"
#include "recording/live_captions.h"
#include "recording/partial_transcripts.h"
#include "recording/pcm_part_writer.h"
#include "recording/recording_capture.h"
#include "recording/recording_hand_off.h"
#include "recording/recording_state.h"
#include "recording/stop_pipeline.h"
#include "recording/stt_connection_state.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mavunt::api {
class AIGRPCInterface;
}

namespace mavunt::cloud {
class DocumentStore;
class FirebaseSettings;
} // namespace mavunt::cloud

namespace mavunt::db {
class DbServices;
struct RMeetingMessage;
} // namespace mavunt::db

namespace mavunt::media {
class FFmpegRunner;
class MeetingUtils;
} // namespace mavunt::media

namespace mavunt::recording {

class RecordingCleanup;
class RecordingRecovery;
class RowWrites;
class STTService;

// The recording engine: records one meeting audio message at a time from the microphone into
// "<documents>/audio/<meeting id>/<message id>.pcm.part", cut into 30-second segments listed in
// the message row's pcmTempPath. Screens follow its observable state.
//
// A façade over parts split by job, each with what it uses: the capture (microphone, buffer path,
// part file, segments), live captions, the stop pipeline, the conversion and hand-off, recovery
// and clean-up. It keeps the public calls, the observable state and the waiting start, the
// elapsed clock, pause and resume, and the host's channel.
class MeetingRecordingService : public QObject {
    Q_OBJECT
public:
    using Stats = RecordingCapture::Stats;

    struct Dependencies {
        std::shared_ptr<core::TimerSource> timers;
        // Makes the microphone, once, at the first set-up.
        AudioSourceFactory audioSources;
        // Recordings go to "<documents>/audio/<meeting id>".
        QString documentsDir;
        // The signed-in user, the sender of new audio messages.
        std::function<QString()> currentUserId;
        RecordingLimits limits;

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
        // The time of new rows and of the file clean-ups' ages; it outlives the service. Unset:
        // the computer's clock.
        const core::Clock* clock = nullptr;
    };

    // The program's own: the steady clock and Qt timers, the default input device through Qt
    // Multimedia, the app's documents folder, the cloud handles' document store and file
    // storage (read at each use: they are made again after a failed start) and the AI server.
    // The composition root builds its one service with them.
    static Dependencies systemDependencies(std::function<QString()> currentUserId,
                                           cloud::FirebaseSettings& cloud,
                                           api::AIGRPCInterface& ai);
    // Unset parts that have a default get it (the system's timers).
    static Dependencies withDefaults(Dependencies dependencies);

    // `db`: the database rows are read from and the write queue changes go through.
    MeetingRecordingService(db::DbServices& db, Dependencies dependencies,
                            QObject* parent = nullptr);
    ~MeetingRecordingService() override;

    // The time the recording runs on; the views that follow it keep theirs on the same.
    const std::shared_ptr<core::TimerSource>& timers() const { return m_deps.timers; }

    // Loads the ids of audio messages already uploaded. Returns the service.
    QCoro::Task<MeetingRecordingService*> init();

    // Starts recording the message in the meeting. While a recording runs, that one is stopped
    // and this start runs 200 ms after its finalize event (a later start replaces a waiting one);
    // the outcome is that of the start when it runs. Fails, with nothing changed and nothing
    // kept, when the ids are not valid, the part file cannot be made, there is no microphone or
    // the database does not take the recording's row; cancelled when a later start replaced it.
    QCoro::Task<core::Status> startRecording(QString meetingId, QString messageId, QString path);
    void pauseRecording();
    void resumeRecording();
    // Releases the microphone, the timers and the files; stops a running recording.
    QCoro::Task<void> onClose();

    bool hasActiveRecording() const { return m_state.hasActiveRecording(); }
    // A stop runs: its file is being finished, converted or handed over; finalized ends it.
    bool isStopping() const { return m_state.isStopping; }
    bool canStartRecordingInMeeting(const QString& meetingId) const;
    bool isUploadingInMeeting(const QString& meetingId) const {
        return m_state.isUploadingInMeeting(meetingId);
    }
    bool isUploaded(const QString& messageId) const { return m_handOff.isUploaded(messageId); }
    // Stores the tab the recording was stopped on; while it cannot be stored, the message's stop
    // hands nothing to the upload road (sent, it would land in another tab) and its file and row
    // stay. See RecordingHandOff::storeTab.
    QCoro::Task<core::Status> storeStopTab(QString messageId, QString tab) {
        return m_handOff.storeTab(std::move(messageId), std::move(tab));
    }

    // The host's recording-status channel: "updateStatus" with "status", "meetingId" and
    // "elapsedSeconds"; applied on a later turn of the event loop.
    void handleNativeMethodCall(const QString& method, const QVariantMap& arguments);

    void setLiveAudioSink(LiveAudioSink* sink) { m_capture.setLiveAudioSink(sink); }
    // The meeting room's handler of the recording limit, held with its owner: only that owner
    // withdraws it, so a room that closes after a newer one opened leaves the newer one's in
    // place, and a handler whose owner is gone counts as none. Called once, on a later turn, when
    // the limit is reached; it gives false to leave the stop to the service (its room shows
    // another meeting), which then stops into the recording's own meeting as without a handler.
    using TimeoutHandler = std::function<bool()>;
    void setRecordingTimeoutHandler(QObject* owner, TimeoutHandler handler);
    void withdrawRecordingTimeoutHandler(const QObject* owner);
    bool hasRecordingTimeoutHandler(const QObject* owner) const;
    // A shorter limit for the recordings started from now on (release.env's
    // "RECORDING_MAX_SECONDS", for a run that must reach it); never above the two hours.
    void setMaximumRecordingSeconds(int seconds);

    // Stops the recording and finishes its file: the last audio is written, the segments are
    // merged into "<message id>.pcm" off the UI thread, a recording shorter than 5 s is
    // discarded (row and file), the rest is converted to "<message id>.ogg" and handed to the
    // upload road (with shouldUpload false nothing is converted: its row and PCM file are
    // deleted). The screens see the service idle before the conversion. Every accepted stop ends
    // with one finalized event. The result carries the Ogg path when one came out, and says why
    // there is none or what failed after it (see StopResult).
    QCoro::Task<StopResult> stopRecording(StopOptions options = {});
    // What screens call to end a recording: collection stops at once, the recording is
    // finalised (at once on a host without a native recording service) and the finished Ogg
    // path comes back. Without one: deadline-exceeded after timeout, else why the stop gave
    // none (StopResult's codes; conversion-failed when it gave no reason), cancelled when the
    // service goes meanwhile. A stop already running is waited for, not repeated.
    QCoro::Task<core::Result<QString>> stopRecordingAndWait(std::chrono::milliseconds timeout,
                                                            bool shouldUpload = true);
    // Whether the message's cloud document carries a processed transcript; the failures are
    // RecordingHandOff::ensureUploadedByMessageId's.
    QCoro::Task<core::Result<bool>> ensureUploadedByMessageId(QString messageId);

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
    // Work started by stops and recovery that nobody awaits (PCM deletion, removal of temporary
    // objects, the scheduled recovery).
    bool backgroundIdle() const;

private:
    // Declared before the observables that refer into it.
    RecordingState m_state;

public:
    // Observable state.
    core::Observable<std::optional<QString>>& currentMeetingId = m_state.currentMeetingId;
    core::Observable<std::optional<QString>>& currentMessageId = m_state.currentMessageId;
    core::Observable<bool>& isRecording = m_state.isRecording;
    core::Observable<bool>& isPaused = m_state.isPaused;
    core::Observable<int>& elapsedSeconds = m_state.elapsedSeconds;
    core::Observable<std::optional<QDateTime>>& recordingStartedAt = m_state.recordingStartedAt;
    core::Observable<int>& maxRecordingSeconds = m_state.maxRecordingSeconds;
    core::Observable<std::chrono::seconds>& remainingTime = m_state.remainingTime;
    core::Observable<bool>& isLastMinute = m_state.isLastMinute;
    core::Observable<QMap<QString, bool>>& uploadingMeetings = m_state.uploadingMeetings;
    core::Observable<double> controlHeight{36.0};
    core::Observable<std::optional<QString>> startRequestMeetingId;

    // What the engine did, for tests, the harness and the benchmarks.
    Stats stats() const { return m_capture.stats(); }
    qint64 queuedBytes() const { return m_capture.queuedBytes(); }
    QStringList segmentPaths() const { return m_capture.segmentPaths(); }
    QString partPath() const { return m_capture.partPath(); }
    double currentGain() const { return m_capture.currentGain(); }
    bool isCollectingBuffers() const { return m_state.isCollectingBuffers; }
    // No change to a message row is waiting.
    bool rowWritesIdle() const;
    // The writer's write function; tests make it fail.
    void setWriteFn(PcmPartWriter::WriteFn fn) { m_capture.setWriteFn(std::move(fn)); }

signals:
    // The end of every accepted stop, with the finished file or none.
    void finalized(std::optional<QString> filePath);
    // A segment was cut; partial transcripts take it from here.
    void segmentCut(const QString& meetingId, const QString& messageId, int index,
                    const QString& path);
    // A final chunk was stored.
    void liveChunkStored(const QString& chunkId, const QString& text);
    // No usable microphone: a start found no input device it could open (missing; the start
    // failed and nothing was kept), the device sent nothing in the 3 s after the start (silent;
    // the recording was stopped and discarded), or it went quiet for 3 s during a recording
    // (stalled; the recording goes on, the stream is restarted at most three times). Screens
    // tell the user what to do.
    void microphoneUnavailable(recording::MicrophoneFault fault);

private:
    // The recording whose microphone sent nothing: stopped, its row and files discarded.
    QCoro::Task<void> discardSilentRecording();
    // The start's parts.
    void checkDiskSpace() const;
    // A running or starting recording, a stop or a waiting start: this start waits in their
    // place, and gives the outcome of its replay (cancelled when a later start replaced it or the
    // service closed first).
    QCoro::Task<core::Status> queueStart(QString meetingId, QString messageId, QString path);
    // The waiting start, 200 ms from now.
    void armWaitingStart();
    QCoro::Task<void> replayStart(QString meetingId, QString messageId, QString path,
                                  std::shared_ptr<core::Completion<core::Status>> done);
    static core::Status replacedStart();
    // No stream of an earlier recording may carry this one's audio. The start's outcome when it
    // ends here (a later start went ahead meanwhile, or the service went); none to go on.
    QCoro::Task<std::optional<core::Status>> resetSpeechStream(QString messageId);
    // Fails, keeping nothing (no part file, no row, the microphone released), when there is no
    // microphone or the database does not take the recording's row.
    QCoro::Task<core::Status> beginRecording(QString meetingId, QString messageId, QString dir);
    void onFinalized();

    // The elapsed clock.
    void startTimer(int baseSeconds);
    void onElapsedTick();
    void rebaseClockNoDown(int baseSeconds);

    // Pause, resume and the host.
    void applyPauseLocally();
    void pauseAudioStreaming();
    void applyResumeLocally();
    void resumeAudioStreaming();
    bool isSameSession(const std::optional<QString>& meetingId) const;
    void updateStateFromNative(const QString& status, const std::optional<QString>& meetingId,
                               int elapsed);
    void nativePaused(int elapsed);
    void nativeRecording(int elapsed);
    void runNativeStop(StopOptions options, bool clearElapsedAfter);

    // Stop-and-wait.
    QCoro::Task<core::Result<QString>> forceLocalFinalize();
    QCoro::Task<core::Result<QString>> waitForFinalize();
    // The finished file of the stop that just ended, or why it left none.
    core::Result<QString> finalizedOutcome(const std::optional<QString>& path) const;
    using WaitDone = std::function<void(const core::Result<QString>&)>;
    static QCoro::Task<void> finalizeForWait(QPointer<MeetingRecordingService> self,
                                             WaitDone complete);
    // One poll of a stop-and-wait: the finished file by its name or by its row.
    std::optional<QString> pollFinishedFile(const QString& meetingId, const QString& messageId,
                                            int tick) const;
    void armFinalizeWatchdog(std::chrono::milliseconds timeout,
                             std::shared_ptr<core::Completion<core::Result<QString>>> done,
                             WaitDone complete);

    void onSegmentCut(const QString& meetingId, const QString& messageId, int index,
                      const QString& path);
    void resetToIdle();
    void clearTimers();

    Dependencies m_deps;
    // The files and the row writes are the layers below's; held here (and made in the source) so
    // that this header needs neither.
    std::unique_ptr<media::MeetingUtils> m_files;
    std::unique_ptr<RowWrites> m_rows;

    std::optional<QString> m_pendingMeetingId;
    std::optional<QString> m_pendingMessageId;
    std::optional<QString> m_pendingPath;
    // What the waiting start's caller awaits.
    std::shared_ptr<core::Completion<core::Status>> m_pendingStart;
    // A start waits for its row: a start meanwhile waits for it.
    bool m_starting = false;
    std::optional<QString> m_sessionMeetingId;
    bool m_nativeStopInFlight = false;
    std::optional<bool> m_pendingShouldUpload;
    // Stops under way per meeting that upload what they recorded (uploadingMeetings shows them).
    QMap<QString, int> m_uploadsRunning;
    void countUpload(const QString& meetingId, int change);
    std::optional<QString> m_lastNativeStatus;
    std::optional<qint64> m_lastNativeStatusAt;
    std::optional<int> m_nativeStopElapsed;

    int m_maximumSeconds = kMaximumRecordingSeconds;
    QPointer<QObject> m_timeoutOwner;
    TimeoutHandler m_timeoutHandler;
    std::unique_ptr<core::TimerSource::Handle> m_elapsedTimer;
    qint64 m_elapsedTimerStartMs = 0;
    int m_elapsedBase = 0;
    std::unique_ptr<core::TimerSource::Handle> m_replayTimer;
    bool m_replayArmed = false;
    // Counts the starts that reached the stream reset, so a start that waited there can tell
    // whether a later one went ahead.
    quint64 m_startGeneration = 0;
    std::unique_ptr<core::TimerSource::Handle> m_stopWatchdogTimer;
    // The outcome of the latest stop, set before its finalized signal.
    core::Status m_lastStop;
    // Bytes of the segments cut so far: where the next segment starts in the audio.
    qint64 m_bytesBeforeSegment = 0;

    // The parts, in the order they are built.
    RecordingCapture m_capture;
    std::unique_ptr<PartialTranscripts> m_partials;
    LiveCaptions m_live;
    RecordingHandOff m_handOff;
    StopPipeline m_stop;
    std::unique_ptr<RecordingCleanup> m_cleanup;
    std::unique_ptr<RecordingRecovery> m_recovery;
    // Stops and starts that no caller waits for (the host's, the limit's, a waiting start's).
    core::TaskScope m_tasks;
    // The local finalisations of stop-and-wait.
    core::TaskScope m_finalizing;

    // ==== Live transcription (live_captions.h) ====
public:
    core::Observable<STTConnectionState>& sttConnectionState = m_live.sttConnectionState;
    // The status text the live views show under the state.
    core::Observable<QString>& sttStatusMessage = m_live.sttStatusMessage;
    // One map per language with "code", "name" and "displayName".
    core::Observable<QList<QMap<QString, QString>>>& supportedLanguages = m_live.supportedLanguages;
    // The running transcript of the current recording: its final chunks, then the interim text.
    core::Observable<QString>& transcriptText = m_live.transcriptText;

    // The stream client the recording's audio goes to; the composition root gives the program's.
    // Without one, live transcription stays disconnected and the recording runs on.
    void setSpeechToText(STTService* stt) { m_live.setSpeechToText(stt); }
    STTService* speechToText() const { return m_live.speechToText(); }
    // Launches the stream (without waiting for the service to answer).
    QCoro::Task<void> startRealTimeTranscription() { return m_live.startRealTimeTranscription(); }
    QCoro::Task<void> stopRealTimeTranscription() { return m_live.stopRealTimeTranscription(); }
    // Loads the service's languages, once per service life (again after a failed load).
    QCoro::Task<void> initializeSpeechToText(std::optional<models::JMeeting> meeting = {}) {
        return m_live.initializeSpeechToText(std::move(meeting));
    }
    // The reconnect button: up to five attempts 1, 2, 4, 8 and 10 s apart.
    QCoro::Task<void> manualReconnectStt() { return m_live.manualReconnectStt(); }
    bool isRealTimeTranscribing() const { return m_live.isRealTimeTranscribing(); }
    bool sttStreamReady() const { return sttConnectionState() == STTConnectionState::connected; }
    bool isSttReconnecting() const { return m_live.isSttReconnecting(); }
    int sttRetryCount() const { return m_live.sttRetryCount(); }
    // Completed by the first connection after the latest start (the resume waits on it).
    std::shared_ptr<core::Completion<bool>> sttReady() const { return m_live.sttReady(); }

    // ==== Recovery and clean-up (recording_recovery.h, recording_cleanup.h) ====
    // Finishes the recordings an interruption left on disk (segments listed in their rows, part
    // files, a merged file whose stop was cut off): one PCM file, conversion, hand-off. Runs the
    // clean-up of corrupted and orphaned recording files first. The recording running now and a
    // stop still finishing are left alone. A call while a run is under way waits for that run
    // and gives its outcome. A recording that cannot be rebuilt is logged and reported, its row
    // marked "failed" and its files kept; the others go on, and the run then fails (naming the
    // ones that did not come back), as it does without a database or when the engine goes.
    QCoro::Task<core::Status> recoverIncompleteRecordings();
    // Deletes the local audio files of the meeting's audio messages that are uploaded and sent
    // ("sent" or "unauthorized" with a storage path and a download URL, nothing pending).
    QCoro::Task<void> cleanupUploadedFilesForMeeting(QString meetingId);
    bool isRecovering() const;
    // The message being recorded, or whose stop has not finished, or held for its tab: recovery,
    // clean-up and the retry keep off.
    bool isBusyMessage(const QString& messageId) const {
        return m_state.isBusyMessage(messageId) || m_handOff.isHeld(messageId);
    }
    // Those messages: the one recorded now and the one whose stop has not finished.
    QStringList busyMessageIds() const {
        QStringList ids;
        if (currentMessageId())
            ids.append(*currentMessageId());
        if (m_state.isStopping && !m_state.lastRecordedMessageId.isEmpty())
            ids.append(m_state.lastRecordedMessageId);
        return ids;
    }

    // Rebuilds one interrupted recording and hands it over; an error ("No segments to recover",
    // "All segments missing", "Failed to merge segments", ...) leaves its files and list as they
    // were.
    QCoro::Task<core::Status> recoverSingleRecording(db::RMeetingMessage row);
};

} // namespace mavunt::recording
