// A message id, and every name made of it, is its first user's: a recording running under an id
// that every participant reads in its captions cannot be taken by another participant by any road
// (a note, an audio message, a partial transcript, a caption stream, an upload under its file
// names, a question to the AI), and the recorder's own recording is still sent, private and whole.
// Ids ending as the backend's own file names are refused; a deleted message takes its files, and
// its id stays its sender's. Played by three signed-in users of one meeting over real gRPC and
// the backend's HTTP port.
#include "trust_test_support.h"

#include "support/http_get.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

constexpr auto kDenied = grpc::StatusCode::PERMISSION_DENIED;
constexpr auto kInvalid = grpc::StatusCode::INVALID_ARGUMENT;
constexpr auto kNotFound = grpc::StatusCode::NOT_FOUND;
constexpr auto kOk = grpc::StatusCode::OK;

// How a user first uses an id while recording, as the recording engine does.
enum class FirstUse { Caption, PartialTranscript, Segment, Message };
// How another participant who read the id tries to use it.
enum class Attack {
    Note,
    AudioMessage,
    PartialTranscript,
    Caption,
    Recording,
    Segment,
    RecoveredUpload,
    Question
};

} // namespace

Q_DECLARE_METATYPE(FirstUse)
Q_DECLARE_METATYPE(Attack)

class BackendTrustIdsTest : public TrustFixture {
    Q_OBJECT

    int m_next = 0;
    // Bob's own files in the meeting, which his attacks name.
    QString m_bobsClip;
    QString m_bobsSegmentUrl;

    QString freshId(const QString& what) { return QStringLiteral("%1-%2").arg(what).arg(++m_next); }

    // A partial transcript of the caller's own segment of the meeting, waited for when taken.
    Answer partialOf(const Caller& who, const QString& messageId, const QString& segmentUrl) {
        const Answer got = partialTranscript(who, messageId, segmentUrl);
        if (got.success)
            (void)QTest::qWaitFor(
                [&] {
                    return m_client
                        ->read(who, QStringLiteral("meeting/%1/message/%2/partial_transcript/30000")
                                        .arg(m_meeting, messageId))
                        .has_value();
                },
                30000);
        return got;
    }

    // A recording as the upload road sends it, under the id, uploaded as "<id>.m4a".
    PMeetingMessage recordingMessage(const Caller& who, const QString& id,
                                     PMeetingMessage::EVisibilityType visibility) {
        PMeetingMessage message =
            fileMessage(who, MT_AUDIO, id, meetingFile(id + QStringLiteral(".m4a")), silence());
        message.set_visibilitytype(visibility);
        return message;
    }

    Answer attack(Attack road, const QString& id) {
        switch (road) {
        case Attack::Note:
            return send(m_bob, note(id, QStringLiteral("mine now")));
        case Attack::AudioMessage: {
            PMeetingMessage message = note(id, QStringLiteral("clip"));
            message.set_type(MT_AUDIO);
            message.set_storagepath(
                (QStringLiteral("gs://bucket/") + meetingFile(m_bobsClip)).toStdString());
            message.set_mimetype("audio/mp4");
            return send(m_bob, message);
        }
        case Attack::PartialTranscript:
            return partialOf(m_bob, id, m_bobsSegmentUrl);
        case Attack::Caption:
            return captionStream(m_bob, id);
        case Attack::Recording:
            return answer(m_client->upload(m_bob, meetingFile(id + QStringLiteral(".ogg")), "x"));
        case Attack::Segment:
            return answer(
                m_client->upload(m_bob, meetingFile(id + QStringLiteral("_temp_seg2.ogg")), "x"));
        case Attack::RecoveredUpload:
            return answer(
                m_client->upload(m_bob, meetingFile(id + QStringLiteral("_recovered.ogg")), "x"));
        case Attack::Question:
            return ask(m_bob, note(id, QStringLiteral("What was said?")));
        }
        return {};
    }

    // What an attack answers when refused: its status, or the response's own verdict.
    static grpc::StatusCode refusal(Attack road) {
        switch (road) {
        case Attack::PartialTranscript:
        case Attack::Question:
            return kOk;
        default:
            return kDenied;
        }
    }

    static QList<std::pair<const char*, Attack>> attacks() {
        return {{"note", Attack::Note},
                {"audio message", Attack::AudioMessage},
                {"partial transcript", Attack::PartialTranscript},
                {"caption stream", Attack::Caption},
                {"recording upload", Attack::Recording},
                {"segment upload", Attack::Segment},
                {"recovered upload", Attack::RecoveredUpload},
                {"question to the AI", Attack::Question}};
    }

