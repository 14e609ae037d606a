// The recording engine's message id against another participant of its meeting. Alice records
// with the harness (the engine as its own process, signed in as its own user) on her private tab;
// Bob, who takes part in her meeting, reads the recording's id in its live captions while it runs,
// as every participant can, and tries each road to take it. Every road is refused, and Alice's
// recording still goes out sent, private and whole. Over real gRPC and the backend's HTTP port.
#include "harness_run.h"
#include "recording_rig.h"
#include "synthetic_speech.h"
#include "trust_test_support.h"

#include "support/http_get.h"

#include "cloud/cloud_app.h"
#include "core/dot_env.h"
#include "db/engine/database.h"
#include "db/schema/meeting_objects.h"
#include "db/schema/schema.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QUrlQuery>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

const QByteArray kKey = QByteArray(32, '\x2a');

constexpr auto kDenied = grpc::StatusCode::PERMISSION_DENIED;
constexpr auto kNotFound = grpc::StatusCode::NOT_FOUND;
constexpr auto kOk = grpc::StatusCode::OK;

// How Bob, who read the id, tries to use it.
enum class Attack { Note, PartialTranscript, Recording, Segment, Transcript, Question, Caption };

struct Road {
    const char* name;
    Attack attack;
    // What a refusal answers: its status (the response's own verdict says no where it is OK).
    grpc::StatusCode refusal;
};

const Road kRoads[] = {
    {"a note under the id", Attack::Note, kDenied},
    {"a partial transcript under the id", Attack::PartialTranscript, kOk},
    {"an upload of <id>.ogg", Attack::Recording, kDenied},
    {"an upload of <id>_temp_seg1.ogg", Attack::Segment, kDenied},
    {"an upload of <id>_transcript.json", Attack::Transcript, kDenied},
    {"a question to the AI under the id", Attack::Question, kOk},
    {"a caption stream tagged with the id", Attack::Caption, kDenied},
};

} // namespace

class TestRecordHarnessTrust : public TrustFixture {
    Q_OBJECT

    QTemporaryDir m_harnessDir;
    // The bucket the program stores its files in, where Alice's recording goes.
    const QString m_bucket = cloud::CloudAppOptions::builtIn(core::DotEnv()).storageBucket;
    // A segment of Bob's own in the meeting, which his partial transcript names.
    QString m_bobsSegmentUrl;

    QString folder() const { return QStringLiteral("prod/meeting/%1/").arg(m_meeting); }

    // The meetingMessageId of every live caption of the meeting the user's query returns.
    QStringList captionedIds(const Caller& who) {
        const cloud::RunQueryResponse found = meetingQuery(who, "live_transcription_chunk");
        QStringList ids;
        for (const auto& document : found.documents())
            ids << cloud::fromProtoMap(document.fields())
                       .value(QStringLiteral("meetingMessageId"))
                       .toString()
                       .value_or(QString());
        return ids;
    }

    // Stores the bytes as one object of the program's bucket, in one chunk, as the caller.
    Answer upload(const Caller& who, const QString& path, const QByteArray& bytes) {
        return answer(m_client->upload(who, path, bytes, m_bucket));
    }

    Answer attack(Attack road, const QString& id) {
        switch (road) {
        case Attack::Note:
            return send(m_bob, note(id, QStringLiteral("mine now")));
        case Attack::PartialTranscript:
            return partialTranscript(m_bob, id, m_bobsSegmentUrl);
        case Attack::Recording:
            return upload(m_bob, meetingFile(id + QStringLiteral(".ogg")), "x");
        case Attack::Segment:
            return upload(m_bob, meetingFile(id + QStringLiteral("_temp_seg1.ogg")), "x");
        case Attack::Transcript:
            return upload(m_bob, meetingFile(id + QStringLiteral("_transcript.json")), "{}");
        case Attack::Question:
            return ask(m_bob, note(id, QStringLiteral("What was said?")));
        case Attack::Caption:
            return captionStream(m_bob, id);
        }
        return {};
    }

