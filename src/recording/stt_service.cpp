#include "recording/stt_service.h"

#include "core/dot_env.h"
#include "core/error_code.h"
#include "core/logger.h"
#include "db/app_settings.h"
#include "recording/stt_call.h"
#include "wire/grpc_bridge.h"

#include "stt.grpc.pb.h"

#include <QPointer>

namespace mavunt::recording {

using core::logger;

namespace {

constexpr QLatin1StringView kArea{"[STT]"};

QString text(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

QString rawOrNull(const std::optional<QString>& value) {
    return value ? *value : QStringLiteral("null");
}

// The channel settings. grpc++ offers all of them but one: a connection's age is a server
// setting (GRPC_ARG_MAX_CONNECTION_AGE_MS), so the client keeps it itself: STTService::channel()
// replaces a channel older than kConnectionAge when the next call starts. Every channel has a
// subchannel pool of its own, so a new channel is a new connection, and a call already running
// keeps its channel (its stub holds it) until it ends. Back-off stays gRPC's default.
wire::ChannelSettings channelSettings() {
    using std::chrono::milliseconds;
    wire::ChannelSettings settings;
    settings.uncompressed = true;
    settings.keepAlive =
        wire::ChannelSettings::KeepAlive{milliseconds(10 * 1000), milliseconds(5 * 1000), true, 0};
    settings.idleTimeout = milliseconds(7200 * 1000);
    settings.ignoreProxy = true;
    settings.ownConnection = true;
    return settings;
}

} // namespace

wire::CallSetup STTService::callSetup(const api::CallOptions& options) {
    wire::CallSetup setup;
    for (auto it = options.metadata.cbegin(); it != options.metadata.cend(); ++it)
        setup.metadata.emplace_back(it.key().toStdString(), it.value().toStdString());
    setup.timeout = options.timeout;
    return setup;
}

// ---- set-up

STTService::STTService(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)) {
    if (!m_deps.timers)
        m_deps.timers = core::TimerSource::system();
    if (!m_deps.channels)
        m_deps.channels = std::make_shared<wire::ChannelMaker>();
}

STTService::~STTService() {
    m_handshakeTimer.reset();
    if (m_call)
        m_call->cancel();
    for (auto& [stream, late] : m_late) {
        late.limit.reset();
        late.call->cancel();
    }
    if (m_finishing)
        m_finishing->set(
            core::Error::make(core::errc::kCancelled, QStringLiteral("the client is gone")));
}

std::shared_ptr<grpc::Channel> STTService::channel() {
    const qint64 now = m_deps.timers->nowMs();
    if (m_channel && now - m_channelMadeAtMs < qint64(kConnectionAge.count()) * 1000)
        return m_channel;
    const SttEndpointSources sources =
        m_deps.endpointSources ? m_deps.endpointSources() : SttEndpointSources{};
    const api::Endpoint endpoint = resolveEndpoint(sources);
    if (!m_channel) {
        logger.info(kArea + QStringLiteral(" STT Connection - Host: ") + endpoint.host +
                    QStringLiteral(", Port: ") + QString::number(endpoint.port) +
                    QStringLiteral(", Env Port: ") + rawOrNull(sources.envPort));
    }
    // Made before the old one goes, so gRPC never sees its last callback channel leave; the
    // maker keeps its first channel for the same reason.
    m_channel = m_deps.channels->make(endpoint.target().toStdString(),
                                      api::credentialsFor(endpoint), channelSettings());
    m_channelMadeAtMs = now;
    logger.debug(kArea + QStringLiteral(" STT Channel created - host: ") + endpoint.host +
                 QStringLiteral(", port: ") + QString::number(endpoint.port) +
                 QStringLiteral(", secure: ") + text(!endpoint.plaintext));
    return m_channel;
}

QCoro::Task<core::Result<api::CallOptions>>
STTService::callOptions(std::chrono::milliseconds timeout) {
    if (!m_deps.callOptions)
        co_return api::CallOptions{{}, timeout};
    auto options = m_deps.callOptions(timeout);
    co_return co_await std::move(options);
}

// ---- the stream

qint64 STTService::pendingAudioBytes() const {
    return m_call ? m_call->queuedBytes() : 0;
}

bool STTService::isStreaming() const {
    return m_call && m_call->isOpenForWrites();
}

std::shared_ptr<SttCall> STTService::newCall(quint64 stream, const QString& meetingId,
                                             const std::optional<QString>& meetingMessageId) {
    QPointer<STTService> self(this);
    auto call = std::make_shared<SttCall>(
        [self, stream](StreamTranscribeResponse response) {
            wire::postToEventLoop([self, stream, response = std::move(response)] {
                if (self)
                    self->onResponse(stream, response);
            });
        },
        [self, stream](grpc::Status status) {
            const bool ok = status.ok();
            const QString error = ok ? QString()
                                     : core::errcToString(wire::errorCode(status.error_code())) +
                                           QStringLiteral(": ") +
                                           QString::fromStdString(status.error_message());
            wire::postToEventLoop([self, stream, ok, error] {
                if (self)
                    self->onStreamEnded(stream, ok, error);
            });
        });
    // The configuration is queued before anyone can see the stream, so audio always follows it.
    StreamTranscribeRequest configuration;
    configuration.set_encoding(StreamTranscribeRequest::PCM16);
    configuration.set_meetingid(meetingId.toStdString());
    if (meetingMessageId)
        configuration.set_meetingmessageid(meetingMessageId->toStdString());
    call->enqueue(std::move(configuration));
    return call;
}

QCoro::Task<core::Status> STTService::startStreamTranscribe(QString meetingId,
                                                            std::optional<QString> meetingMessageId,
                                                            Callbacks callbacks) {
    QPointer<STTService> self(this);
    logger.info(kArea + QStringLiteral(" Starting the stream"));
    m_oddByteCarry.reset();
    if (meetingId.isEmpty()) {
        logger.error(kArea + QStringLiteral(" Cannot start the stream without a meeting id"));
        if (callbacks.onError)
            callbacks.onError();
        co_return core::Error::make(core::errc::kInvalidArgument, QStringLiteral("no meeting id"));
    }
    const SttEndpointSources sources =
        m_deps.endpointSources ? m_deps.endpointSources() : SttEndpointSources{};
    logger.info(kArea + QStringLiteral(" Environment check - STT_GRPC_HOST: ") +
                rawOrNull(sources.envHost) + QStringLiteral(", STT_GRPC_PORT: ") +
                rawOrNull(sources.envPort));
    logger.debug(kArea + QStringLiteral(" Audio goes out as PCM16; no encoder is made"));

    // One call at a time: a call still here (ended by the service but not yet seen to end, or
    // being finished) is let go first, so nothing of it reaches the new stream.
    if (m_call)
        releaseStream();
    m_downsampler.emplace();
    m_pendingAudio.clear();
    m_callbacks = callbacks;
    m_lastResponseAtMs.reset();
    m_firstResponseSeen = false;
    m_handshakeTimer.reset();
    auto call = newCall(++m_streamId, meetingId, meetingMessageId);
    const quint64 stream = m_streamId;
    m_call = call;
    logger.info(kArea + QStringLiteral(" Sending initial handshake request, meetingId: ") +
                meetingId);

    auto optionsTask = callOptions(kStreamDeadline);
    const core::Result<api::CallOptions> options = co_await std::move(optionsTask);
    if (!self)
        co_return core::Error::make(core::errc::kCancelled, QStringLiteral("the client is gone"));
    if (!options) {
        logger.error(kArea + QStringLiteral(" Failed to start STT streaming: ") +
                     options.error().toString());
        if (m_call == call)
            releaseStream();
        if (callbacks.onError)
            callbacks.onError();
        co_return options.error();
    }
    // A stream finished while it started still goes out: its audio is queued and the request
    // side closes once that is written.
    const bool finishing = m_call == call && m_finishing;
    if (m_call != call || (!call->isOpenForWrites() && !finishing)) {
        logger.error(kArea + QStringLiteral(" Failed to start STT streaming: ") +
                     QStringLiteral("the stream was stopped while it started"));
        if (callbacks.onError)
            callbacks.onError();
        co_return core::Error::make(core::errc::kCancelled, QStringLiteral("stopped"));
    }
    wire::CallSetup setup = callSetup(*options);
    setup.timeout = std::chrono::milliseconds(kStreamDeadline);
    setup.apply(call->context());
    call->open(::STTService::NewStub(channel()), call);
    if (finishing)
        co_return core::Status();

    m_handshakeTimer =
        m_deps.timers->after(kHandshakeTimeout, [this, stream] { onHandshakeTimeout(stream); });
    if (callbacks.onConnected)
        callbacks.onConnected();
    co_return core::Status();
}

void STTService::onResponse(quint64 stream, const StreamTranscribeResponse& response) {
    if (const auto late = m_late.find(stream); late != m_late.end()) {
        logger.info(kArea + QStringLiteral(" A late result of a finished stream"));
        if (late->second.onTranscription)
            late->second.onTranscription(response);
        return;
    }
    if (stream != m_streamId || !m_call)
        return;
    m_lastResponseAtMs = m_deps.timers->nowMs();
    if (!m_firstResponseSeen) {
        m_firstResponseSeen = true;
        m_handshakeTimer.reset();
        logger.info(kArea + QStringLiteral(" First response: the service answers"));
        // A stream being finished only hands on its results: its owner has moved on.
        if (m_callbacks.onConnected && !m_finishing)
            m_callbacks.onConnected();
    }
    if (m_callbacks.onTranscription)
        m_callbacks.onTranscription(response);
}

void STTService::onStreamEnded(quint64 stream, bool ok, const QString& error) {
    if (const auto late = m_late.find(stream); late != m_late.end()) {
        logger.info(kArea + QStringLiteral(" A finished stream ended after its late results") +
                    (ok ? QString() : QStringLiteral(": ") + error));
        m_late.erase(late);
        return;
    }
    if (stream != m_streamId || !m_call)
        return;
    m_handshakeTimer.reset();
    if (m_finishing) {
        // The end a finish waits for: every response before it has been handed on.
        logger.info(kArea + QStringLiteral(" The service ended the stream after its last results") +
                    (ok ? QString() : QStringLiteral(": ") + error));
        m_finishing->set(ok ? core::Status() : core::Error::make(core::errc::kUnavailable, error));
        return;
    }
    if (ok) {
        logger.debug(kArea + QStringLiteral(" The service ended the stream"));
        if (m_callbacks.onDone)
            m_callbacks.onDone();
        return;
    }
    logger.error(kArea + QStringLiteral(" STT Stream error: ") + error);
    const QString lower = error.toLower();
    QString kind = QStringLiteral("other");
    for (const char* word : {"keepalive", "ping", "timeout", "unavailable", "connection"}) {
        if (lower.contains(QLatin1String(word))) {
            kind = QLatin1String(word);
            break;
        }
    }
    logger.error(kArea + QStringLiteral(" Error kind: ") + kind);
    if (m_callbacks.onError)
        m_callbacks.onError();
}

void STTService::onHandshakeTimeout(quint64 stream) {
    m_handshakeTimer.reset();
    if (stream != m_streamId || !m_call || m_firstResponseSeen)
        return;
    logger.error(kArea + QStringLiteral(" No answer from the STT server within 10 s"));
    const auto onError = m_callbacks.onError;
    releaseStream();
    if (onError)
        onError();
}

void STTService::releaseStream() {
    m_handshakeTimer.reset();
    m_pendingAudio.clear();
    if (const auto call = std::exchange(m_call, nullptr))
        call->cancel();
    m_downsampler.reset();
    if (const auto finishing = std::exchange(m_finishing, nullptr))
        finishing->set(
            core::Error::make(core::errc::kCancelled, QStringLiteral("the stream was stopped")));
}

void STTService::sendPendingAudio() {
    if (m_pendingAudio.isEmpty() || !m_call)
        return;
    StreamTranscribeRequest request;
    request.set_chunkdata(m_pendingAudio.constData(), size_t(m_pendingAudio.size()));
    const qsizetype size = m_pendingAudio.size();
    m_pendingAudio.clear();
    if (!m_call->enqueue(std::move(request))) {
        logger.error(kArea + QStringLiteral(" Error processing audio: the stream cannot take it"));
        return;
    }
    m_sentAudioBytes += size;
}

void STTService::sendAudioData(const QByteArray& pcm) {
    if (m_audioGate && !m_audioGate())
        return;
    if (!isStreaming() || !m_downsampler) {
        logger.warning(kArea + QStringLiteral(" Audio dropped: nothing streams"));
        return;
    }
    QByteArray out = m_downsampler->process(pcm);
    if (m_oddByteCarry) {
        out.prepend(*m_oddByteCarry);
        m_oddByteCarry.reset();
    }
    if (out.size() % 2 != 0) {
        m_oddByteCarry = out.back();
        out.chop(1);
    }
    // Each microphone buffer goes out as it comes, unless a hold was asked for.
    m_pendingAudio += out;
    if (m_pendingAudio.size() < m_deps.minMessageBytes)
        return;
    sendPendingAudio();
}

QCoro::Task<core::Status> STTService::finishStreamTranscribe(std::chrono::milliseconds limit) {
    QPointer<STTService> self(this);
    if (!m_call)
        co_return core::Status();
    if (m_finishing) {
        // Overlapping finishes: the later one stops the call at once.
        auto stop = stopStreamTranscribe();
        co_await stop;
        co_return core::Error::make(core::errc::kCancelled, QStringLiteral("finished twice"));
    }
    const std::shared_ptr<SttCall> call = m_call;
    // The tail held back for a full message is audio like any other.
    sendPendingAudio();
    m_oddByteCarry.reset();
    // The service may take the rest of the limit over its last results; the handshake watch
    // would only get in the way now.
    m_handshakeTimer.reset();
    auto ended = std::make_shared<media::Completion<core::Status>>();
    m_finishing = ended;
    call->closeWrites();
    logger.info(kArea + QStringLiteral(" Audio ended; waiting for the last results"));
    auto limitTimer = m_deps.timers->after(limit, [ended] {
        ended->set(core::Error::make(core::errc::kDeadlineExceeded,
                                     QStringLiteral("the service did not end the stream in time")));
    });
    const core::Status status = co_await media::Completion<core::Status>::wait(ended);
    limitTimer.reset();
    if (!self)
        co_return status;
    if (m_finishing == ended)
        m_finishing.reset();
    if (m_call == call) {
        if (!status && status.error().code == core::errc::kDeadlineExceeded)
            keepForLateResults();
        m_callbacks = {};
        m_lastResponseAtMs.reset();
        releaseStream();
        logger.info(kArea + QStringLiteral(" Stream finished"));
    }
    co_return status;
}

void STTService::keepForLateResults() {
    // The recogniser may still be working through the audio: what it finds belongs to the
    // recording all the same, so the call stays to hand it on, apart from the client's stream.
    const quint64 stream = m_streamId;
    LateCall late;
    late.call = std::exchange(m_call, nullptr);
    late.onTranscription = m_callbacks.onTranscription;
    late.limit = m_deps.timers->after(kLateResultsLimit, [this, stream] {
        const auto found = m_late.find(stream);
        if (found == m_late.end())
            return;
        logger.warning(kArea + QStringLiteral(" A finished stream gave no end in time; dropped"));
        // The handle may go inside its own timer's callback.
        const std::shared_ptr<SttCall> call = found->second.call;
        m_late.erase(found);
        call->cancel();
    });
    m_late.emplace(stream, std::move(late));
}

QCoro::Task<void> STTService::stopStreamTranscribe() {
    // Nothing here waits: gRPC finishes a cancelled call on its own and the call frees itself,
    // so overlapping stops find the work done.
    if (m_stopInProgress)
        co_return;
    m_stopInProgress = true;
    if (m_call) {
        m_callbacks = {};
        m_lastResponseAtMs.reset();
        releaseStream();
        logger.info(kArea + QStringLiteral(" Stream stopped"));
    }
    m_downsampler.reset();
    m_stopInProgress = false;
    m_oddByteCarry.reset();
    co_return;
}

QCoro::Task<void> STTService::forceResetConnection(QString reason, bool terminateChannel) {
    QPointer<STTService> self(this);
    logger.warning(kArea + QStringLiteral(" STT force reset (terminateChannel=") +
                   text(terminateChannel) + QStringLiteral(", reason=") + reason +
                   QStringLiteral(")"));
    auto stop = stopStreamTranscribe();
    co_await stop;
    if (!self)
        co_return;
    // grpc++ cannot shut a channel down under its calls; the stream was cancelled just now, and
    // the channel closes its connection once nothing holds it.
    if (terminateChannel && m_channel) {
        m_channel.reset();
        logger.info(kArea + QStringLiteral(" Channel terminated"));
    }
    m_lastResponseAtMs.reset();
}

} // namespace mavunt::recording
