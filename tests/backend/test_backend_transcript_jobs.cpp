// A sent recording's transcript as the backend makes it across a stop: a job killed in the middle
// is done at the next start, the meeting's summary follows the transcript without anybody asking,
// and a question asked without context is answered from the stored transcripts.
#include "backend_test_support.h"
#include "synthetic_speech.h"

#include "models/meeting/meeting_message.h"
#include "support/real_work.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

constexpr int kRate = 16000;
// The recogniser's steps, and an exit's leak check, run several times slower under the sanitizers.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr qint64 kSlowdown = 3;
#else
constexpr qint64 kSlowdown = 1;
#endif
const QString kLabel = QStringLiteral(
    "Extractive summary (local stand-in, no AI): sentences taken from the transcript");

// Meeting and message ids the backend makes: lower-case version-4 UUIDs.
const QRegularExpression
    kUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

} // namespace

class BackendTranscriptJobsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_data;
    QTemporaryDir m_work;
    std::unique_ptr<LocalBackend> m_backend;
    std::unique_ptr<BackendClient> m_client;
    Caller m_alice;
    QByteArray m_recording; // Ogg/Opus, as the program uploads it
    QByteArray m_otherRecording;

    bool start() {
        m_client.reset();
        LocalBackend::Options options;
        options.dataDir = m_data.path();
        QString error;
        m_backend = LocalBackend::start(options, &error);
        if (!m_backend) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        m_client = std::make_unique<BackendClient>(*m_backend);
        m_alice = m_client->caller(QStringLiteral("alice"), QStringLiteral("alice@example.com"));
        return !m_alice.uid.isEmpty();
    }

    QString createMeeting() {
        CreateMeetingRequest req;
        req.add_participantids("alice");
        *req.mutable_startat() = google::protobuf::Timestamp();
        CreateMeetingResponse res;
        m_client->as(m_alice, [&](grpc::ClientContext* c) {
            return m_client->api().CreateMeeting(c, req, &res);
        });
        return text(res.meeting().id());
    }

    bool sendRecording(const QString& meetingId, const QString& messageId,
                       const QByteArray& recording = {}) {
        const QString path = QStringLiteral("prod/meeting/%1/%2.ogg").arg(meetingId, messageId);
        if (!m_client->upload(m_alice, path, recording.isEmpty() ? m_recording : recording).ok())
            return false;
        SendMeetingMessageRequest req;
        PMeetingMessage* message = req.mutable_meetingmessage();
        message->set_id(messageId.toStdString());
        message->set_meetingid(meetingId.toStdString());
        message->set_type(MT_AUDIO);
        message->set_storagepath(("gs://bucket/" + path).toStdString());
        SendMeetingMessageResponse res;
        return m_client
            ->as(m_alice,
                 [&](grpc::ClientContext* c) {
                     return m_client->api().SendMeetingMessage(c, req, &res);
                 })
            .ok();
    }

    std::optional<models::JMeetingMessage> readMessage(const QString& meetingId,
                                                       const QString& id) {
        const auto fields =
            m_client->read(m_alice, QStringLiteral("meeting/%1/message/%2").arg(meetingId, id));
        if (!fields)
            return std::nullopt;
        auto message = models::JMeetingMessage::fromFirestore(*fields, models::StoredRows::none());
        return message ? std::optional(*message) : std::nullopt;
    }

    // The meeting's messages of a type, as the program's listener would list them.
    QList<models::JMeetingMessage> messagesOf(const QString& meetingId, EMeetingMessageType type) {
        cloud::RunQueryRequest req;
        req.mutable_query()->add_parent("meeting");
        req.mutable_query()->add_parent(meetingId.toStdString());
        req.mutable_query()->set_collection_id("message");
        cloud::RunQueryResponse res;
        m_client->as(m_alice, [&](grpc::ClientContext* c) {
            return m_client->documents().RunQuery(c, req, &res);
        });
        QList<models::JMeetingMessage> out;
        for (const auto& doc : res.documents()) {
            auto message = models::JMeetingMessage::fromFirestore(cloud::fromProtoMap(doc.fields()),
                                                                  models::StoredRows::none());
            if (message && message->type() == type)
                out.append(*message);
        }
        return out;
    }

    // Waits (generously: the recogniser on a loaded machine) until the condition holds.
    static bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 90000) {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (condition())
                return true;
            QThread::msleep(50);
        }
        return condition();
    }

    // Speech (16 kHz mono s16le) as an Ogg/Opus recording, as the program uploads it; empty on
    // failure.
    static QByteArray oggOf(const QByteArray& pcm) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-v", "error", "-f", "s16le", "-ar", QString::number(kRate),
                      "-ac", "1", "-i", "-", "-c:a", "libopus", "-f", "ogg", "-"});
        if (!ffmpeg.waitForStarted())
            return {};
        ffmpeg.write(pcm);
        ffmpeg.closeWriteChannel();
        if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
            return {};
        return ffmpeg.readAllStandardOutput();
    }

    // A sentence spoken into an Ogg/Opus recording, with silence around it; empty on failure.
    QByteArray spokenOgg(const QString& sentence) {
        const QByteArray speech = synthesiseSpeech(m_work.path(), sentence, kRate);
        if (speech.isEmpty())
            return {};
        return oggOf(QByteArray(kRate, '\0') + speech + QByteArray(kRate * 2, '\0'));
    }

    // Threads of the backend that run a recogniser (named so by the backend).
    static int recogniserThreads(qint64 pid) {
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        int count = 0;
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("stt-recogniser"))
                ++count;
        }
        return count;
    }

