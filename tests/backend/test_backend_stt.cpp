// The speech-to-text stream as the local backend answers it: real speech (synthesised here)
// recognised into interim and final chunks, the chunk documents the live panel reads, the
// configuration-first rule and the scripted stand-ins the client's tests use.
#include "backend_test_support.h"

#include "models/meeting/live_transcription_chunk.h"

#include <grpcpp/support/sync_stream.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <mutex>
#include <thread>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

const QString kStreamMethod = QStringLiteral("/STTService/StreamTranscribe");
constexpr int kRate = 16000;
constexpr qsizetype kBytesPer100Ms = kRate / 10 * 2;

// A voice and sentences the recogniser's US-English model hears well even though the voice is
// synthetic; the words to look for are the sentences' content words.
struct Sentence {
    QString text;
    QStringList contentWords;
};
const Sentence kPizza{QStringLiteral("I would like to order a large pizza with cheese."),
                      {"like", "order", "large", "pizza", "cheese"}};
const Sentence kProject{QStringLiteral("Please call me tomorrow morning about the new project."),
                        {"please", "call", "tomorrow", "morning", "new", "project"}};

QByteArray silence(double seconds) {
    return QByteArray(qsizetype(seconds * kRate) * 2, '\0');
}

// A response with the time it arrived, in milliseconds since the stream opened.
struct Received {
    StreamTranscribeResponse response;
    qint64 atMs = 0;
};

// One StreamTranscribe call: requests written from the test, responses collected by a thread of
// their own so that both sides run at once, as the program's client does.
class SttStream {
public:
    SttStream(STTService::Stub& stub, const std::optional<Caller>& who) {
        BackendClient::prepare(m_context, who, std::chrono::seconds(60));
        m_clock.start();
        m_stream = stub.StreamTranscribe(&m_context);
        m_reader = std::thread([this] {
            StreamTranscribeResponse response;
            while (m_stream->Read(&response)) {
                std::lock_guard lock(m_mutex);
                m_received.append({response, m_clock.elapsed()});
            }
        });
    }
    ~SttStream() {
        if (m_reader.joinable()) {
            m_context.TryCancel();
            m_reader.join();
        }
    }

    bool configure(const QString& meetingId, const QString& messageId = {}) {
        StreamTranscribeRequest config;
        config.set_encoding(StreamTranscribeRequest::PCM16);
        config.set_meetingid(meetingId.toStdString());
        if (!messageId.isEmpty())
            config.set_meetingmessageid(messageId.toStdString());
        return write(config);
    }
    bool write(const StreamTranscribeRequest& request) { return m_stream->Write(request); }
    bool audio(const QByteArray& pcm) {
        StreamTranscribeRequest request;
        request.set_chunkdata(pcm.toStdString());
        return write(request);
    }
    // The audio in 100 ms messages; paced as a microphone delivers it when realTime is set.
    // Gives the time (ms since the stream opened) at which each message went out.
    QList<qint64> stream(const QByteArray& pcm, bool realTime) {
        QList<qint64> sentAt;
        for (qsizetype offset = 0; offset < pcm.size(); offset += kBytesPer100Ms) {
            if (realTime) {
                const qint64 due = m_clock.elapsed() - m_pacedFrom;
                const qint64 wanted = m_pacedMs;
                if (wanted > due)
                    QThread::msleep(quint64(wanted - due));
                m_pacedMs += 100;
            }
            sentAt.append(m_clock.elapsed());
            if (!audio(pcm.mid(offset, kBytesPer100Ms)))
                break;
        }
        return sentAt;
    }
    void startPacing() {
        m_pacedFrom = m_clock.elapsed();
        m_pacedMs = 0;
    }

    // Ends the client's side and waits for the server's status.
    grpc::Status finish() {
        m_stream->WritesDone();
        m_reader.join();
        return m_stream->Finish();
    }
    // The call's status without ending the client's side first (a server that refused).
    grpc::Status awaitStatus() {
        m_reader.join();
        return m_stream->Finish();
    }

    QList<Received> received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    // Waits until a response satisfies the condition; false after the timeout.
    bool waitFor(const std::function<bool(const Received&)>& condition, int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            for (const Received& r : received())
                if (condition(r))
                    return true;
            QThread::msleep(10);
        }
        return false;
    }