    QString folder() const { return QStringLiteral("prod/meeting/%1/").arg(m_meeting); }

    // The stored files named after the id: "<id>.<ext>" and "<id>_...".
    QStringList filesOf(const QString& id) {
        QStringList files = objectsUnder(folder() + id);
        files.removeIf([&](const QString& path) {
            const QString rest = path.mid(folder().size() + id.size());
            return !rest.startsWith(QLatin1Char('.')) && !rest.startsWith(QLatin1Char('_'));
        });
        return files;
    }

private slots:
    void initTestCase() {
        setUp();
        m_bobsClip = QStringLiteral("bob-clip.m4a");
        QVERIFY(!upload(m_bob, meetingFile(m_bobsClip)).isEmpty());
        const QString segment = meetingFile(QStringLiteral("bob-segment.ogg"));
        QVERIFY(!upload(m_bob, segment, silence()).isEmpty());
        m_bobsSegmentUrl = downloadUrl(m_bob, segment);
        QVERIFY(!m_bobsSegmentUrl.isEmpty());
    }

    // Alice's recording uses its id first by one road; Bob, who read the id in her captions,
    // uses it by each road: refused, and nothing is stored.
    void anIdIsItsFirstUsers_data() {
        QTest::addColumn<FirstUse>("first");
        QTest::addColumn<Attack>("road");
        const QList<std::pair<const char*, FirstUse>> firsts{
            {"caption stream", FirstUse::Caption},
            {"partial transcript", FirstUse::PartialTranscript},
            {"segment upload", FirstUse::Segment},
            {"private note", FirstUse::Message}};
        for (const auto& [firstName, first] : firsts) {
            for (const auto& [roadName, road] : attacks())
                QTest::addRow("%s, then another's %s", firstName, roadName) << first << road;
        }
    }
    void anIdIsItsFirstUsers() {
        QFETCH(FirstUse, first);
        QFETCH(Attack, road);
        const QString id = freshId(QStringLiteral("alice-rec"));
        switch (first) {
        case FirstUse::Caption:
            QCOMPARE(captionStream(m_alice, id).code, kOk);
            break;
        case FirstUse::PartialTranscript: {
            const QString segment = meetingFile(freshId(QStringLiteral("alice-segment")) + ".ogg");
            QVERIFY(!upload(m_alice, segment, silence()).isEmpty());
            QVERIFY(partialOf(m_alice, id, downloadUrl(m_alice, segment)).success);
            break;
        }
        case FirstUse::Segment:
            QVERIFY(!upload(m_alice, meetingFile(id + QStringLiteral("_temp_seg1.ogg")), silence())
                         .isEmpty());
            break;
        case FirstUse::Message:
            QVERIFY(send(m_alice, note(id, QStringLiteral("mine"), PMeetingMessage::EVT_PRIVATE))
                        .success);
            break;
        }
        const QString stored = storedState();
        const QStringList files = objectsUnder(folder());

        const Answer got = attack(road, id);
        QCOMPARE(got.code, refusal(road));
        QVERIFY(!got.success);
        QCOMPARE(storedState(), stored);
        QCOMPARE(objectsUnder(folder()), files);
        QVERIFY(!message(m_bob, id));
    }

