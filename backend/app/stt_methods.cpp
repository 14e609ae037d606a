// The speech-to-text service: live captions recognised on this machine.
#include "app_service.h"
#include "extractive_summary.h"
#include "meetings.h"
#include "proto_documents.h"

#include "speech/recognizer_worker.h"
#include "speech/worker_threads.h"

#include "core/logger.h"

#include "stt.pb.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <malloc.h>

#include <optional>

namespace mavunt::backend::app {

namespace {

const QString kMethod = QStringLiteral("/STTService/StreamTranscribe");
constexpr qint64 kBytesPerSecond = qint64(speech::Recognizer::kSampleRate) * 2;
// A missing meeting answers as one the caller is not in: nothing is told about it.
constexpr QLatin1StringView kNotParticipant{"not a participant of this meeting"};
// The caption of a stretch that a stream which had fallen behind left out to catch up: a reader
// sees that something was said there, never a gap read as silence.
const std::string kSkippedText = "[\u2026]";

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QByteArray serialize(const google::protobuf::Message& message) {
    return QByteArray::fromStdString(message.SerializeAsString());
}

QString chunkPath(const QString& meetingId, const QString& chunkId) {
    return QStringLiteral("meeting/%1/live_transcription_chunk/%2").arg(meetingId, chunkId);
}

QString seconds(qint64 ms) {
    return QString::number(double(ms) / 1000.0, 'g', 4);
}

class TranscribeStream;

// The streams of the service and what they hold: a recogniser thread each, counted per user
// until the thread is joined, so that a user's streams that ended but still decode or load count
// too. Lives as long as the server; its streams are stopped before their threads are joined.
class SpeechStreams : public QObject {
public:
    SpeechStreams(AppData& data, const BackendOptions::SpeechLimits& limits, QObject* parent)
        : QObject(parent), m_data(data), m_limits(limits), m_pool(data.server().recognizers()) {}
    ~SpeechStreams() override;

    const BackendOptions::SpeechLimits& limits() const { return m_limits; }
    AppData& data() { return m_data; }
    speech::WorkerThreads& threads() { return m_threads; }

    bool hasRoomFor(const QString& uid) const {
        return m_openPerUser.value(uid) < m_limits.streamsPerUser;
    }
    void start(const std::shared_ptr<ServerCall>& call, const QString& uid, QString meetingId,
               QString messageId);

private:
    void released(const QString& uid);

    AppData& m_data;
    BackendOptions::SpeechLimits m_limits;
    QHash<QString, int> m_openPerUser;
    std::vector<std::weak_ptr<TranscribeStream>> m_streams;
    // Shared with the file recognitions.
    std::shared_ptr<speech::RecognizerSlots> m_pool;
    // Last: destroyed first, so that the streams' threads are joined before the rest goes.
    speech::WorkerThreads m_threads;
};

// One StreamTranscribe call from its accepted configuration to its end. Decoding runs on the
// worker's thread; chunks are answered and stored here, on the server's thread. Lives as long as
// the call's handlers hold it.
class TranscribeStream : public QObject {
public:
    TranscribeStream(SpeechStreams& streams, std::shared_ptr<ServerCall> call, QString meetingId,
                     QString messageId)
        : m_data(streams.data()), m_limits(streams.limits()), m_call(std::move(call)),
          m_meetingId(std::move(meetingId)), m_messageId(std::move(messageId)) {}

    // The worker goes first: from then on its thread posts nothing to this object.
    ~TranscribeStream() override { m_worker.reset(); }

