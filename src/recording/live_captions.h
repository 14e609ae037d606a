#pragma once

#include "core/awaiting.h"
#include "core/observable.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "core/timer_source.h"
#include "models/meeting/meeting.h"
#include "recording/recording_capture.h"
#include "recording/recording_state.h"
#include "recording/stt_connection_state.h"

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mavunt::db {
class DbServices;
}

namespace mavunt::recording {

class STTService;

// Live transcription of a recording: the speech-to-text stream's state and status texts, the
// automatic and the manual reconnection, and the chunks that come back, kept as
// RLiveTranscriptionChunk rows and joined into the running transcript.
class LiveCaptions : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        std::shared_ptr<core::TimerSource> timers;
        // The signed-in user; languages are loaded only for one.
        std::function<QString()> currentUserId;
    };

    // How long the stop waits for the service to end the stream once the audio has ended: the
    // recogniser's last finals (a second pass over the last utterance) come before that end.
    static constexpr std::chrono::milliseconds kStreamStopLimit{10000};

    LiveCaptions(Dependencies dependencies, db::DbServices& db, RecordingState& state,
                 RecordingCapture& capture, QObject* parent = nullptr);

    core::Observable<STTConnectionState> sttConnectionState{STTConnectionState::disconnected};
    // The status text the live views show under the state.
    core::Observable<QString> sttStatusMessage;
    // One map per language with "code", "name" and "displayName".
    core::Observable<QList<QMap<QString, QString>>> supportedLanguages;
    // The running transcript of the current recording: its final chunks, then the interim text.
    core::Observable<QString> transcriptText;

    void setSpeechToText(STTService* stt);
    STTService* speechToText() const;
    QCoro::Task<void> startRealTimeTranscription();
    QCoro::Task<void> stopRealTimeTranscription();
    QCoro::Task<void> initializeSpeechToText(std::optional<models::JMeeting> meeting = {});
    QCoro::Task<void> manualReconnectStt();
    bool isRealTimeTranscribing() const {
        return sttConnectionState() != STTConnectionState::disconnected;
    }
    bool isSttReconnecting() const { return m_isSttReconnecting; }
    int sttRetryCount() const { return m_sttRetryCount; }
    std::shared_ptr<core::Completion<bool>> sttReady() const { return m_sttReadyCompleter; }

    // A recording started: interim chunks of the meeting become final, the transcript is read
    // again and the stream starts.
    void recordingStarted(const QString& meetingId);
    // A pause ends the stream; the recording keeps its files.
    void paused();
    // The stream again after a resume.
    void resumed();
    void stopReconnectTimer() { m_sttReconnectTimer.reset(); }

signals:
    // A final chunk was stored.
    void liveChunkStored(const QString& chunkId, const QString& text);

private:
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
    // The stream of this recording ended before its recogniser: its open captions close.
    void closeStreamCaptions(const QString& meetingId, const std::optional<QString>& messageId);
    void handleTranscription(const StreamTranscribeResponse& response, const QString& meetingId,
                             const QString& messageId);
    QCoro::Task<void> storeChunk(StreamTranscribeResponse response, QString meetingId,
                                 QString messageId);
    void updateTranscriptionFromRealm();
    QCoro::Task<void> cleanupInterimChunksForNewRecording(QString meetingId);
    // Interim caption rows become final (each announced as a stored final chunk): the meeting's
    // before a new recording and when a recording's audio has ended; one recording's when its
    // stream ended before its recogniser (failed, refused, or cut for a pause), as the service
    // then keeps each caption it last showed as that utterance's final.
    enum class Closing { BeforeNewRecording, RecordingEnded, StreamEnded };
    QCoro::Task<void> finalizeInterimChunks(QString meetingId, Closing closing,
                                            QString messageId = {});
    void initializeChunkManagement();

    Dependencies m_deps;
    db::DbServices& m_db;
    RecordingState& m_state;
    RecordingCapture& m_capture;

    QPointer<STTService> m_stt;
    QString m_interimText;
    // Final chunks taken in this service's life: a repeat that arrives while the first is still
    // being written is skipped as well as one already stored.
    QSet<QString> m_finalChunkIds;
    // Interim chunks made final here when their recording's audio ended: the service's own final
    // of one (the accurate text) still replaces it, once.
    QSet<QString> m_closedHere;
    bool m_sttInitialized = false;
    bool m_isSttReconnecting = false;
    int m_sttRetryCount = 0;
    std::unique_ptr<core::TimerSource::Handle> m_sttReconnectTimer;
    std::shared_ptr<core::Completion<bool>> m_sttReadyCompleter;
    // Owns the live-transcription tasks nobody waits for (launches, ticks, chunk writes). A child,
    // so it goes after this object's guards are cleared.
    core::TaskScope* m_tasks = nullptr;
};

} // namespace mavunt::recording