    // The user the backend bound the id to; empty when nobody.
    QString idOwner(const QString& id) {
        auto db = db::Connection::openUnencrypted(m_dataDir.path() + QStringLiteral("/backend.db"));
        if (!db)
            return QStringLiteral("unreadable");
        auto statement = (*db)->prepare(
            QStringLiteral("SELECT owner FROM id_claims WHERE meeting = ?1 AND id = ?2"), false);
        if (!statement)
            return QStringLiteral("unreadable");
        statement->bind(1, db::SqlValue(m_meeting));
        statement->bind(2, db::SqlValue(id));
        return statement->step() == db::Statement::Step::Row ? statement->text(0) : QString();
    }

    // The harness's row of the message, from its own database.
    std::optional<db::RMeetingMessage> harnessRow(const QString& id) {
        auto opened = db::Database::open(m_harnessDir.filePath(QStringLiteral("mavunt.db")), kKey,
                                         db::mavuntSchema());
        if (!opened)
            return std::nullopt;
        return opened.value()->find<db::RMeetingMessage>(db::PrimaryKey(id));
    }

    // Reads the harness's lines until `done` holds, the harness ends or the wait runs out.
    static bool readUntil(HarnessRun& run, const std::function<bool()>& done, int waitMs) {
        QDeadlineTimer deadline(waitMs);
        readOutput(run);
        while (!done() && !deadline.hasExpired() && run.process->state() != QProcess::NotRunning) {
            run.process->waitForReadyRead(100);
            readOutput(run);
        }
        readOutput(run);
        return done();
    }

private slots:
    // Alice is the harness's own user here, in a meeting of her own that Bob takes part in.
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("espeak-ng")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty())
            QSKIP("espeak-ng and sox are needed (scripts/install-deps)");
        QVERIFY(QFile::exists(recordHarness()));
        QVERIFY(m_harnessDir.isValid());
        setUp();
        m_alice = m_client->caller(QStringLiteral("record-harness-user"),
                                   QStringLiteral("harness@example.com"));
        QVERIFY(!m_alice.uid.isEmpty());
        CreateMeetingRequest req;
        req.add_participantids(m_alice.uid.toStdString());
        req.add_participantids(m_bob.uid.toStdString());
        req.set_title("Quarterly numbers");
        CreateMeetingResponse res;
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) { return api().CreateMeeting(c, req, &res); })
                    .ok());
        m_meeting = text(res.meeting().id());
        QVERIFY(!m_meeting.isEmpty());
        const QString segment = meetingFile(QStringLiteral("bob-segment.ogg"));
        QVERIFY(!TrustFixture::upload(m_bob, segment, silence()).isEmpty());
        m_bobsSegmentUrl = downloadUrl(m_bob, segment);
        QVERIFY(!m_bobsSegmentUrl.isEmpty());
    }

    void aRecordingsIdCannotBeTakenWhileItRuns() {
        const QByteArray voice = synthesiseSpeech(
            m_harnessDir.path(),
            QStringLiteral("The quarterly numbers are ready. Let us meet again on Friday."));
        QVERIFY(voice.size() > recording::kBytesPerSecond);
        const QByteArray pause(recording::kBytesPerSecond, '\0');
        // A stream whose service does not answer within 10 s is started again, and what the
        // first one was sent is not heard: a backend that loads its recogniser slowly (a loaded
        // machine) may take that long. So the sentence comes again after more than that wait.
        const QByteArray gap(recording::kBytesPerSecond * 12, '\0');
        // Far more silence than the test needs: the recording runs until the test stops it.
        const QByteArray after(qsizetype(recording::kBytesPerSecond) * (kRecognitionWaitMs / 1000),
                               '\0');
        const double spoken = double(pause.size() + voice.size()) / recording::kBytesPerSecond;
        const QString input = m_harnessDir.filePath(QStringLiteral("input.wav"));
        {
            QFile file(input);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(wavFile(pause + voice + gap + voice + gap + voice + after)) > 0);
        }
        HarnessRun run;
        QElapsedTimer started;
        started.start();
        // In real time: the speech stream takes no audio faster than a microphone gives it.
        run.process = startHarness(
            {QStringLiteral("record"), QStringLiteral("--data-dir"), m_harnessDir.path(),
             QStringLiteral("--backend-port"), QString::number(m_backend->port()),
             QStringLiteral("--meeting"), m_meeting, QStringLiteral("--input"), input,
             QStringLiteral("--speed"), QStringLiteral("1"), QStringLiteral("--visibility"),
             QStringLiteral("private"), QStringLiteral("--stop-from-stdin")},
            kKey);
        const auto lastWords = [&run] {
            return QString::fromUtf8(run.process->readAllStandardError().right(4000));
        };

        // Bob reads the recording's id where every participant reads it: its captions.
        QString id;
        const bool captioned = readUntil(
            run,
            [&] {
                if (!id.isEmpty())
                    return true;
                for (const QString& named : captionedIds(m_bob))
                    if (!named.isEmpty())
                        id = named;
                return !id.isEmpty();
            },
            kRecognitionWaitMs);
        QVERIFY2(captioned, qPrintable(lastWords()));
        qInfo("Bob read the id in the captions %lld ms after the start, %.1f s of audio fed",
              started.elapsed(), run.fedSeconds);
        QCOMPARE(id, run.messageId);
        QCOMPARE(idOwner(id), m_alice.uid);

        QStringList taken;
        for (const Road& road : kRoads) {
            const Answer got = attack(road.attack, id);
            if (got.code != road.refusal || got.success)
                taken << QStringLiteral("%1 (status %2, success %3)")
                             .arg(QLatin1String(road.name))
                             .arg(int(got.code))
                             .arg(got.success);
        }
        QVERIFY2(taken.isEmpty(), qPrintable(taken.join(QStringLiteral("; "))));
        QVERIFY2(run.process->state() == QProcess::Running && run.sent.isEmpty(),
                 "the recording ended before the attacks did");
        QCOMPARE(idOwner(id), m_alice.uid);
        QCOMPARE(objectsUnder(folder() + id), QStringList());
        QVERIFY(!message(m_alice, id));
        QVERIFY(!m_client->read(
            m_alice,
            QStringLiteral("meeting/%1/message/%2/partial_transcript/30000").arg(m_meeting, id)));

        // Alice stops once her sentence is in, on her private tab.
        QVERIFY2(readUntil(
                     run, [&] { return run.fedSeconds >= spoken + 1; }, kRealWorkWaitMs),
                 qPrintable(lastWords()));
        QVERIFY(run.process->write("stop\n") == 5);
        // The stop and the upload road take at most 120 s by the harness's own limit.
        QVERIFY2(readUntil(
                     run, [&] { return !run.sent.isEmpty(); }, 150000),
                 qPrintable(lastWords()));
        QVERIFY(run.process->waitForFinished(kRealWorkWaitMs));
        readOutput(run);

        // Sent: reported so, and through exactly one send of Alice's, to her private tab.
        QCOMPARE(run.process->exitStatus(), QProcess::NormalExit);
        QVERIFY2(run.process->exitCode() == 0, qPrintable(lastWords()));
        QCOMPARE(run.sent.value(QStringLiteral("message")), id);
        QCOMPARE(run.sent.value(QStringLiteral("state")), QStringLiteral("sent"));
        // Its audio holds the sentence and the second after it that the stop waited for.
        const double probed = run.sent.value(QStringLiteral("seconds")).toDouble();
        QVERIFY2(probed >= spoken + 0.5 && probed <= run.fedSeconds + 1.0,
                 qPrintable(
                     QStringLiteral("%1 s in the Ogg, %2 s fed").arg(probed).arg(run.fedSeconds)));
        const QString recording = meetingFile(id + QStringLiteral(".ogg"));
        QCOMPARE(run.sent.value(QStringLiteral("storage")),
                 QStringLiteral("gs://%1/").arg(m_bucket) + recording);
        const auto sends =
            m_backend->control().journal(QStringLiteral("/ApiService/SendMeetingMessage"));
        QVERIFY(sends.ok());
        int alicesSends = 0;
        for (const cloud::JournalEntry& entry : sends.value()) {
            SendMeetingMessageRequest request;
            QVERIFY(request.ParseFromString(entry.request()));
            if (text(request.meetingmessage().id()) != id || text(entry.uid()) != m_alice.uid)
                continue;
            ++alicesSends;
            QCOMPARE(request.meetingmessage().visibilitytype(), PMeetingMessage::EVT_PRIVATE);
        }
        QCOMPARE(alicesSends, 1);

        // Private: the message is Alice's alone, and so are the captions that named it.
        const auto sent = message(m_alice, id);
        QVERIFY(sent);
        QCOMPARE(sent->value(QStringLiteral("senderId")).toString().value_or(QString()),
                 m_alice.uid);
        QCOMPARE(sent->value(QStringLiteral("visibilityType")).toString().value_or(QString()),
                 QStringLiteral("EVT_PRIVATE"));
        QVERIFY(!message(m_bob, id));
        QVERIFY(visibleIds(m_alice).contains(id));
        QVERIFY(!visibleIds(m_bob).contains(id));
        QVERIFY(captionedIds(m_alice).contains(id));
        QVERIFY(!captionedIds(m_bob).contains(id));

        // Its transcripts, once the recogniser is done with the recording (on a loaded machine it
        // queues behind others).
        const QStringList keys{QStringLiteral("transcriptStoragePath"),
                               QStringLiteral("transcriptDownloadUrl"),
                               QStringLiteral("processedTranscriptStoragePath"),
                               QStringLiteral("processedTranscriptDownloadUrl")};
        QStringList locations;
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         locations.clear();
                         if (const auto fields = message(m_alice, id))
                             for (const QString& key : keys)
                                 locations << fields->value(key).toString().value_or(QString());
                         return locations.size() == keys.size() && !locations.contains(QString());
                     },
                     kRecognitionWaitMs),
                 "no transcript in time");
        const QString transcript = meetingFile(id + QStringLiteral("_transcript.json"));
        const QString processed = meetingFile(id + QStringLiteral("_processed_transcript.json"));
        QCOMPARE(locations[0], QStringLiteral("gs://%1/").arg(m_bucket) + transcript);
        QCOMPARE(locations[2], QStringLiteral("gs://%1/").arg(m_bucket) + processed);

        // Whole, and Alice's: her download of the recording is the file the harness made, the
        // transcripts hold her words, and the id's files are these three, none of Bob's.
        const auto row = harnessRow(id);
        QVERIFY(row);
        const QByteArray made = readAll(row->filePath);
        QVERIFY(!made.isEmpty());
        QStringList words;
        for (const QString& file : {recording, transcript, processed}) {
            QString url;
            QCOMPARE(link(m_alice, file, &url, m_bucket), kOk);
            const HttpAnswer got = httpGet(QUrl(url));
            QCOMPARE(got.status, 200);
            // Bob gets no link, and the file's address without its link's token opens nothing.
            QCOMPARE(link(m_bob, file, nullptr, m_bucket), kNotFound);
            QUrl bare(url);
            bare.setQuery(QUrlQuery());
            QCOMPARE(httpGet(bare).status, 404);
            if (file == recording) {
                QVERIFY(got.body == made);
                continue;
            }
            const QJsonArray utterances = QJsonDocument::fromJson(got.body)
                                              .object()
                                              .value(QStringLiteral("utterances"))
                                              .toArray();
            for (const QJsonValue& utterance : utterances)
                words << utterance.toObject()
                             .value(QStringLiteral("transcript"))
                             .toString()
                             .split(QLatin1Char(' '));
        }
        int heard = 0;
        for (const char* word : {"quarterly", "numbers", "ready", "meet", "again", "friday"})
            heard += words.contains(QString::fromLatin1(word), Qt::CaseInsensitive) ? 1 : 0;
        QVERIFY2(heard >= 2, qPrintable(words.join(QLatin1Char(' '))));
        QCOMPARE(objectsUnder(folder() + id), QStringList({recording, processed, transcript}));
        QCOMPARE(idOwner(id), m_alice.uid);
    }
};

QTEST_GUILESS_MAIN(TestRecordHarnessTrust)
#include "test_record_harness_trust.moc"