private slots:
    void initTestCase() {
        QVERIFY(m_data.isValid() && m_work.isValid());
        m_recording =
            spokenOgg(QStringLiteral("Please call me tomorrow morning about the new project."));
        QVERIFY(!m_recording.isEmpty());
        m_otherRecording =
            spokenOgg(QStringLiteral("The budget review moves to Friday afternoon."));
        QVERIFY(!m_otherRecording.isEmpty());
        QVERIFY(start());
    }

    // A recording sent just before the backend dies (killed, no chance to tidy up) is
    // transcribed after the next start on the same data, without a retry; its transcript then
    // reaches the meeting's summary, which nobody asked for.
    void aJobKilledMidwayIsDoneAtTheNextStart() {
        const QString meetingId = createMeeting();
        QVERIFY2(kUuid.match(meetingId).hasMatch(), qPrintable(meetingId));
        QVERIFY(sendRecording(meetingId, QStringLiteral("rec-1")));
        const auto sent = readMessage(meetingId, QStringLiteral("rec-1"));
        QVERIFY(sent);
        // Loading the recogniser alone takes longer than this: the job is in the middle.
        QCOMPARE(sent->transcriptStatus(), PMeetingMessage::ETS_UNSPECIFIED);
        QCOMPARE(::kill(pid_t(m_backend->processId()), SIGKILL), 0);
        QVERIFY(!m_backend->stop()); // it did not end by itself
        QVERIFY(start());

        std::optional<models::JMeetingMessage> done;
        QVERIFY(waitUntil([&] {
            done = readMessage(meetingId, QStringLiteral("rec-1"));
            return done && !done->processedTranscriptDownloadUrl().isEmpty();
        }));
        QCOMPARE(done->transcriptStatus(), PMeetingMessage::ETS_SUCCESS);
        QCOMPARE(done->transcriptStoragePath(),
                 "gs://bucket/prod/meeting/" + meetingId + "/rec-1_transcript.json");

        QList<models::JMeetingMessage> summaries;
        QVERIFY(waitUntil([&] {
            summaries = messagesOf(meetingId, MT_SUMMARY);
            return !summaries.isEmpty() &&
                   summaries.first().summaryStatus() == PMeetingMessage::ESS_SUCCESS;
        }));
        QCOMPARE(summaries.size(), 1);
        const models::JMeetingMessage& summary = summaries.first();
        QVERIFY2(kUuid.match(summary.id()).hasMatch(), qPrintable(summary.id()));
        QCOMPARE(summary.visibilityType(), PMeetingMessage::EVT_SHARED);
        QVERIFY(summary.summary());
        const QString body = summary.summary()->markdownBody();
        QVERIFY2(body.startsWith(QStringLiteral("# Meeting summary\n\n") + kLabel),
                 qPrintable(body));
        QVERIFY2(body.contains(QStringLiteral("## Key sentences\n- ")), qPrintable(body));
        QCOMPARE(summary.text(), body);

        // A second recording, of other words, renews the same summary message rather than adding
        // one.
        QVERIFY(sendRecording(meetingId, QStringLiteral("rec-2"), m_otherRecording));
        QVERIFY(waitUntil([&] {
            const auto second = readMessage(meetingId, QStringLiteral("rec-2"));
            return second && !second->processedTranscriptDownloadUrl().isEmpty();
        }));
        QVERIFY(waitUntil([&] {
            const auto renewed = readMessage(meetingId, summary.id());
            return renewed && renewed->summary() &&
                   renewed->summary()->markdownBody().count(QStringLiteral("\n- ")) >
                       body.count(QStringLiteral("\n- "));
        }));
        QCOMPARE(messagesOf(meetingId, MT_SUMMARY).size(), 1);
    }

    // SIGTERM while recordings are being transcribed ends the backend within 5 s, as asked (not
    // killed); the transcripts it left are made after the next start.
    void terminateEndsTheBackendWithJobsRunning() {
        const QString meetingId = createMeeting();
        const QByteArray sentence = synthesiseSpeech(
            m_work.path(), QStringLiteral("Please call me tomorrow morning."), kRate);
        QVERIFY(!sentence.isEmpty());
        // A dozen seconds of speech: decoded twice over, it takes far longer than the stop.
        QByteArray pcm;
        while (pcm.size() < kRate * 2 * 12)
            pcm += sentence + QByteArray(kRate, '\0');
        const QByteArray recording = oggOf(pcm);
        QVERIFY(!recording.isEmpty());
        const QStringList ids{"long-1", "long-2", "long-3", "long-4"};
        for (const QString& id : ids)
            QVERIFY(sendRecording(meetingId, id, recording));
        // The recognisers' slots both hold a recording; the others wait their turn.
        QVERIFY(waitUntil([&] { return recogniserThreads(m_backend->processId()) >= 2; }));
        QThread::msleep(500);

        QElapsedTimer timer;
        timer.start();
        const bool byItself = m_backend->stop();
        const qint64 tookMs = timer.elapsed();
        qInfo("SIGTERM with 4 recordings being transcribed: exited after %lld ms", tookMs);
        QVERIFY(byItself);
        QVERIFY2(tookMs < 5000 * kSlowdown, qPrintable(QString::number(tookMs)));

        QVERIFY(start());
        for (const QString& id : ids) {
            QVERIFY2(waitUntil(
                         [&] {
                             const auto done = readMessage(meetingId, id);
                             return done && !done->processedTranscriptDownloadUrl().isEmpty();
                         },
                         kRecognitionWaitMs * 2),
                     qPrintable(id));
            const auto transcribed = readMessage(meetingId, id);
            QVERIFY(transcribed);
            QCOMPARE(transcribed->transcriptStatus(), PMeetingMessage::ETS_SUCCESS);
        }
    }

    // A recording in which nothing is said gives a summary that says it failed, which the
    // program shows with its retry.
    void nothingToSummariseIsAFailedSummary() {
        const QString meetingId = createMeeting();
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono",
                      "-t", "1", "-c:a", "libopus", "-f", "ogg", "-"});
        QVERIFY(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);
        QVERIFY(sendRecording(meetingId, QStringLiteral("quiet"), ffmpeg.readAllStandardOutput()));
        QList<models::JMeetingMessage> summaries;
        QVERIFY(waitUntil([&] {
            summaries = messagesOf(meetingId, MT_SUMMARY);
            return !summaries.isEmpty();
        }));
        QCOMPARE(summaries.first().summaryStatus(), PMeetingMessage::ESS_FAILED);
        const auto quiet = readMessage(meetingId, QStringLiteral("quiet"));
        QVERIFY(quiet);
        QCOMPARE(quiet->transcriptStatus(), PMeetingMessage::ETS_EMPTY);
    }

    // Asked while nothing records, a question comes without context: the stand-in answers from
    // the meeting's stored transcripts, and says that it did.
    void aQuestionWithoutContextIsAnsweredFromTheTranscripts() {
        const QString meetingId = createMeeting();
        QVERIFY(sendRecording(meetingId, QStringLiteral("rec")));
        QVERIFY(waitUntil([&] {
            const auto message = readMessage(meetingId, QStringLiteral("rec"));
            return message && message->transcriptStatus() == PMeetingMessage::ETS_SUCCESS;
        }));
        AskAIForMeetingRequest ask;
        ask.set_meetingid(meetingId.toStdString());
        ask.set_senderid("alice");
        PMeetingMessage* question = ask.mutable_message();
        question->set_meetingid(meetingId.toStdString());
        question->set_type(MT_TEXT);
        question->set_visibilitytype(PMeetingMessage::EVT_PRIVATE);
        question->set_text("When should I call about the project?");
        AskAIForMeetingResponse asked;
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return m_client->api().AskAIForMeeting(c, ask, &asked);
                         })
                    .ok());
        QVERIFY(asked.success());
        QString answer;
        QVERIFY(waitUntil(
            [&] {
                for (const auto& message : messagesOf(meetingId, MT_TEXT))
                    answer = message.aiAnswer();
                return !answer.isEmpty();
            },
            10000));
        QVERIFY2(answer.startsWith(
                     QStringLiteral("Local stand-in answer: no AI model runs on this server.")),
                 qPrintable(answer));
        QVERIFY2(answer.contains(QStringLiteral("the sentences of the meeting's stored transcripts "
                                                "closest to it")),
                 qPrintable(answer));
        QVERIFY2(answer.contains(QRegularExpression(QStringLiteral("\n> .*(call|project)"))),
                 qPrintable(answer));
    }
};

QTEST_GUILESS_MAIN(BackendTranscriptJobsTest)
#include "test_backend_transcript_jobs.moc"