    void begin(const std::shared_ptr<TranscribeStream>& self, speech::WorkerThreads& threads,
               speech::PoolClaim claim, std::function<void()> threadJoined) {
        speech::RecognizerWorker::Callbacks callbacks;
        callbacks.hypotheses = [this](const std::vector<speech::Hypothesis>& made) {
            for (const auto& hypothesis : made)
                deliver(hypothesis);
        };
        callbacks.consumed = [](qint64) {};
        callbacks.failed = [this](const std::string& reason) {
            core::logger.error(QStringLiteral("[stt] recogniser failed to start"), text(reason));
            m_call->fail(grpc::StatusCode::UNAVAILABLE,
                         QStringLiteral("speech recognition is not available: ") + text(reason));
        };
        callbacks.finished = [this] {
            if (!meetingStillOpen())
                return;
            // The stream's last sentences reach the summary too, however few came since.
            if (m_newFinals > 0)
                summarize();
            m_call->finish(m_endStatus);
        };
        m_worker = std::make_unique<speech::RecognizerWorker>(
            speech::RecognizerModel::installed(), this, std::move(callbacks), threads,
            std::move(threadJoined),
            speech::RecognizerOptions{
                .decoder = m_limits.decoder,
                .pool = std::move(claim),
                .workAfterEnd = std::chrono::milliseconds(m_limits.workAfterEndMs),
                // Half the lag at which the stream is refused.
                .keepUpWithin = std::chrono::milliseconds(m_limits.maxLeadMs / 2)});

        // The handlers hold the stream; the call drops them when it is done.
        m_call->onMessage([self](const QByteArray& bytes) { self->received(bytes); });
        m_call->onReadEnd([self] {
            // The client has said all: what is queued is still decoded and its last finals sent,
            // for as long as somebody reads them, and within a bound (workAfterEndMs).
            self->m_silence.stop();
            if (self->m_worker)
                self->m_worker->end();
            self->m_unread.start();
        });
        m_call->onCancel([self] {
            self->closeOpenUtterances();
            self->abandon();
        });

        m_silence.setSingleShot(true);
        m_silence.setInterval(std::chrono::milliseconds(m_limits.silenceTimeoutMs));
        QObject::connect(&m_silence, &QTimer::timeout, this, [this] {
            core::logger.info(QStringLiteral("[stt] stream closed: no audio for %1 s")
                                  .arg(seconds(m_limits.silenceTimeoutMs)));
            endWith(grpc::Status(grpc::StatusCode::DEADLINE_EXCEEDED,
                                 QStringLiteral("no audio for %1 s")
                                     .arg(seconds(m_limits.silenceTimeoutMs))
                                     .toStdString()));
        });
        m_silence.start();
        m_started.start();
        // A client that half-closed and reads nothing any more is gone as far as its answers go:
        // its recognition stops rather than decode for nobody.
        m_unread.setInterval(std::chrono::milliseconds(kUnreadCheckMs));
        QObject::connect(&m_unread, &QTimer::timeout, this, [this] {
            if (m_call->writeWaitingMs() < kUnreadLimitMs)
                return;
            core::logger.info(QStringLiteral("[stt] stream closed: its answers are not read"));
            m_unread.stop();
            refuse(grpc::StatusCode::CANCELLED, QStringLiteral("the answers are not read"));
        });

        // The client counts the stream as answered from its first response on.
        StreamTranscribeResponse connected;
        connected.set_connected(true);
        m_call->write(serialize(connected));
        m_call->read();
    }

    // Stops decoding at once; nothing more is answered.
    void abandon() {
        m_silence.stop();
        m_unread.stop();
        m_worker.reset();
    }

private:
    void received(const QByteArray& bytes) {
        StreamTranscribeRequest request;
        if (!request.ParseFromArray(bytes.constData(), int(bytes.size())))
            return refuse(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("unreadable request"));
        if (request.has_meetingid() || request.has_meetingmessageid() || request.has_encoding())
            return refuse(grpc::StatusCode::INVALID_ARGUMENT,
                          QStringLiteral("the configuration comes once, first"));
        if (!m_worker)
            return;
        if (!request.chunkdata().empty()) {
            if (!meetingStillOpen())
                return;
            m_silence.start();
            m_receivedBytes += qint64(request.chunkdata().size());
            // A microphone cannot be ahead of the clock; a client that is, by more than the
            // allowance, would have us queue and decode without bound. Refused, not dropped: a
            // gap in the audio would be transcribed as if nothing had been said.
            const qint64 leadMs = m_receivedBytes * 1000 / kBytesPerSecond - m_started.elapsed();
            if (leadMs > m_limits.maxLeadMs)
                return refuse(grpc::StatusCode::RESOURCE_EXHAUSTED,
                              QStringLiteral("the audio arrives faster than real time (%1 s "
                                             "ahead; %2 s allowed)")
                                  .arg(seconds(leadMs), seconds(m_limits.maxLeadMs)));
            // A recogniser that cannot keep up (a machine short of CPU) would bring its captions
            // later and later, and the queue would grow with the call. What queued up while it
            // waited for its recogniser, or while the model loaded, is not its fault: it is held
            // beyond the bound until caught up, up to twice the allowance (the grace) in all, so
            // that speech is decoded late rather than lost. Past a bound the stream goes on:
            // refused, it would lose all it held and its user would wait again at the back of
            // the queue. The oldest audio is skipped instead (all of it for a running recogniser
            // that is behind, so that its captions come in time again; what exceeds the
            // allowance for one that waits or loads), and its captions mark the stretch.
            const auto backlog = m_worker->backlog();
            using Phase = speech::PooledRecognizer::Phase;
            const bool running = backlog.phase == Phase::Running;
            const qint64 pendingMs = backlog.pendingBytes * 1000 / kBytesPerSecond;
            const qint64 behindMs =
                (backlog.pendingBytes - backlog.excusedBytes) * 1000 / kBytesPerSecond;
            const bool pastGrace = pendingMs > 2 * m_limits.maxLeadMs;
            if (pastGrace || (running && behindMs > m_limits.maxLeadMs)) {
                const qint64 skipped =
                    m_worker->skipQueued(running ? 0 : m_limits.maxLeadMs * kBytesPerSecond / 1000);
                core::logger.info(
                    (running ? QStringLiteral("[stt] recognition has fallen %1 s behind the "
                                              "audio: %2 s of it are skipped")
                             : QStringLiteral("[stt] no recogniser came free for %1 s of audio: "
                                              "the oldest %2 s of it are skipped"))
                        .arg(seconds(pendingMs), seconds(skipped * 1000 / kBytesPerSecond)));
            }
            std::string pcm;
            pcm.swap(*request.mutable_chunkdata());
            m_worker->push(std::move(pcm));
        }
        m_call->read();
    }

