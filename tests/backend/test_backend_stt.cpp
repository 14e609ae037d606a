// The speech-to-text stream as the local backend answers it: real speech (synthesised here)
// recognised into interim and final chunks, the chunk documents the live panel reads, the
// configuration-first rule, what one user may hold of the service and the scripted stand-ins the
// client's tests use.
#include "backend_test_support.h"
#include "recogniser_alone.h"
#include "synthetic_speech.h"

#include "models/meeting/live_transcription_chunk.h"
#include "support/real_work.h"

#include <grpcpp/support/sync_stream.h>

#include <QDeadlineTimer>
#include <QDir>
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

// A call's whole life, which ends when the recogniser is done with its audio. ThreadSanitizer
// slows the recogniser's start many times over, and the limits test starts dozens of them at
// once; a loaded two-core machine slows it too.
#if defined(__SANITIZE_THREAD__)
constexpr std::chrono::seconds kStreamDeadline{240};
#else
constexpr std::chrono::seconds kStreamDeadline{kRecognitionWaitMs / 1000};
#endif

// One StreamTranscribe call: requests written from the test, responses collected by a thread of
// their own so that both sides run at once, as the program's client does.
class SttStream {
public:
    SttStream(STTService::Stub& stub, const std::optional<Caller>& who) {
        BackendClient::prepare(m_context, who, kStreamDeadline);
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

    // Ends the client's side (the client's half-close) without waiting.
    void writesDone() {
        if (!m_writesDone)
            m_stream->WritesDone();
        m_writesDone = true;
    }
    // Ends the client's side and waits for the server's status.
    grpc::Status finish() {
        writesDone();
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
    bool m_writesDone = false;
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

// The recogniser by itself on the whole audio as one utterance, with the model and settings the
// backend uses: the yardstick of what the live stream should find.
QString decodeAlone(const QByteArray& pcm) {
    return recogniseAlone(pcm);
}

QString finalText(const QList<Received>& received) {
    QStringList texts;
    for (const PLiveTranscriptionChunk& chunk : chunksOf(received, true))
        texts.append(text(chunk.text()));
    return texts.join(QLatin1Char(' ')).simplified();
}

// Processes that keep a processor busy each, for as long as they live.
class BusyProcesses {
public:
    explicit BusyProcesses(int count) {
        for (int i = 0; i < count; ++i) {
            m_processes.push_back(std::make_unique<QProcess>());
            m_processes.back()->start(
                QStringLiteral("sh"),
                {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
        }
    }
    ~BusyProcesses() {
        for (const auto& process : m_processes) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    bool started() {
        return std::all_of(m_processes.begin(), m_processes.end(),
                           [](const auto& process) { return process->waitForStarted(5000); });
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// The backend's threads, but for gRPC's executor pool: gRPC grows that pool with the calls in
// flight, up to a fixed bound, and keeps it for the process's life whatever the calls were.
int threadCount(qint64 pid) {
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    int count = 0;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && !comm.readAll().startsWith("default-executo"))
            ++count;
    }
    return count;
}

qint64 residentKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

} // namespace

class BackendSttTest : public BackendTestBase {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    Caller m_alice; // in the meeting
    Caller m_carol; // not in it
    QString m_meetingId;

    // A backend whose time-outs are short enough to wait for, and a meeting of four users on it.
    std::unique_ptr<LocalBackend> m_limited;
    std::unique_ptr<BackendClient> m_limitedClient;
    QList<Caller> m_users; // dave, erin, frank, gina
    QString m_limitedMeetingId;
    static constexpr int kStreamsPerUser = 3;

    static QString createMeeting(BackendClient& client, const Caller& owner,
                                 const QStringList& participants) {
        CreateMeetingRequest req;
        for (const QString& participant : participants)
            req.add_participantids(participant.toStdString());
        *req.mutable_startat() = google::protobuf::Timestamp();
        CreateMeetingResponse res;
        const auto status = client.as(owner, [&](grpc::ClientContext* c) {
            return client.api().CreateMeeting(c, req, &res);
        });
        return status.ok() ? text(res.meeting().id()) : QString();
    }

    // The sentence spoken by the synthetic voice, as 16 kHz mono 16-bit PCM.
    QByteArray speak(const Sentence& sentence) {
        return synthesiseSpeech(m_dir.path(), sentence.text, kRate);
    }

    QList<models::JLiveTranscriptionChunk> chunkDocuments() {
        return chunkDocumentsOf(*m_client, m_alice, m_meetingId);
    }

    static QList<models::JLiveTranscriptionChunk>
    chunkDocumentsOf(BackendClient& client, const Caller& reader, const QString& meetingId) {
        cloud::RunQueryRequest req;
        req.mutable_query()->add_parent("meeting");
        req.mutable_query()->add_parent(meetingId.toStdString());
        req.mutable_query()->set_collection_id("live_transcription_chunk");
        cloud::RunQueryResponse res;
        const auto status = client.as(reader, [&](grpc::ClientContext* c) {
            return client.documents().RunQuery(c, req, &res);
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
        // Streams abandoned by one case may hold their recogniser thread (loading the model) into
        // the next, and count against the user until it is joined: the per-user limit is shown on
        // its own backend below, so this one leaves room.
        LocalBackend::Options roomy;
        roomy.extraArguments =
            QStringList{QStringLiteral("--stt-streams-per-user"), QStringLiteral("16")};
        QCOMPARE(startBackend(roomy), QString());
        m_alice = m_client->caller(QStringLiteral("alice"), QStringLiteral("alice@example.com"));
        m_carol = m_client->caller(QStringLiteral("carol"), QStringLiteral("carol@example.com"));
        m_meetingId = createMeeting(*m_client, m_alice, {QStringLiteral("alice")});
        QVERIFY(!m_meetingId.isEmpty());

        LocalBackend::Options options;
        options.extraArguments = {QStringLiteral("--stt-streams-per-user"),
                                  QString::number(kStreamsPerUser),
                                  QStringLiteral("--stt-first-message-timeout"),
                                  QStringLiteral("1"),
                                  QStringLiteral("--stt-silence-timeout"),
                                  QStringLiteral("3"),
                                  QStringLiteral("--stt-max-lead"),
                                  QStringLiteral("6")};
        QString error;
        m_limited = LocalBackend::start(options, &error);
        QVERIFY2(m_limited, qPrintable(error));
        m_limitedClient = std::make_unique<BackendClient>(*m_limited);
        QStringList uids;
        for (const char* name : {"dave", "erin", "frank", "gina"}) {
            const QString uid = QString::fromLatin1(name);
            m_users.append(m_limitedClient->caller(uid, uid + QStringLiteral("@example.com")));
            QVERIFY(!m_users.last().uid.isEmpty());
            uids.append(uid);
        }
        m_limitedMeetingId = createMeeting(*m_limitedClient, m_users.first(), uids);
        QVERIFY(!m_limitedMeetingId.isEmpty());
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

        // The stream's end leaves the meeting a live summary: the label that says no AI made
        // it, then sentences taken from its final chunks.
        const auto meeting = m_client->read(m_alice, QStringLiteral("meeting/") + m_meetingId);
        QVERIFY(meeting);
        const QStringList summary =
            meeting->value(QStringLiteral("currentSummary"))[QStringLiteral("text")]
                .toStringList()
                .value_or(QStringList());
        QCOMPARE(summary.value(0),
                 QStringLiteral("Extractive summary (local stand-in, no AI): sentences taken "
                                "from the transcript"));
        QVERIFY(summary.size() >= 2);
        QStringList heard;
        for (const PLiveTranscriptionChunk& final : finals)
            heard.append(text(final.text()).simplified());
        for (const QString& sentence : summary.mid(1))
            QVERIFY2(heard.contains(sentence), qPrintable(sentence));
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
                             StreamTranscribeRequest::PCM16,
                         std::optional<std::string> messageId = std::nullopt) {
            StreamTranscribeRequest request;
            request.set_encoding(encoding);
            request.set_meetingid(meetingId);
            if (messageId)
                request.set_meetingmessageid(*messageId);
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
        // Ids end up in every chunk and its document: only the form the program makes.
        const auto pcm16 = StreamTranscribeRequest::PCM16;
        QTest::newRow("meeting id with a slash")
            << "alice" << config(meeting + "/x") << false << invalid;
        QTest::newRow("meeting id of 129 characters")
            << "alice" << config(std::string(129, 'a')) << false << invalid;
        QTest::newRow("message id with a space")
            << "alice" << config(meeting, pcm16, "msg 1") << false << invalid;
        QTest::newRow("message id not ASCII")
            << "alice" << config(meeting, pcm16, "m\xc3\xa9sg") << false << invalid;
        QTest::newRow("message id of 15 MB")
            << "alice" << config(meeting, pcm16, std::string(15 * 1024 * 1024, 'a')) << false
            << invalid;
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
        // The refusal names the fault; it never carries the request back.
        QVERIFY(status.error_message().size() < 200);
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
            QVERIFY(stream.waitFor([](const Received& r) { return r.response.connected(); },
                                   kRealWorkWaitMs));
        }
        SttStream stream(m_client->stt(), m_alice);
        QVERIFY(stream.configure(m_meetingId));
        stream.stream(silence(0.2) + pizza + silence(1), false);
        QVERIFY(stream.finish().ok());
        QCOMPARE(chunksOf(stream.received(), true).size(), 1);
        QVERIFY(m_backend->isRunning());
    }

    // The client half-closes at the stop, usually in the middle of the last sentence: what it
    // sent is still decoded, and its final comes before the stream's OK. The work after the
    // half-close is what the audio left needs: two sentences sent at once (a client whose
    // recogniser fell behind by all it could) are decoded to their end, second passes and all.
    void lastSentenceIsFinalAfterTheClientsEnd_data() {
        QTest::addColumn<int>("sentences");
        QTest::newRow("one sentence") << 1;
        QTest::newRow("two sentences queued") << 2;
    }

    void lastSentenceIsFinalAfterTheClientsEnd() {
        QFETCH(int, sentences);
        QByteArray project = speak(kProject);
        QVERIFY(!project.isEmpty());
        project.truncate(endOfSpeech(project) * 2); // no silence to end the utterance
        QByteArray audio = silence(0.3);
        for (int i = 1; i < sentences; ++i)
            audio += project + silence(0.8);
        audio += project;
        // Within what a stream may send ahead of the clock.
        QVERIFY(audio.size() < silence(9.8).size());
        SttStream stream(m_client->stt(), m_alice);
        QVERIFY(stream.configure(m_meetingId));
        stream.stream(audio, false);
        const grpc::Status status = stream.finish();
        QVERIFY2(status.ok(), status.error_message().c_str());
        const QList<PLiveTranscriptionChunk> finals = chunksOf(stream.received(), true);
        QVERIFY(!finals.isEmpty());
        const PLiveTranscriptionChunk& last = finals.last();
        qInfo("%lld finals; the last, to %.1f s of %.1f: \"%s\"", finals.size(),
              double(last.endduration()), double(audio.size()) / 2 / kRate, last.text().c_str());
        QVERIFY2(last.endduration() > double(audio.size()) / 2 / kRate - 0.5,
                 qPrintable(QString::number(last.endduration())));
        QVERIFY2(wordsHeard(text(last.text()), kProject.contentWords).size() >= 2,
                 last.text().c_str());
        if (sentences == 1)
            QCOMPARE(finals.size(), 1);
    }

    // A client that goes in the middle of a sentence (cancelled, its connection lost): what the
    // stream showed of the sentence stays, as a final caption, in the cloud copy that the other
    // participants read; no line is left interim.
    void aStreamLeftMidSentenceLeavesNoInterimCaption() {
        const QByteArray pizza = speak(kPizza);
        QVERIFY(!pizza.isEmpty());
        const QString message = QStringLiteral("left-mid-sentence");
        {
            SttStream stream(m_client->stt(), m_alice);
            QVERIFY(stream.configure(m_meetingId, message));
            stream.startPacing();
            // The sentence and no silence after it: its utterance is still running.
            stream.stream(silence(0.5) + pizza.left(endOfSpeech(pizza) * 2), true);
            QVERIFY(stream.waitFor(
                [](const Received& r) {
                    return r.response.has_chunk() && !r.response.chunk().isfinal();
                },
                kRecognitionWaitMs));
        } // cancelled
        const auto ofMessage = [&] {
            QList<models::JLiveTranscriptionChunk> out;
            for (const auto& chunk : chunkDocuments())
                if (chunk.meetingMessageId() == message)
                    out.append(chunk);
            return out;
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto chunks = ofMessage();
                return !chunks.isEmpty() && std::all_of(chunks.begin(), chunks.end(),
                                                        [](auto& c) { return c.isFinal(); });
            },
            kRealWorkWaitMs));
        for (const auto& chunk : ofMessage())
            QVERIFY2(!chunk.text().isEmpty(), qPrintable(chunk.id()));
    }

    // Whatever the live road does to the audio (slices, utterance cuts, the decoding thread), it
    // finds at least the words the recogniser finds by itself in the same audio.
    void liveStreamFindsWhatTheRecogniserFindsAlone_data() {
        QTest::addColumn<QString>("sentence");
        QTest::newRow("pizza") << kPizza.text;
        QTest::newRow("project") << kProject.text;
        QTest::newRow("weather") << QStringLiteral(
            "The weather today is sunny and warm, so we will walk to the park.");
        // A sentence no other test speaks.
        QTest::newRow("map") << QStringLiteral(
            "The children found an old map behind the library and followed it to the river.");
    }

    void liveStreamFindsWhatTheRecogniserFindsAlone() {
        QFETCH(QString, sentence);
        const QByteArray speech = speak({sentence, {}});
        QVERIFY(!speech.isEmpty());
        const QByteArray audio = silence(0.5) + speech + silence(1);
        const QString alone = decodeAlone(audio);
        QVERIFY2(!alone.isEmpty(), "the recogniser by itself hears something");

        SttStream stream(m_client->stt(), m_alice);
        QVERIFY(stream.configure(m_meetingId));
        stream.startPacing();
        stream.stream(audio, true);
        const grpc::Status status = stream.finish();
        QVERIFY2(status.ok(), status.error_message().c_str());
        const QString live = finalText(stream.received());
        qInfo("alone: \"%s\"; live: \"%s\"", qPrintable(alone), qPrintable(live));
        const QStringList liveWords = live.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& word : alone.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            QVERIFY2(liveWords.contains(word), qPrintable(word));
    }

    void captionsBesideBusyProcesses_data() {
        QTest::addColumn<int>("busy");
        QTest::newRow("the backend alone") << 0;
        QTest::newRow("six busy processes beside it") << 6;
    }

    // Sentences spoken in real time while other processes keep the machine's processors busy:
    // the stream is never refused for falling behind, and its captions keep most of the words
    // the recogniser finds by itself in the same audio (a recogniser that falls behind decodes
    // its finals once, and skips what it cannot catch up with).
    void captionsBesideBusyProcesses() {
        QFETCH(int, busy);
        QByteArray audio = silence(0.5);
        for (const QString& sentence :
             {kPizza.text, kProject.text,
              QStringLiteral("The weather today is sunny and warm, so we will walk to the park."),
              QStringLiteral("The children found an old map behind the library and followed it "
                             "to the river.")}) {
            const QByteArray speech = speak({sentence, {}});
            QVERIFY(!speech.isEmpty());
            audio += speech + silence(1);
        }
        const QStringList alone = decodeAlone(audio).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        QVERIFY2(alone.size() >= 10, qPrintable(alone.join(QLatin1Char(' '))));

        BusyProcesses processes(busy);
        QVERIFY(processes.started());
        SttStream stream(m_client->stt(), m_alice);
        QVERIFY(stream.configure(m_meetingId));
        stream.startPacing();
        stream.stream(audio, true);
        const grpc::Status status = stream.finish();
        QVERIFY2(status.ok(), status.error_message().c_str());
        const QStringList live = finalText(stream.received()).split(QLatin1Char(' '));
        int kept = 0;
        for (const QString& word : alone)
            kept += live.contains(word) ? 1 : 0;
        qInfo("%d of the %lld words heard alone: \"%s\"", kept, alone.size(),
              qPrintable(live.join(QLatin1Char(' '))));
        QVERIFY2(2 * kept > alone.size(), qPrintable(live.join(QLatin1Char(' '))));
    }

    // A stream whose recogniser has fallen further behind its audio than allowed (here: audio
    // that came in a burst after a quiet while, within the lead a client may take) is not
    // refused: the audio queued is skipped, the captions mark the stretch with "[…]" over its
    // times, and what follows is captioned at its own times (what the sentence after it reads
    // depends on how far behind a loaded machine is then: it may be skipped in turn).
    void aStreamThatFallsBehindSkipsAndGoesOn() {
        const QByteArray pizza = speak(kPizza);
        const QByteArray project = speak(kProject);
        QVERIFY(!pizza.isEmpty() && !project.isEmpty());
        // A bound that any recogniser passes when ten seconds of speech come at once.
        LocalBackend::Options options;
        options.extraArguments = {QStringLiteral("--stt-max-lead"), QStringLiteral("2")};
        QString error;
        const auto backend = LocalBackend::start(options, &error);
        QVERIFY2(backend, qPrintable(error));
        BackendClient client(*backend);
        const Caller ivan =
            client.caller(QStringLiteral("ivan"), QStringLiteral("ivan@example.com"));
        const QString meetingId = createMeeting(client, ivan, {QStringLiteral("ivan")});
        QVERIFY(!meetingId.isEmpty());
        SttStream stream(client.stt(), ivan);
        QVERIFY(stream.configure(meetingId));
        qint64 sentBytes = 0;
        // A little audio now and then, within the silence time-out.
        const auto keepAlive = [&] {
            QVERIFY(stream.audio(silence(0.1)));
            sentBytes += silence(0.1).size();
            QThread::msleep(1000);
        };
        // The clock runs ahead of the audio; the burst (some 10 s) then stays within the lead
        // allowed, and the recogniser cannot decode it as fast as it comes.
        for (int i = 0; i < 12; ++i)
            keepAlive();
        QByteArray burst;
        while (burst.size() < silence(9).size())
            burst += project + silence(0.5);
        burst += silence(1);
        stream.stream(burst, false);
        sentBytes += burst.size();
        const double burstEnd = double(sentBytes) / 2 / kRate;
        // Until the recogniser has caught up with the burst (skipped or decoded).
        const auto decodedThrough = [&] {
            const QList<PLiveTranscriptionChunk> finals = chunksOf(stream.received(), true);
            return std::any_of(finals.begin(), finals.end(), [&](const auto& chunk) {
                return chunk.endduration() >= burstEnd - 2.5;
            });
        };
        QDeadlineTimer caughtUp(kRecognitionWaitMs);
        while (!caughtUp.hasExpired() && !decodedThrough())
            keepAlive();
        const QByteArray after = silence(0.5) + pizza + silence(1);
        stream.startPacing();
        stream.stream(after, true);
        const grpc::Status status = stream.finish();
        QVERIFY2(status.ok(), status.error_message().c_str());

        const QList<PLiveTranscriptionChunk> finals = chunksOf(stream.received(), true);
        const auto skipped = std::find_if(finals.begin(), finals.end(), [](const auto& chunk) {
            return chunk.text() == "[\u2026]";
        });
        QVERIFY2(skipped != finals.end(), qPrintable(finalText(stream.received())));
        QVERIFY(skipped->endduration() - skipped->startduration() >= 1);
        // Captions, skipped stretches among them, come in the audio's order and at its own
        // times, as if nothing had been skipped: the last ends with the sentence spoken last.
        for (qsizetype i = 1; i < finals.size(); ++i)
            QVERIFY2(finals[i].startduration() >= finals[i - 1].startduration(),
                     qPrintable(finalText(stream.received())));
        const PLiveTranscriptionChunk& last = finals.last();
        const double spokenTo = double(sentBytes + silence(0.5).size()) / 2 / kRate +
                                double(endOfSpeech(pizza)) / kRate;
        QVERIFY2(qAbs(last.endduration() - spokenTo) < 1.0,
                 qPrintable(
                     QStringLiteral("%1 s, spoken to %2 s").arg(last.endduration()).arg(spokenTo)));
        // The stored captions end final, the skipped stretch among them.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto documents = chunkDocumentsOf(client, ivan, meetingId);
                return std::any_of(documents.begin(), documents.end(), [](const auto& chunk) {
                    return chunk.isFinal() && chunk.text() == QStringLiteral("[\u2026]");
                });
            },
            kRealWorkWaitMs));
    }

    // Only a stream's first second or so of speech is decoded twice (the first pass has not yet
    // measured the voice); a knock on the desk before it is heard as a short utterance of its own
    // and measures nothing: the sentence after it must still be heard as well as alone.
    void aKnockBeforeTheFirstSentenceCostsItNoWords() {
        const QByteArray speech = speak(kProject);
        QVERIFY(!speech.isEmpty());
        const QByteArray audio = silence(0.5) + speech + silence(1);
        const QStringList alone = wordsHeard(decodeAlone(audio), kProject.contentWords);
        QByteArray knock(kRate / 5 * 2, Qt::Uninitialized);
        quint32 state = 7;
        for (qsizetype i = 0; i < knock.size() / 2; ++i) {
            state = state * 1664525u + 1013904223u;
            const int level = int(knock.size() / 2 - i) * 12000 / int(knock.size() / 2);
            qToLittleEndian<qint16>(qint16(int(state >> 16) % (2 * level + 1) - level),
                                    knock.data() + 2 * i);
        }

        SttStream stream(m_client->stt(), m_alice);
        QVERIFY(stream.configure(m_meetingId));
        stream.startPacing();
        stream.stream(silence(0.5) + knock + silence(1.5) + audio, true);
        QVERIFY(stream.finish().ok());
        const QString live = finalText(stream.received());
        qInfo("alone: %s; live: \"%s\"", qPrintable(alone.join(QLatin1Char(' '))),
              qPrintable(live));
        QVERIFY2(wordsHeard(live, kProject.contentWords).size() >= alone.size(), qPrintable(live));
    }

    // One user holds at most a few streams; the next is refused at once, while another user's
    // stream is served all the same.
    void streamsPastTheUsersLimitAreRefused() {
        const QByteArray pizza = speak(kPizza);
        QVERIFY(!pizza.isEmpty());
        const Caller& dave = m_users[0];
        const Caller& erin = m_users[1];
        auto connected = [](const Received& r) { return r.response.connected(); };

        std::vector<std::unique_ptr<SttStream>> held;
        for (int i = 0; i < kStreamsPerUser; ++i) {
            held.push_back(std::make_unique<SttStream>(m_limitedClient->stt(), dave));
            QVERIFY(held.back()->configure(m_limitedMeetingId));
            QVERIFY(held.back()->waitFor(connected, 30000));
        }
        {
            SttStream refused(m_limitedClient->stt(), dave);
            QVERIFY(refused.configure(m_limitedMeetingId));
            QCOMPARE(refused.awaitStatus().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
            QVERIFY(refused.received().isEmpty());
        }

        // Erin speaks while Dave's streams stay busy with audio of their own.
        SttStream served(m_limitedClient->stt(), erin);
        QVERIFY(served.configure(m_limitedMeetingId));
        const QByteArray audio = silence(0.3) + pizza + silence(1);
        QElapsedTimer clock;
        clock.start();
        for (qsizetype offset = 0; offset < audio.size(); offset += kBytesPer100Ms) {
            const qint64 due = offset / kBytesPer100Ms * 100;
            if (due > clock.elapsed())
                QThread::msleep(quint64(due - clock.elapsed()));
            QVERIFY(served.audio(audio.mid(offset, kBytesPer100Ms)));
            for (const auto& stream : held)
                stream->audio(silence(0.1));
        }
        // Dave's streams end with Erin's; they would otherwise be closed for their silence.
        for (const auto& stream : held)
            stream->writesDone();
        const grpc::Status status = served.finish();
        QVERIFY2(status.ok(), status.error_message().c_str());
        const QList<PLiveTranscriptionChunk> finals = chunksOf(served.received(), true);
        QCOMPARE(finals.size(), 1);
        QVERIFY2(wordsHeard(text(finals[0].text()), kPizza.contentWords).size() >= 2,
                 finals[0].text().c_str());

        for (const auto& stream : held)
            QCOMPARE(stream->finish().error_code(), grpc::StatusCode::OK);
        held.clear();
        // Once their threads are gone, Dave's places are free again.
        bool admitted = false;
        for (int attempt = 0; attempt < 100 && !admitted; ++attempt) {
            SttStream again(m_limitedClient->stt(), dave);
            QVERIFY(again.configure(m_limitedMeetingId));
            admitted = again.waitFor(connected, 2000);
            if (admitted)
                QVERIFY(again.finish().ok());
            else
                QThread::msleep(100);
        }
        QVERIFY(admitted);
    }

    // Streams that hold a place without using it are closed: no configuration, no audio at all,
    // or audio that stopped in the middle of a sentence (whose final still comes).
    void idleStreamsAreClosed_data() {
        QTest::addColumn<bool>("configure");
        QTest::addColumn<bool>("speak");
        QTest::newRow("no configuration") << false << false;
        QTest::newRow("no audio") << true << false;
        QTest::newRow("audio stopped mid-sentence") << true << true;
    }

    void idleStreamsAreClosed() {
        QFETCH(bool, configure);
        QFETCH(bool, speak);
        QByteArray speech;
        if (speak) {
            speech = this->speak(kProject);
            QVERIFY(!speech.isEmpty());
            speech.truncate(endOfSpeech(speech) * 2);
        }
        SttStream stream(m_limitedClient->stt(), m_users[2]);
        if (configure)
            QVERIFY(stream.configure(m_limitedMeetingId));
        if (speak)
            stream.stream(silence(0.3) + speech, false);
        const grpc::Status status = stream.awaitStatus();
        QCOMPARE(status.error_code(), grpc::StatusCode::DEADLINE_EXCEEDED);
        const QList<PLiveTranscriptionChunk> finals = chunksOf(stream.received(), true);
        QCOMPARE(finals.size(), speak ? 1 : 0);
        if (speak)
            QVERIFY2(wordsHeard(text(finals[0].text()), kProject.contentWords).size() >= 2,
                     finals[0].text().c_str());
    }

    // A microphone cannot run ahead of the clock: a client that sends much faster is refused
    // rather than queued without bound.
    void audioFasterThanRealTimeIsRefused() {
        SttStream stream(m_limitedClient->stt(), m_users[3]);
        QVERIFY(stream.configure(m_limitedMeetingId));
        stream.stream(silence(20), false);
        QCOMPARE(stream.awaitStatus().error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED);
    }

    // Every stream's thread and recogniser go when the stream goes, whichever way it ends: the
    // backend comes back to its idle threads and memory.
    void streamsGiveBackThreadsAndMemory() {
        const qint64 pid = m_limited->processId();
        // Waits (generously) until the backend holds no more threads than that.
        auto settled = [&](int atMost) {
            QElapsedTimer timer;
            timer.start();
            while (timer.elapsed() < 60000) {
                if (threadCount(pid) <= atMost)
                    return true;
                QThread::msleep(50);
            }
            return false;
        };
        // One stream first, so that what lives for the process's life (the first load's
        // libraries, gRPC's own threads) is counted as idle.
        {
            SttStream first(m_limitedClient->stt(), m_users[3]);
            QVERIFY(first.configure(m_limitedMeetingId));
            first.stream(silence(0.5), false);
            QVERIFY(first.finish().ok());
        }
        // Its recogniser thread ends a moment after the call, and the user's stream slot with
        // it; under a sanitizer that moment can be long. Idle is when the count stops falling.
        {
            QElapsedTimer timer;
            timer.start();
            int last = threadCount(pid);
            qint64 stableSince = 0;
            while (timer.elapsed() < 60000 && timer.elapsed() - stableSince < 1000) {
                QThread::msleep(50);
                const int now = threadCount(pid);
                if (now != last)
                    stableSince = timer.elapsed();
                last = now;
            }
        }
        const int idleThreads = threadCount(pid);
        const qint64 idleKb = residentKb(pid);
        QVERIFY(idleThreads > 0 && idleKb > 0);

        constexpr int kRounds = 3;
        // Each round has users of its own: a dropped stream the backend notices only at its
        // silence limit keeps its user's slot a moment after the thread count below settled,
        // and must not refuse the next round. The thread count still waits for every stream.
        QList<QList<Caller>> roundUsers;
        QStringList roundUids;
        for (int round = 0; round < kRounds; ++round) {
            roundUsers.append(QList<Caller>());
            for (const char* name : {"hal", "ivy", "jon", "kim"}) {
                const QString uid = QString::fromLatin1(name) + QString::number(round);
                roundUsers.last().append(
                    m_limitedClient->caller(uid, uid + QStringLiteral("@example.com")));
                QVERIFY(!roundUsers.last().last().uid.isEmpty());
                roundUids.append(uid);
            }
        }
        const QString meetingId = createMeeting(*m_limitedClient, roundUsers[0][0], roundUids);
        QVERIFY(!meetingId.isEmpty());
        int ended = 0;
        for (int round = 0; round < kRounds; ++round) {
            // Every user at the limit; a third of the streams are dropped by their client right
            // after the configuration (the recogniser then still loading), the rest end in order.
            std::vector<std::pair<std::unique_ptr<SttStream>, bool>> open;
            for (const Caller& user : roundUsers[round]) {
                for (int i = 0; i < kStreamsPerUser; ++i) {
                    auto stream = std::make_unique<SttStream>(m_limitedClient->stt(), user);
                    QVERIFY(stream->configure(meetingId));
                    const bool dropped = (i + round) % 3 == 0;
                    if (!dropped) {
                        stream->stream(silence(0.5), false);
                        stream->writesDone();
                    }
                    open.emplace_back(std::move(stream), dropped);
                }
            }
            for (auto& [stream, dropped] : open) {
                if (!dropped) {
                    const grpc::Status status = stream->finish();
                    QVERIFY2(status.ok(), status.error_message().c_str());
                }
                stream.reset();
                ++ended;
            }
            QVERIFY2(settled(idleThreads), qPrintable(QStringLiteral("%1 threads, %2 when idle")
                                                          .arg(threadCount(pid))
                                                          .arg(idleThreads)));
        }
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
        // The sanitizers' allocators keep what was freed (AddressSanitizer holds it in its
        // quarantine, 256 MB of it by default; ThreadSanitizer keeps it with its shadow): the
        // resident size then measures the sanitizer, not the streams. The normal build checks it.
        Q_UNUSED(idleKb);
        qInfo("%d streams: %d threads when idle and after", ended, idleThreads);
        return;
#endif
        // The memory goes back once the last thread is joined, a moment after it has ended.
        constexpr qint64 kSlackKb = 100 * 1024;
        QElapsedTimer timer;
        timer.start();
        qint64 afterKb = residentKb(pid);
        while (afterKb - idleKb >= kSlackKb && timer.elapsed() < 30000) {
            QThread::msleep(50);
            afterKb = residentKb(pid);
        }
        qInfo("%d streams: %d threads when idle and after; resident %lld kB before, %lld kB after",
              ended, idleThreads, idleKb, afterKb);
        QVERIFY2(afterKb - idleKb < kSlackKb,
                 qPrintable(QStringLiteral("%1 kB more").arg(afterKb - idleKb)));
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
