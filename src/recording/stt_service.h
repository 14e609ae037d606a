#pragma once

#include "api/grpc_client.h"
#include "core/result.h"
#include "core/timer_source.h"
#include "db/app_settings.h"
#include "media/completion.h"
#include "recording/meeting_recording_service.h"
#include "recording/pcm_downsampler.h"

#include "stt.pb.h"

#include <grpcpp/channel.h>

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace mavunt::core {
class TaskScope;
}

namespace mavunt::wire {
struct CallSetup;
}

namespace mavunt::recording {

class SttCall;

// Where the speech-to-text channel goes, from the first source that has a value: the app
// settings' overrides, then the environment, then the main API host.
struct SttEndpointSources {
    std::optional<QString> settingsHost;
    std::optional<int> settingsPort;
    // Raw values of STT_GRPC_HOST and STT_GRPC_PORT.
    std::optional<QString> envHost;
    std::optional<QString> envPort;
    // GRPC_HOST, else the built-in host of the main API.
    QString mainHost;
};

// The client of the streaming speech-to-text service: one bidirectional StreamTranscribe call at
// a time carrying the recording's audio, downsampled to 16 kHz, and the chunks that come back.
// It owns its channel, the call and its 10-second handshake watch; callers own the decisions
// (reconnecting, stopping). Everything it reports arrives on the UI thread.
class STTService : public QObject, public LiveAudioSink {
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 50053;
    static constexpr std::chrono::seconds kStreamDeadline{7200};
    static constexpr std::chrono::seconds kHandshakeTimeout{10};
    static constexpr std::chrono::seconds kLanguagesTimeout{10};
    // A connection serves new calls for this long; the next call after it opens a fresh one.
    static constexpr std::chrono::seconds kConnectionAge{15};
    // 60 ms of 16 kHz audio: a hold that fewer, larger messages would need (see minMessageBytes).
    static constexpr qsizetype kMinMessageBytes = 1920;
    // A finished call whose service has not ended it within the finish's limit hands on late
    // results for at most this much longer.
    static constexpr std::chrono::seconds kLateResultsLimit{30};

    // The call options (the bearer metadata and the deadline) for a call of the given length; a
    // failure fails the start.
    using CallOptionsSource = std::function<QCoro::Task<core::Result<api::CallOptions>>(
        std::chrono::milliseconds timeout)>;

    struct Dependencies {
        std::shared_ptr<core::TimerSource> timers;
        CallOptionsSource callOptions;
        std::function<SttEndpointSources()> endpointSources;
        // Audio is held until this much has built up before it goes out; the tail goes out when
        // the stream is finished. None by default: holding 60 ms saves messages but did not make
        // captions come sooner, and it delays every word by up to that much.
        qsizetype minMessageBytes = 0;
        // Where the channels come from; a maker of the service's own when none is given.
        std::shared_ptr<wire::ChannelMaker> channels;
    };

    using Callbacks = SttStreamCallbacks;

    // The program's: Qt timers, the API layer's call options, the app settings and the
    // environment asset `env`, read at each connection; `env` outlives the service.
    static Dependencies systemDependencies(api::GrpcClient& grpcClient,
                                           db::AppSettings& appSettings, const core::DotEnv& env);

    explicit STTService(Dependencies dependencies, QObject* parent = nullptr);
    ~STTService() override;

    // The channel's endpoint for these sources (a port that is not a number gives 50053).
    static api::Endpoint resolveEndpoint(const SttEndpointSources& sources);
    // The transport rule of the channel: the main channels' parsed-host rule, which also admits
    // the private network 10.0.0.0/8 here.
    static bool isPlaintextHost(const QString& host);