    // The issue's own course: Alice records privately; Bob reads the id from her captions while
    // her stream runs and tries every road. Alice's partial transcripts are still taken, her
    // private recording is sent and transcribed, Bob reads none of it, and her download is the
    // bytes she uploaded.
    void theRecordersRecordingIsSentPrivateAndWhole() {
        const QString id = freshId(QStringLiteral("alice-private"));
        grpc::ClientContext context;
        BackendClient::prepare(context, m_alice, std::chrono::seconds(120));
        auto stream = m_client->stt().StreamTranscribe(&context);
        StreamTranscribeRequest config;
        config.set_encoding(StreamTranscribeRequest::PCM16);
        config.set_meetingid(m_meeting.toStdString());
        config.set_meetingmessageid(id.toStdString());
        StreamTranscribeRequest audio;
        audio.set_chunkdata(std::string(16000, '\0'));
        QVERIFY(stream->Write(config) && stream->Write(audio));
        StreamTranscribeResponse response;
        QVERIFY(stream->Read(&response));
        QVERIFY(response.connected());

        for (const auto& [name, road] : attacks()) {
            const Answer got = attack(road, id);
            QVERIFY2(!got.success && got.code == refusal(road), name);
        }

        const QString segment = meetingFile(id + QStringLiteral("_temp_seg1.ogg"));
        QVERIFY(!upload(m_alice, segment, silence()).isEmpty());
        QVERIFY(partialOf(m_alice, id, downloadUrl(m_alice, segment)).success);
        QVERIFY(stream->Write(audio));
        stream->WritesDone();
        while (stream->Read(&response)) {
        }
        QCOMPARE(stream->Finish().error_code(), kOk);

        QVERIFY(send(m_alice, recordingMessage(m_alice, id, PMeetingMessage::EVT_PRIVATE)).success);
        QVERIFY(transcriptSettled(id));
        const auto sent = message(m_alice, id);
        QVERIFY(sent);
        QCOMPARE(sent->value(QStringLiteral("senderId")).toString().value_or(QString()),
                 m_alice.uid);
        QCOMPARE(sent->value(QStringLiteral("transcriptStatus")).toString().value_or(QString()),
                 QStringLiteral("ETS_EMPTY"));
        const auto partial = m_client->read(
            m_alice,
            QStringLiteral("meeting/%1/message/%2/partial_transcript/30000").arg(m_meeting, id));
        QVERIFY(partial);
        QCOMPARE(partial->value(QStringLiteral("senderId")).toString().value_or(QString()),
                 m_alice.uid);

        const QString recording = meetingFile(id + QStringLiteral(".m4a"));
        QString url;
        QCOMPARE(link(m_alice, recording, &url), kOk);
        const HttpAnswer download = httpGet(url);
        QCOMPARE(download.status, 200);
        QVERIFY(download.body == silence());
        QVERIFY(!message(m_bob, id));
        for (const QString& file :
             {recording, segment, meetingFile(id + QStringLiteral("_transcript.json")),
              meetingFile(id + QStringLiteral("_processed_transcript.json"))})
            QCOMPARE(link(m_bob, file), kNotFound);
        // Alice's files under the id, and nothing of Bob's.
        QCOMPARE(
            filesOf(id),
            QStringList({recording, meetingFile(id + QStringLiteral("_processed_transcript.json")),
                         segment, meetingFile(id + QStringLiteral("_transcript.json"))}));
    }

    // An id that ends as a name the backend or the program makes of another id is nobody's: by
    // every road, it is refused, and the other's files stay as they are.
    void reservedEndingsAreRefused_data() {
        QTest::addColumn<QString>("ending");
        QTest::addColumn<Attack>("road");
        QTest::addColumn<grpc::StatusCode>("code");
        const QList<std::pair<const char*, std::pair<Attack, grpc::StatusCode>>> roads{
            {"note", {Attack::Note, kInvalid}},
            {"audio message", {Attack::AudioMessage, kInvalid}},
            {"partial transcript", {Attack::PartialTranscript, kOk}},
            {"caption stream", {Attack::Caption, kInvalid}},
            {"question to the AI", {Attack::Question, kOk}}};
        for (const char* ending : {"_processed", "_transcript", "_temp_seg1", "_recovered"}) {
            for (const auto& [name, road] : roads)
                QTest::addRow("%s by %s", ending, name)
                    << QString::fromLatin1(ending) << road.first << road.second;
        }
    }
    void reservedEndingsAreRefused() {
        QFETCH(QString, ending);
        QFETCH(Attack, road);
        QFETCH(grpc::StatusCode, code);
        const QString processed =
            meetingFile(m_recording + QStringLiteral("_processed_transcript.json"));
        cloud::ObjectRequest req;
        req.set_bucket("bucket");
        req.set_full_path(processed.toStdString());
        const auto updated = [&] {
            cloud::ObjectMetadata res;
            m_client->as(m_alice, [&](grpc::ClientContext* c) {
                return m_client->storage().GetMetadata(c, req, &res);
            });
            return res.updated_micros();
        };
        const qint64 before = updated();
        QVERIFY(before > 0);
        const QString stored = storedState();
        const QStringList files = objectsUnder(folder());

        const Answer got = attack(road, m_recording + ending);
        QCOMPARE(got.code, code);
        QVERIFY(!got.success);
        QCOMPARE(storedState(), stored);
        QCOMPARE(objectsUnder(folder()), files);
        QCOMPARE(updated(), before);
    }