    bool meetingOpen() const {
        const auto& caller = m_call->caller();
        const auto meeting =
            caller ? participantMeeting(m_data, m_meetingId, *caller) : std::nullopt;
        return meeting && !meeting->has_deletedat();
    }

    // A meeting deleted (or left) while its stream runs takes no more audio and no more chunks:
    // the stream ends as one opened for a missing meeting would have been refused.
    bool meetingStillOpen() {
        if (meetingOpen())
            return true;
        core::logger.info(QStringLiteral("[stt] stream closed: its meeting is gone"));
        refuse(grpc::StatusCode::PERMISSION_DENIED, kNotParticipant);
        return false;
    }

    void refuse(grpc::StatusCode code, const QString& message) {
        closeOpenUtterances();
        abandon();
        m_call->fail(code, message);
    }

    // Decodes what is queued, sends the last finals, then closes with the status.
    void endWith(const grpc::Status& status) {
        if (!m_worker || m_call->isFinishing())
            return;
        m_endStatus = status;
        m_worker->end();
    }

    // The stream ends before its recogniser does (the client went, or was refused): what it
    // showed of an utterance as interim is that utterance's last word, so its document becomes
    // final (a participant's panel would otherwise keep a line that never ends). A final the
    // recogniser had already made replaces it when it comes.
    void closeOpenUtterances() {
        if (m_closing)
            return;
        m_closing = true;
        if (m_utterances.isEmpty() || !meetingOpen())
            return;
        const auto now = core::Instant::nowUtc();
        for (auto it = m_utterances.begin(); it != m_utterances.end(); ++it) {
            if (!it->shown)
                continue;
            PLiveTranscriptionChunk chunk = *it->shown;
            chunk.set_isfinal(true);
            *chunk.mutable_updatedat() = toTimestamp(now);
            store(chunk);
            it->shown.reset();
        }
    }

    void store(const PLiveTranscriptionChunk& chunk) {
        // A chunk of a recording whose message was deleted while the stream still decoded it is
        // not stored: without its message it would be every participant's caption. The store
        // asks with the write; the meeting's own captions stop with the meeting.
        const auto stored =
            m_data.writeDocument(chunkPath(m_meetingId, text(chunk.id())), cloud::WriteMode::Set,
                                 toDocument(chunk), ForId{m_meetingId, m_messageId});
        if (stored)
            return;
        if (stored.error().code == BackendStore::kDeletedId)
            core::logger.info(QStringLiteral("[stt] chunk dropped: ") + stored.error().message);
        else
            core::logger.error(QStringLiteral("[stt] chunk not stored"), stored.error().toString());
    }