private:
    grpc::ClientContext m_context;
    QElapsedTimer m_clock;
    std::unique_ptr<grpc::ClientReaderWriter<StreamTranscribeRequest, StreamTranscribeResponse>>
        m_stream;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    QList<Received> m_received;
    qint64 m_pacedFrom = 0;
    qint64 m_pacedMs = 0;
};

QList<PLiveTranscriptionChunk> chunksOf(const QList<Received>& received, bool finalOnly) {
    QList<PLiveTranscriptionChunk> out;
    for (const Received& r : received)
        if (r.response.has_chunk() && (!finalOnly || r.response.chunk().isfinal()))
            out.append(r.response.chunk());
    return out;
}

QStringList wordsHeard(const QString& heard, const QStringList& words) {
    const QStringList said = heard.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QStringList out;
    for (const QString& word : words)
        if (said.contains(word))
            out.append(word);
    return out;
}

// The last sample louder than the background, in samples from the start.
qsizetype endOfSpeech(const QByteArray& pcm) {
    for (qsizetype i = pcm.size() / 2 - 1; i >= 0; --i)
        if (qAbs(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)) > 500)
            return i + 1;
    return 0;
}

} // namespace

class BackendSttTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;
    std::unique_ptr<BackendClient> m_client;
    QTemporaryDir m_dir;
    Caller m_alice; // in the meeting
    Caller m_carol; // not in it
    QString m_meetingId;

    // The sentence spoken by the synthetic voice, as 16 kHz mono 16-bit PCM.
    QByteArray speak(const Sentence& sentence) {
        const QString wav = m_dir.filePath(QStringLiteral("speech.wav"));
        const QString raw = m_dir.filePath(QStringLiteral("speech.raw"));
        QProcess espeak;
        espeak.start(QStringLiteral("espeak-ng"),
                     {QStringLiteral("-v"), QStringLiteral("en-us+f2"), QStringLiteral("-s"),
                      QStringLiteral("130"), QStringLiteral("-w"), wav, sentence.text});
        if (!espeak.waitForFinished(20000) || espeak.exitCode() != 0)
            return {};
        QProcess sox;
        sox.start(QStringLiteral("sox"),
                  {wav, QStringLiteral("-r"), QString::number(kRate), QStringLiteral("-c"),
                   QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                   QStringLiteral("-e"), QStringLiteral("signed-integer"), QStringLiteral("-t"),
                   QStringLiteral("raw"), raw});
        if (!sox.waitForFinished(20000) || sox.exitCode() != 0)
            return {};
        QFile file(raw);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QList<models::JLiveTranscriptionChunk> chunkDocuments() {
        cloud::RunQueryRequest req;
        req.mutable_query()->add_parent("meeting");
        req.mutable_query()->add_parent(m_meetingId.toStdString());
        req.mutable_query()->set_collection_id("live_transcription_chunk");
        cloud::RunQueryResponse res;
        const auto status = m_client->as(m_alice, [&](grpc::ClientContext* c) {
            return m_client->documents().RunQuery(c, req, &res);
        });
        if (!status.ok())
            return {};
        QList<models::JLiveTranscriptionChunk> out;
        for (const auto& doc : res.documents())
            if (auto chunk = models::JLiveTranscriptionChunk::fromFirestore(
                    cloud::fromProtoMap(doc.fields())))
                out.append(*chunk);
        return out;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
        m_client = std::make_unique<BackendClient>(*m_backend);
        m_alice = m_client->caller(QStringLiteral("alice"), QStringLiteral("alice@example.com"));
        m_carol = m_client->caller(QStringLiteral("carol"), QStringLiteral("carol@example.com"));
        CreateMeetingRequest req;
        req.add_participantids("alice");
        *req.mutable_startat() = google::protobuf::Timestamp();
        CreateMeetingResponse res;
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return m_client->api().CreateMeeting(c, req, &res);
                         })
                    .ok());
        m_meetingId = text(res.meeting().id());
        QVERIFY(!m_meetingId.isEmpty());
    }

    void supportedLanguagesAreWhatTheRecogniserHas() {
        GetSupportedLanguagesResponse res;
        QVERIFY(m_client
                    ->as(std::nullopt,
                         [&](grpc::ClientContext* c) {
                             return m_client->stt().GetSupportedLanguages(c, {}, &res);
                         })
                    .ok());
        QCOMPARE(res.language_size(), 1);
        QCOMPARE(res.language(0), std::string("en"));
    }

    void speechBecomesInterimThenFinalChunks() {
        const QByteArray pizza = speak(kPizza);
        const QByteArray project = speak(kProject);
        QVERIFY2(!pizza.isEmpty() && !project.isEmpty(), "espeak-ng and sox make the speech");
        // Two utterances with room to breathe between them, streamed as a microphone would.
        const QByteArray first = silence(0.5) + pizza + silence(1.5);
        const QByteArray audio = first + project + silence(1.5);

        SttStream stream(m_client->stt(), m_alice);
        QVERIFY(stream.configure(m_meetingId, QStringLiteral("msg1")));
        stream.startPacing();
        const QList<qint64> sentAt = stream.stream(audio, true);
        QCOMPARE(sentAt.size(), (audio.size() + kBytesPer100Ms - 1) / kBytesPer100Ms);
        const grpc::Status status = stream.finish();
        QVERIFY2(status.ok(), status.error_message().c_str());

        const QList<Received> received = stream.received();
        QVERIFY(!received.isEmpty());
        QVERIFY2(received.first().response.connected() && !received.first().response.has_chunk(),
                 "the first answer tells the client the stream is up");

        const QList<PLiveTranscriptionChunk> finals = chunksOf(received, true);
        QCOMPARE(finals.size(), 2);
        QVERIFY(finals[0].id() != finals[1].id());
        QVERIFY(finals[0].startduration() < finals[0].endduration());
        QVERIFY(finals[0].endduration() <= finals[1].startduration());
        // Offsets point into the audio: the second utterance starts after the first one's gap.
        const double secondStarts = double(first.size()) / 2 / kRate;
        QVERIFY2(qAbs(finals[1].startduration() - secondStarts) < 0.6,
                 qPrintable(QString::number(finals[1].startduration())));
        QVERIFY(finals[0].createdat().seconds() * 1000000000LL + finals[0].createdat().nanos() <
                finals[1].createdat().seconds() * 1000000000LL + finals[1].createdat().nanos());

        // Interim versions come first, under the final's id and its createdAt.
        for (const PLiveTranscriptionChunk& final : finals) {
            QList<PLiveTranscriptionChunk> versions;
            for (const PLiveTranscriptionChunk& chunk : chunksOf(received, false))
                if (chunk.id() == final.id())
                    versions.append(chunk);
            QVERIFY(versions.size() >= 2);
            QVERIFY(!versions.first().isfinal());
            QVERIFY(versions.last().isfinal());
            for (const PLiveTranscriptionChunk& version : versions)
                QCOMPARE(version.createdat().seconds(), final.createdat().seconds());
            QCOMPARE(final.meetingid(), m_meetingId.toStdString());
            QCOMPARE(final.meetingmessageid(), std::string("msg1"));
            QCOMPARE(final.language(), std::string("en"));
        }

        const QStringList pizzaHeard = wordsHeard(text(finals[0].text()), kPizza.contentWords);
        const QStringList projectHeard = wordsHeard(text(finals[1].text()), kProject.contentWords);
        qInfo("heard \"%s\" (%lld of %lld content words) and \"%s\" (%lld of %lld)",
              finals[0].text().c_str(), pizzaHeard.size(), kPizza.contentWords.size(),
              finals[1].text().c_str(), projectHeard.size(), kProject.contentWords.size());
        QVERIFY2(pizzaHeard.size() >= 2, finals[0].text().c_str());
        QVERIFY2(projectHeard.size() >= 2, finals[1].text().c_str());

        // How long after the first utterance's last sound its final chunk arrived (reported, not
        // judged: the machine's load decides it).
        const qsizetype speechEnd = qsizetype(first.size() / 2 - silence(1.5).size() / 2 -
                                              (pizza.size() / 2 - endOfSpeech(pizza)));
        const qint64 speechEndSentAt = sentAt.value(speechEnd * 2 / kBytesPer100Ms);
        for (const Received& r : received)
            if (r.response.has_chunk() && r.response.chunk().id() == finals[0].id() &&
                r.response.chunk().isfinal())
                qInfo("final chunk %lld ms after the end of the utterance",
                      r.atMs - speechEndSentAt);

        // Each chunk is the document the live panel reads, in its final version.
        const auto documents = chunkDocuments();
        QCOMPARE(documents.size(), 2);
        for (const PLiveTranscriptionChunk& final : finals) {
            const auto stored = std::find_if(documents.begin(), documents.end(), [&](auto& doc) {
                return doc.id() == text(final.id());
            });
            QVERIFY(stored != documents.end());
            const auto answered = models::JLiveTranscriptionChunk::fromProto(final, m_meetingId);
            QCOMPARE(stored->text(), answered.text());
            QVERIFY(stored->isFinal());
            QCOMPARE(stored->meetingId(), m_meetingId);
            QCOMPARE(stored->meetingMessageId(), QStringLiteral("msg1"));
            QCOMPARE(stored->language(), QStringLiteral("en"));
            QCOMPARE(stored->startDuration(), answered.startDuration());
            QCOMPARE(stored->endDuration(), answered.endDuration());
            QVERIFY(stored->createdAt().sameMoment(answered.createdAt()));
        }
    }

    void silenceGivesNoChunk_data() {
        QTest::addColumn<QByteArray>("audio");
        QTest::newRow("digital silence") << silence(4);
        // Quiet hiss, as a microphone in a still room gives it.
        QByteArray hiss(4 * kRate * 2, Qt::Uninitialized);
        quint32 state = 1;
        for (qsizetype i = 0; i < hiss.size() / 2; ++i) {
            state = state * 1664525u + 1013904223u;
            qToLittleEndian<qint16>(qint16(int(state >> 16) % 300 - 150), hiss.data() + 2 * i);
        }
        QTest::newRow("quiet hiss") << hiss;
    }

    void silenceGivesNoChunk() {
        QFETCH(QByteArray, audio);
        const auto before = chunkDocuments().size();
        SttStream stream(m_client->stt(), m_alice);
        QVERIFY(stream.configure(m_meetingId));
        stream.stream(audio, false);
        QVERIFY(stream.finish().ok());
        const QList<Received> received = stream.received();
        QCOMPARE(received.size(), 1);
        QVERIFY(received.first().response.connected());
        QCOMPARE(chunkDocuments().size(), before);
    }

    void configurationComesFirst_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<bool>("secondIsConfiguration");
        QTest::addColumn<int>("code");

        auto config = [](const std::string& meetingId,
                         StreamTranscribeRequest::AudioEncoding encoding =
                             StreamTranscribeRequest::PCM16) {
            StreamTranscribeRequest request;
            request.set_encoding(encoding);
            request.set_meetingid(meetingId);
            return QByteArray::fromStdString(request.SerializeAsString());
        };
        StreamTranscribeRequest audioFirst;
        audioFirst.set_chunkdata(std::string(3200, '\0'));
        StreamTranscribeRequest both;
        both.set_meetingid("m");
        both.set_chunkdata(std::string(3200, '\0'));
        const std::string meeting = m_meetingId.toStdString();
        const int invalid = int(grpc::StatusCode::INVALID_ARGUMENT);

        QTest::newRow("audio first")
            << "alice" << QByteArray::fromStdString(audioFirst.SerializeAsString()) << false
            << invalid;
        QTest::newRow("configuration with audio")
            << "alice" << QByteArray::fromStdString(both.SerializeAsString()) << false << invalid;
        QTest::newRow("no meeting id") << "alice" << QByteArray() << false << invalid;
        QTest::newRow("opus") << "alice" << config(meeting, StreamTranscribeRequest::OPUS) << false
                              << invalid;
        QTest::newRow("configuration twice") << "alice" << config(meeting) << true << invalid;
        QTest::newRow("not a participant")
            << "carol" << config(meeting) << false << int(grpc::StatusCode::PERMISSION_DENIED);
        QTest::newRow("no such meeting") << "alice" << config("nosuchmeeting") << false
                                         << int(grpc::StatusCode::PERMISSION_DENIED);
        QTest::newRow("nobody") << "" << config(meeting) << false
                                << int(grpc::StatusCode::UNAUTHENTICATED);
        QTest::newRow("bad token")
            << "forged" << config(meeting) << false << int(grpc::StatusCode::UNAUTHENTICATED);
    }

    void configurationComesFirst() {
        QFETCH(QString, who);
        QFETCH(QByteArray, first);
        QFETCH(bool, secondIsConfiguration);
        QFETCH(int, code);

        std::optional<Caller> caller;
        if (who == QLatin1String("alice"))
            caller = m_alice;
        else if (who == QLatin1String("carol"))
            caller = m_carol;
        else if (who == QLatin1String("forged"))
            caller = Caller{QStringLiteral("alice"), {}, m_alice.idToken + QStringLiteral("x")};

        const auto before = chunkDocuments().size();
        SttStream stream(m_client->stt(), caller);
        StreamTranscribeRequest request;
        QVERIFY(request.ParseFromArray(first.constData(), int(first.size())));
        stream.write(request);
        if (secondIsConfiguration)
            stream.write(request);
        const grpc::Status status = stream.awaitStatus();
        QCOMPARE(int(status.error_code()), code);
        for (const Received& r : stream.received())
            QVERIFY(!r.response.has_chunk());
        QCOMPARE(chunkDocuments().size(), before);
    }

    // Clients go away at any moment: while the model loads, in the middle of an utterance. The
    // backend stays up and serves the next stream.
    void cancelledStreamsLeaveTheBackendServing() {
        const QByteArray pizza = speak(kPizza);
        QVERIFY(!pizza.isEmpty());
        {
            SttStream stream(m_client->stt(), m_alice);
            QVERIFY(stream.configure(m_meetingId));
        }
        {
            SttStream stream(m_client->stt(), m_alice);
            QVERIFY(stream.configure(m_meetingId));
            stream.stream(pizza.left(pizza.size() / 2), false);
            QVERIFY(stream.waitFor([](const Received& r) { return r.response.connected(); }, 5000));
        }
        SttStream stream(m_client->stt(), m_alice);
        QVERIFY(stream.configure(m_meetingId));
        stream.stream(silence(0.2) + pizza + silence(1), false);
        QVERIFY(stream.finish().ok());
        QCOMPARE(chunksOf(stream.received(), true).size(), 1);
        QVERIFY(m_backend->isRunning());
    }

    // The client's tests put scripted answers in place of the recogniser: a server that never
    // answers, one that drops the stream, and chunks given in advance.
    void scriptsStandInForTheRecogniser() {
        ControlClient& control = m_backend->control();
        QVERIFY(control.clearJournal());

        cloud::Script silent;
        silent.set_method(kStreamMethod.toStdString());
        silent.set_times(1);
        QVERIFY(control.script(silent));
        {
            SttStream stream(m_client->stt(), m_alice);
            QVERIFY(stream.configure(m_meetingId, QStringLiteral("msg1")));
            stream.stream(silence(0.3), false);
            QVERIFY(!stream.waitFor([](const Received&) { return true; }, 500));
            QVERIFY(stream.finish().ok());
        }
        const auto journal = control.journal(kStreamMethod);
        QVERIFY(journal && !journal->isEmpty());
        StreamTranscribeRequest config;
        QVERIFY(config.ParseFromString(journal->last().request()));
        QCOMPARE(config.meetingid(), m_meetingId.toStdString());
        QVERIFY(!config.has_chunkdata());

        QVERIFY(control.scriptStatus(kStreamMethod, int(grpc::StatusCode::UNAVAILABLE),
                                     QStringLiteral("dropped")));
        {
            SttStream stream(m_client->stt(), m_alice);
            QVERIFY(stream.configure(m_meetingId));
            QCOMPARE(stream.awaitStatus().error_code(), grpc::StatusCode::UNAVAILABLE);
        }

        cloud::Script given;
        given.set_method(kStreamMethod.toStdString());
        given.set_times(1);
        for (const bool isFinal : {false, true}) {
            StreamTranscribeResponse response;
            response.mutable_chunk()->set_id("c1");
            response.mutable_chunk()->set_text(isFinal ? "hello world" : "hello");
            response.mutable_chunk()->set_isfinal(isFinal);
            given.add_responses(response.SerializeAsString());
        }
        QVERIFY(control.script(given));
        {
            SttStream stream(m_client->stt(), m_alice);
            QVERIFY(stream.configure(m_meetingId));
            QVERIFY(stream.waitFor([](const Received& r) { return r.response.chunk().isfinal(); },
                                   5000));
            QVERIFY(stream.finish().ok());
            const auto chunks = chunksOf(stream.received(), false);
            QCOMPARE(chunks.size(), 2);
            QCOMPARE(chunks[1].text(), std::string("hello world"));
        }
    }
};

QTEST_GUILESS_MAIN(BackendSttTest)
#include "test_backend_stt.moc"