    // The program's own use of its ids goes on: a resend of a sent message gets it back, a
    // question asked again is renewed, and asking the AI under one's own recording's id is
    // refused without touching the recording.
    void theProgramsOwnIdsGoThrough() {
        const QString id = freshId(QStringLiteral("alice-note"));
        PMeetingMessage first;
        QVERIFY(send(m_alice, note(id, QStringLiteral("hello")), &first).success);
        PMeetingMessage again;
        QVERIFY(send(m_alice, note(id, QStringLiteral("hello")), &again).success);
        QCOMPARE(again.createdat().seconds(), first.createdat().seconds());

        const QString question = freshId(QStringLiteral("alice-question"));
        QVERIFY(ask(m_alice, note(question, QStringLiteral("What was decided?"))).success);
        QVERIFY(ask(m_alice, note(question, QStringLiteral("What was decided?"))).success);

        const auto before = message(m_alice, m_recording);
        QVERIFY(before);
        QVERIFY(!ask(m_alice, note(m_recording, QStringLiteral("Replace it?"))).success);
        QVERIFY(message(m_alice, m_recording) == before);
    }

    // ---- a deletion takes the files

    void aDeletionTakesTheFiles_data() {
        QTest::addColumn<bool>("byHost");
        QTest::newRow("the sender deletes her private recording") << false;
        QTest::newRow("the host deletes another's shared recording") << true;
    }
    // Every file of a deleted recording goes, with its partial transcripts and captions; links
    // read before answer "not found"; and the id is given to nobody else afterwards.
    void aDeletionTakesTheFiles() {
        QFETCH(bool, byHost);
        const Caller& sender = byHost ? m_bob : m_alice;
        const QString id = freshId(QStringLiteral("deleted-rec"));
        const QString segment = meetingFile(id + QStringLiteral("_temp_seg1.ogg"));
        QVERIFY(!upload(sender, segment, silence()).isEmpty());
        QVERIFY(partialOf(sender, id, downloadUrl(sender, segment)).success);
        QVERIFY(send(sender, recordingMessage(sender, id,
                                              byHost ? PMeetingMessage::EVT_SHARED
                                                     : PMeetingMessage::EVT_PRIVATE))
                    .success);
        QVERIFY(transcriptSettled(id));
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto fields = message(sender, id);
                return fields && !fields->value(QStringLiteral("processedTranscriptDownloadUrl"))
                                      .toString()
                                      .value_or(QString())
                                      .isEmpty();
            }(),
            30000);
        const QString chunk =
            QStringLiteral("meeting/%1/live_transcription_chunk/%2-chunk").arg(m_meeting, id);
        QVERIFY(m_backend->control()
                    .writeDocument(chunk, cloud::WriteMode::Set,
                                   {{QStringLiteral("meetingId"), m_meeting},
                                    {QStringLiteral("meetingMessageId"), id},
                                    {QStringLiteral("text"), QStringLiteral("the secret plan")},
                                    {QStringLiteral("isFinal"), true}})
                    .ok());
        const QStringList files = filesOf(id);
        QCOMPARE(files.size(), 4); // recording, segment, both transcripts
        QStringList links;
        for (const QString& file : files) {
            QString url;
            QCOMPARE(link(sender, file, &url), kOk);
            links.append(url);
        }
        const auto fields = message(sender, id);
        QVERIFY(fields);
        for (const char* key :
             {"downloadUrl", "transcriptDownloadUrl", "processedTranscriptDownloadUrl"})
            links.append(fields->value(QLatin1String(key)).toString().value_or(QString()));
        for (const QString& url : std::as_const(links))
            QCOMPARE(httpGet(url).status, 200);

        QVERIFY(deleteMessage(m_alice, id));

        QCOMPARE(filesOf(id), QStringList());
        for (const QString& url : std::as_const(links))
            QCOMPARE(httpGet(url).status, 404);
        QVERIFY(!message(sender, id));
        QVERIFY(!m_client->read(
            sender,
            QStringLiteral("meeting/%1/message/%2/partial_transcript/30000").arg(m_meeting, id)));
        QVERIFY(!m_client->read(sender, chunk));
        QVERIFY(!m_client->read(m_carol, chunk));

        // The id stays the sender's: nobody else sends, uploads or streams under it.
        const QString stored = storedState();
        const Caller& other = byHost ? m_carol : m_bob;
        QCOMPARE(send(other, note(id, QStringLiteral("reused"))).code, kDenied);
        QCOMPARE(
            m_client->upload(other, meetingFile(id + QStringLiteral(".m4a")), "x").error_code(),
            kDenied);
        QCOMPARE(captionStream(other, id).code, kDenied);
        QCOMPARE(storedState(), stored);
        QCOMPARE(filesOf(id), QStringList());
    }
};

QTEST_GUILESS_MAIN(BackendTrustIdsTest)
#include "test_backend_trust_ids.moc"