    void deliver(const speech::Hypothesis& hypothesis) {
        // A final made while the stream closes can no longer be answered, but it is kept: the
        // cloud copy is what the other participants, and a panel opened later, read. Interims
        // are not: nothing after them would end them.
        const bool answerable = !m_call->isFinishing() && !m_closing;
        if (!answerable && !hypothesis.isFinal)
            return;
        if (answerable ? !meetingStillOpen() : !meetingOpen())
            return;
        const auto now = core::Instant::nowUtc();
        auto known = m_utterances.find(hypothesis.utterance);
        if (known == m_utterances.end())
            known = m_utterances.insert(hypothesis.utterance, Utterance{AppData::newId(), now, {}});

        PLiveTranscriptionChunk chunk;
        chunk.set_id(known->id.toStdString());
        chunk.set_meetingid(m_meetingId.toStdString());
        if (!m_messageId.isEmpty())
            chunk.set_meetingmessageid(m_messageId.toStdString());
        chunk.set_text(hypothesis.skipped ? kSkippedText : hypothesis.text);
        chunk.set_language("en");
        // Interim and final versions of an utterance keep the time it was first heard, which
        // orders the chunks and spaces them in the transcript.
        *chunk.mutable_createdat() = toTimestamp(known->createdAt);
        *chunk.mutable_updatedat() = toTimestamp(now);
        chunk.set_startduration(float(hypothesis.startSample) / speech::Recognizer::kSampleRate);
        chunk.set_endduration(float(hypothesis.endSample) / speech::Recognizer::kSampleRate);
        chunk.set_isfinal(hypothesis.isFinal);
        chunk.set_speaker(0);
        if (hypothesis.isFinal)
            m_utterances.erase(known);
        else
            known->shown = chunk;

        if (answerable) {
            StreamTranscribeResponse response;
            *response.mutable_chunk() = chunk;
            m_call->write(serialize(response));
        }
        store(chunk);
        if (hypothesis.isFinal) {
            ++m_newFinals;
            if (m_newFinals >= kFinalsPerSummary &&
                (!m_lastSummary.isValid() || m_lastSummary.elapsed() >= kSummaryIntervalMs))
                summarize();
        }
    }

    // The live summary on the meeting's document: extractive, labelled, from its final chunks.
    void summarize() {
        m_newFinals = 0;
        m_lastSummary.start();
        writeLiveSummary(m_data, m_meetingId);
    }

    static constexpr int kFinalsPerSummary = 5;
    static constexpr qint64 kUnreadCheckMs = 250;
    static constexpr qint64 kUnreadLimitMs = 750;
    // Whether a half-closed client still reads cannot be told here: its answers are small, and
    // the transport takes them until the client's receive window is full (m_unread), long after
    // a stream of queued audio has been decoded for nobody. So the audio still queued at the
    // half-close is decoded with the work it needs, as this stream's recogniser has measured it,
    // and never more than SpeechLimits::workAfterEndMs; beyond that, the rest is dropped and the
    // stream ends with what was heard.
    static constexpr qint64 kSummaryIntervalMs = 30000;

    struct Utterance {
        QString id;
        core::Instant createdAt;
        // Its latest interim, while no final has ended it.
        std::optional<PLiveTranscriptionChunk> shown;
    };