    // Opens a stream for the recording; the configuration goes first, before any audio. Reports
    // through the callbacks; completes once the call is open (or failed, after onError).
    QCoro::Task<core::Status> startStreamTranscribe(QString meetingId,
                                                    std::optional<QString> meetingMessageId,
                                                    Callbacks callbacks);
    // One 48 kHz buffer of the recording, downsampled and queued on the open call; dropped when
    // the gate refuses or nothing streams. Never waits.
    void sendAudioData(const QByteArray& pcm);
    // Ends the current call at once; overlapping stops end together. What the service still had
    // to say is lost.
    QCoro::Task<void> stopStreamTranscribe();
    // Ends the current call in order: the audio held back goes out, the request side is closed
    // (the service then knows the audio has ended and sends its last results), and the responses
    // keep coming until the service ends the call or `limit` passes; then the call is released.
    // Nothing reaches onDone or onError meanwhile. An error when the service ended the call with
    // one; kDeadlineExceeded when the limit passed: the call then no longer counts as this
    // client's stream (a new one may start), but results that still come reach onTranscription
    // until the service ends the call or kLateResultsLimit passes.
    QCoro::Task<core::Status> finishStreamTranscribe(std::chrono::milliseconds limit);
    // Stops the stream and, when terminateChannel is set, forgets the channel so the next call
    // makes a new one.
    QCoro::Task<void> forceResetConnection(QString reason, bool terminateChannel);
    bool isStreaming() const override;
    // The codes of the languages the service offers; ["en", "ko"] when it cannot be asked.
    QCoro::Task<QStringList> getSupportedLanguages();

    // Whether audio may go out now (the recording collects, no reconnection runs); set by the
    // recording service.
    void setAudioGate(std::function<bool()> gate) { m_audioGate = std::move(gate); }

    // LiveAudioSink.
    void sendAudio(const QByteArray& pcm) override { sendAudioData(pcm); }

    bool hasChannel() const { return m_channel != nullptr; }
    // A call is open or being finished.
    bool hasCall() const { return m_call != nullptr; }
    // Finished calls still handing on late results.
    int lateCalls() const { return int(m_late.size()); }
    // Audio bytes (16 kHz) queued on calls so far, and those of the open call not yet written to
    // the connection; for tests and benchmarks.
    qint64 sentAudioBytes() const { return m_sentAudioBytes; }
    qint64 pendingAudioBytes() const;

private:
    std::shared_ptr<grpc::Channel> channel();
    // A call of the stream with its configuration queued.
    std::shared_ptr<SttCall> newCall(quint64 stream, const QString& meetingId,
                                     const std::optional<QString>& meetingMessageId);
    QCoro::Task<core::Result<api::CallOptions>> callOptions(std::chrono::milliseconds timeout);
    static wire::CallSetup callSetup(const api::CallOptions& options);
    void onResponse(quint64 stream, const StreamTranscribeResponse& response);
    void onStreamEnded(quint64 stream, bool ok, const QString& error);
    void onHandshakeTimeout(quint64 stream);
    void releaseStream();
    // Queues the audio held back on the call.
    void sendPendingAudio();

    Dependencies m_deps;
    std::shared_ptr<grpc::Channel> m_channel;
    qint64 m_channelMadeAtMs = 0;
    std::shared_ptr<SttCall> m_call;
    quint64 m_streamId = 0;
    std::optional<PcmDownsampler> m_downsampler;
    std::optional<char> m_oddByteCarry;
    QByteArray m_pendingAudio;
    Callbacks m_callbacks;
    bool m_firstResponseSeen = false;
    std::unique_ptr<core::TimerSource::Handle> m_handshakeTimer;
    std::optional<qint64> m_lastResponseAtMs;
    bool m_stopInProgress = false;
    std::shared_ptr<bool> m_stopDone;
    std::function<bool()> m_audioGate;
    qint64 m_sentAudioBytes = 0;
    // Set while finishStreamTranscribe waits for the service to end the call.
    std::shared_ptr<media::Completion<core::Status>> m_finishing;
    struct LateCall {
        std::shared_ptr<SttCall> call;
        std::function<void(const StreamTranscribeResponse&)> onTranscription;
        std::unique_ptr<core::TimerSource::Handle> limit;
    };
    // By stream number.
    std::map<quint64, LateCall> m_late;
    void keepForLateResults();
};

} // namespace mavunt::recording
