// The speech-to-text service: live captions recognised on this machine.
#include "app_service.h"
#include "meetings.h"
#include "proto_documents.h"

#include "speech/recognizer_worker.h"

#include "core/logger.h"

#include "stt.pb.h"

#include <QHash>

namespace mavunt::backend::app {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QByteArray serialize(const google::protobuf::Message& message) {
    return QByteArray::fromStdString(message.SerializeAsString());
}

QString chunkPath(const QString& meetingId, const QString& chunkId) {
    return QStringLiteral("meeting/%1/live_transcription_chunk/%2").arg(meetingId, chunkId);
}

// One StreamTranscribe call from its accepted configuration to its end. Decoding runs on the
// worker's thread; chunks are answered and stored here, on the server's thread. Lives as long as
// the call's handlers hold it.
class TranscribeStream : public QObject {
public:
    // Decoded audio may wait at most this much before reading pauses (30 s of audio); the
    // client's flow control then holds the rest.
    static constexpr qint64 kMaxPendingBytes = 30LL * speech::Recognizer::kSampleRate * 2;

    TranscribeStream(AppData& data, std::shared_ptr<ServerCall> call, QString meetingId,
                     QString messageId)
        : m_data(data), m_call(std::move(call)), m_meetingId(std::move(meetingId)),
          m_messageId(std::move(messageId)) {}

    // The worker goes first: from then on its thread posts nothing to this object.
    ~TranscribeStream() override { m_worker.reset(); }

    static void start(AppData& data, const std::shared_ptr<ServerCall>& call, QString meetingId,
                      QString messageId) {
        auto stream = std::make_shared<TranscribeStream>(data, call, std::move(meetingId),
                                                         std::move(messageId));
        stream->begin(stream);
    }

private:
    void begin(const std::shared_ptr<TranscribeStream>& self) {
        speech::RecognizerWorker::Callbacks callbacks;
        callbacks.hypotheses = [this](const QList<speech::Hypothesis>& made) {
            for (const auto& hypothesis : made)
                deliver(hypothesis);
        };
        callbacks.consumed = [this](qint64 pending) {
            if (m_readPaused && pending < kMaxPendingBytes) {
                m_readPaused = false;
                m_call->read();
            }
        };
        callbacks.failed = [this](const core::Error& error) {
            core::logger.error(QStringLiteral("[stt] recogniser failed to start"),
                               error.toString());
            m_call->fail(grpc::StatusCode::UNAVAILABLE,
                         QStringLiteral("speech recognition is not available: ") + error.message);
        };
        callbacks.finished = [this] { m_call->finish(grpc::Status::OK); };
        m_worker = std::make_unique<speech::RecognizerWorker>(speech::RecognizerModel::installed(),
                                                              this, std::move(callbacks));

        // The handlers hold the stream; the call drops them when it is done.
        m_call->onMessage([self](const QByteArray& bytes) { self->received(bytes); });
        m_call->onReadEnd([self] {
            if (self->m_worker)
                self->m_worker->end();
        });
        m_call->onCancel([self] { self->m_worker.reset(); });

        // The client counts the stream as answered from its first response on.
        StreamTranscribeResponse connected;
        connected.set_connected(true);
        m_call->write(serialize(connected));
        m_call->read();
    }

    void received(const QByteArray& bytes) {
        StreamTranscribeRequest request;
        if (!request.ParseFromArray(bytes.constData(), int(bytes.size())))
            return m_call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                QStringLiteral("unreadable request"));
        if (request.has_meetingid() || request.has_meetingmessageid() || request.has_encoding())
            return m_call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                QStringLiteral("the configuration comes once, first"));
        if (!m_worker)
            return;
        m_worker->push(QByteArray::fromStdString(request.chunkdata()));
        if (m_worker->pendingBytes() >= kMaxPendingBytes)
            m_readPaused = true;
        else
            m_call->read();
    }

    void deliver(const speech::Hypothesis& hypothesis) {
        if (m_call->isFinishing())
            return;
        const auto now = core::Instant::nowUtc();
        auto known = m_utterances.find(hypothesis.utterance);
        if (known == m_utterances.end())
            known = m_utterances.insert(hypothesis.utterance, Utterance{AppData::newId(), now});

        PLiveTranscriptionChunk chunk;
        chunk.set_id(known->id.toStdString());
        chunk.set_meetingid(m_meetingId.toStdString());
        if (!m_messageId.isEmpty())
            chunk.set_meetingmessageid(m_messageId.toStdString());
        chunk.set_text(hypothesis.text.toStdString());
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

        StreamTranscribeResponse response;
        *response.mutable_chunk() = chunk;
        m_call->write(serialize(response));
        if (auto stored = m_data.writeDocument(chunkPath(m_meetingId, text(chunk.id())),
                                               cloud::WriteMode::Set, toDocument(chunk));
            !stored)
            core::logger.error(QStringLiteral("[stt] chunk not stored"), stored.error().toString());
    }

    struct Utterance {
        QString id;
        core::Instant createdAt;
    };

    AppData& m_data;
    std::shared_ptr<ServerCall> m_call;
    QString m_meetingId;
    QString m_messageId;
    std::unique_ptr<speech::RecognizerWorker> m_worker;
    QHash<int, Utterance> m_utterances;
    bool m_readPaused = false;
};

} // namespace

void registerSttMethods(AppService& service) {
    AppData& data = service.data();

    service.unary<GetSupportedLanguagesRequest, GetSupportedLanguagesResponse>(
        "/STTService/GetSupportedLanguages", Access::Open,
        [](const AppCall&, const GetSupportedLanguagesRequest&,
           GetSupportedLanguagesResponse& res) {
            for (const QString& language : speech::Recognizer::languages())
                res.add_language(language.toStdString());
            return grpc::Status::OK;
        });

    service.server().setHandler(
        QStringLiteral("/STTService/StreamTranscribe"),
        [&service, &data](const std::shared_ptr<ServerCall>& call, const QByteArray& first) {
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
            const QString meetingId = text(config.meetingid());
            const auto meeting = participantMeeting(data, meetingId, *context.caller);
            // A missing meeting answers as one the caller is not in: nothing is told about it.
            if (!meeting || meeting->has_deletedat())
                return call->fail(grpc::StatusCode::PERMISSION_DENIED,
                                  QStringLiteral("not a participant of this meeting"));
            if (!speech::RecognizerModel::installed().isPresent())
                return call->fail(grpc::StatusCode::UNAVAILABLE,
                                  QStringLiteral("the speech model is not installed"));
            TranscribeStream::start(data, call, meetingId, text(config.meetingmessageid()));
        });
}

} // namespace mavunt::backend::app