    AppData& m_data;
    const BackendOptions::SpeechLimits m_limits;
    std::shared_ptr<ServerCall> m_call;
    QString m_meetingId;
    QString m_messageId;
    std::unique_ptr<speech::RecognizerWorker> m_worker;
    QHash<int, Utterance> m_utterances;
    QTimer m_silence;
    QTimer m_unread;
    QElapsedTimer m_started;
    qint64 m_receivedBytes = 0;
    int m_newFinals = 0;
    QElapsedTimer m_lastSummary;
    bool m_closing = false; // ended before its recogniser: nothing more is answered
    grpc::Status m_endStatus = grpc::Status::OK;
};

SpeechStreams::~SpeechStreams() {
    for (const auto& weak : m_streams)
        if (const auto stream = weak.lock())
            stream->abandon();
}

void SpeechStreams::start(const std::shared_ptr<ServerCall>& call, const QString& uid,
                          QString meetingId, QString messageId) {
    std::erase_if(m_streams, [](const auto& weak) { return weak.expired(); });
    auto stream =
        std::make_shared<TranscribeStream>(*this, call, std::move(meetingId), std::move(messageId));
    m_streams.push_back(stream);
    ++m_openPerUser[uid];
    // A stream's claim: its user's, one slot while others wait; loaded at once when a slot is
    // free (its first words come as soon as without the pool), let go while it hears no speech.
    stream->begin(
        stream, m_threads,
        speech::PoolClaim{.pool = m_pool,
                          .use = speech::RecognizerSlots::Use::Stream,
                          .owner = uid.toStdString(),
                          .releaseAfterQuiet = std::chrono::milliseconds(m_limits.quietReleaseMs),
                          .loadWhenFree = true,
                          .granted = {}},
        [this, uid] { released(uid); });
}

void SpeechStreams::released(const QString& uid) {
    auto it = m_openPerUser.find(uid);
    if (it != m_openPerUser.end() && --*it <= 0)
        m_openPerUser.erase(it);
    // Each recogniser gives its model back as it goes (RecognizerWorker); the streams' own
    // buffers, freed on this thread, go back once no stream runs.
    if (m_threads.running() == 0)
        malloc_trim(0);
}

// The id form the program makes and accepts: letters, digits, "-" and "_", 1 to 128 characters.
// Checked on the raw bytes, before anything copies them.
bool isClientId(const std::string& id) {
    if (id.empty() || id.size() > 128)
        return false;
    for (const char c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

void registerSttMethods(AppService& service) {
    AppData& data = service.data();
    const BackendOptions::SpeechLimits& limits = service.server().options().speech;
    auto* streams = new SpeechStreams(data, limits, &service);

    service.unary<GetSupportedLanguagesRequest, GetSupportedLanguagesResponse>(
        "/STTService/GetSupportedLanguages", Access::Open,
        [](const AppCall&, const GetSupportedLanguagesRequest&,
           GetSupportedLanguagesResponse& res) {
            for (const QString& language : speech::Recognizer::languages())
                res.add_language(language.toStdString());
            return grpc::Status::OK;
        });

    service.server().setHandler(
        kMethod, [&service, &data, streams](const std::shared_ptr<ServerCall>& call,
                                            const QByteArray& first) {
            StreamTranscribeRequest config;
            if (!config.ParseFromArray(first.constData(), int(first.size())))
                return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                  QStringLiteral("unreadable request"));
            const AppCall context{call, call->caller()};
            if (auto refused = service.admit(context, Access::SignedIn); !refused.ok())
                return call->finish(refused);
            if (config.has_chunkdata() || !config.has_meetingid())
                return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                  QStringLiteral("a stream starts with its configuration: the "
                                                 "meeting id and no audio"));
            if (config.encoding() != StreamTranscribeRequest::PCM16)
                return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                  QStringLiteral("only PCM16 audio is recognised"));
            // Ids go into every chunk and its document: only the form the program makes, and never
            // echoed back.
            if (!isClientId(config.meetingid()))
                return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                  QStringLiteral("the meeting id is not a valid id"));
            if (config.has_meetingmessageid() && !config.meetingmessageid().empty() &&
                !isValidId(config.meetingmessageid()))
                return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                  QStringLiteral("the message id is not a valid id"));
            if (!streams->hasRoomFor(context.uid()))
                return call->fail(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                  QStringLiteral("at most %1 speech streams at a time per user")
                                      .arg(streams->limits().streamsPerUser));
            const QString meetingId = text(config.meetingid());
            const auto meeting = participantMeeting(data, meetingId, *context.caller);
            if (!meeting || meeting->has_deletedat())
                return call->fail(grpc::StatusCode::PERMISSION_DENIED, kNotParticipant);
            // Every chunk names its recording: only the recording's own user tags captions with
            // its id, so that nobody's words land in another's (private) recording.
            if (!config.meetingmessageid().empty()) {
                const auto claimed =
                    claimMessageId(data, meetingId, text(config.meetingmessageid()), context.uid());
                if (!claimed.ok())
                    return call->fail(claimed.error_code(),
                                      QString::fromStdString(claimed.error_message()));
            }
            if (!speech::RecognizerModel::installed().isPresent())
                return call->fail(grpc::StatusCode::UNAVAILABLE,
                                  QStringLiteral("the speech model is not installed"));
            streams->start(call, context.uid(), meetingId, text(config.meetingmessageid()));
        });
    service.server().setFirstMessageTimeout(kMethod, limits.firstMessageTimeoutMs);
}

} // namespace mavunt::backend::app
