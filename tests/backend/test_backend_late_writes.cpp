// Work still under way for a recording when its message, or its meeting, is deleted: its caption
// stream, its partial transcript, the recording's own transcript and an upload under its names.
// None of it brings the deleted recording's words back: once the work has ended, and after a
// restart, nothing naming the id is stored or readable by any participant, and the id is nobody's.
// The backend has one recogniser, held by another participant's caption stream while the deletion
// comes, so that every job surely still waits for it. Over real gRPC against the real backend.
#include "real_work.h"
#include "synthetic_speech.h"
#include "trust_test_support.h"

#include <QFile>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

enum class Deleted { Message, Meeting };

constexpr int kRate = 16000;
constexpr auto kDenied = grpc::StatusCode::PERMISSION_DENIED;
const QString kUploadMethod = QStringLiteral("/mavunt.cloud.Storage/Upload");

using SpeechStream = grpc::ClientReaderWriter<StreamTranscribeRequest, StreamTranscribeResponse>;

// A caption stream as the recording engine holds it: open while the test goes on.
struct Captions {
    grpc::ClientContext context;
    std::unique_ptr<SpeechStream> stream;

    // Sends 16 kHz mono s16le audio in pieces of half a second.
    void say(const QByteArray& pcm) {
        for (qsizetype at = 0; at < pcm.size(); at += kRate) {
            StreamTranscribeRequest audio;
            audio.set_chunkdata(pcm.mid(at, kRate).toStdString());
            stream->Write(audio);
        }
    }
    // Reads until a final chunk comes back; false when the stream ended first.
    bool heardFinal() {
        StreamTranscribeResponse response;
        while (stream->Read(&response)) {
            if (response.has_chunk() && response.chunk().isfinal())
                return true;
        }
        return false;
    }
    grpc::Status end() {
        stream->WritesDone();
        StreamTranscribeResponse response;
        while (stream->Read(&response)) {
        }
        return stream->Finish();
    }
};

} // namespace

Q_DECLARE_METATYPE(Deleted)

class BackendLateWritesTest : public TrustFixture {
    Q_OBJECT

    QTemporaryDir m_work;
    // A spoken sentence and the second of silence that ends its utterance.
    QByteArray m_speech;
    // The fixture's meeting, where the stream that holds the recogniser runs.
    QString m_gateMeeting;
    int m_next = 0;

    LocalBackend::Options options() const {
        LocalBackend::Options options;
        // One recogniser, which a stream keeps for as long as a case needs it.
        options.extraArguments = {QStringLiteral("--stt-recognisers"),
                                  QStringLiteral("1"),
                                  QStringLiteral("--stt-turn"),
                                  QStringLiteral("600"),
                                  QStringLiteral("--stt-quiet-release"),
                                  QStringLiteral("600"),
                                  QStringLiteral("--stt-silence-timeout"),
                                  QStringLiteral("600")};
        options.logFile = m_work.filePath(QStringLiteral("backend.log"));
        options.dataDir = m_dataDir.path();
        return options;
    }

    QString log() const {
        QFile file(m_work.filePath(QStringLiteral("backend.log")));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    std::unique_ptr<Captions> openCaptions(const Caller& who, const QString& meetingId,
                                           const QString& messageId) {
        auto captions = std::make_unique<Captions>();
        BackendClient::prepare(captions->context, who, std::chrono::minutes(5));
        captions->stream = m_client->stt().StreamTranscribe(&captions->context);
        StreamTranscribeRequest config;
        config.set_encoding(StreamTranscribeRequest::PCM16);
        config.set_meetingid(meetingId.toStdString());
        config.set_meetingmessageid(messageId.toStdString());
        StreamTranscribeResponse connected;
        if (captions->stream->Write(config) && captions->stream->Read(&connected) &&
            connected.connected())
            return captions;
        // Refused: the stream is closed; its status says no more than the refusal.
        captions->stream->WritesDone();
        (void)captions->stream->Finish();
        return nullptr;
    }

    QString newMeeting() {
        CreateMeetingRequest req;
        for (const Caller* who : {&m_alice, &m_bob, &m_carol})
            req.add_participantids(who->uid.toStdString());
        CreateMeetingResponse res;
        const auto status = m_client->as(
            m_alice, [&](grpc::ClientContext* c) { return api().CreateMeeting(c, req, &res); });
        return status.ok() ? text(res.meeting().id()) : QString();
    }

    bool uploadArrived(const QString& path) {
        const auto entries = m_backend->control().journal(kUploadMethod);
        return entries && std::any_of(entries->cbegin(), entries->cend(), [&](const auto& entry) {
                   return QByteArray::fromStdString(entry.request()).contains(path.toUtf8());
               });
    }

    // Everything the backend keeps that names the id, read from its own file: documents (by
    // path or by a field, as a caption names its recording) and files.
    QStringList storedNaming(const QString& id) {
        auto db = db::Connection::openUnencrypted(m_dataDir.path() + QStringLiteral("/backend.db"));
        if (!db)
            return {QStringLiteral("unreadable")};
        auto statement = (*db)->prepare(
            QStringLiteral("SELECT path FROM documents WHERE instr(path, ?1) > 0 OR "
                           "instr(fields, CAST(?1 AS BLOB)) > 0 UNION ALL SELECT path FROM objects "
                           "WHERE instr(path, ?1) > 0"),
            false);
        if (!statement)
            return {QStringLiteral("unreadable")};
        statement->bind(1, db::SqlValue(id));
        QStringList paths;
        while (statement->step() == db::Statement::Step::Row)
            paths.append(statement->text(0));
        return paths;
    }

    // The meeting's captions the user reads that name the id.
    int captionsNaming(const Caller& who, const QString& id) {
        cloud::RunQueryRequest req;
        req.mutable_query()->add_parent("meeting");
        req.mutable_query()->add_parent(m_meeting.toStdString());
        req.mutable_query()->set_collection_id("live_transcription_chunk");
        cloud::RunQueryResponse res;
        m_client->as(who, [&](grpc::ClientContext* c) {
            return m_client->documents().RunQuery(c, req, &res);
        });
        int named = 0;
        for (const auto& doc : res.documents()) {
            const auto fields = cloud::fromProtoMap(doc.fields());
            named += fields.value(QStringLiteral("meetingMessageId")).toString() == id ? 1 : 0;
        }
        return named;
    }

    // Nothing of the id is stored, and no participant reads its message, partial transcript,
    // captions or files.
    void nothingNames(const QString& id) {
        // A job's own record (what to resume) goes the moment after the job has logged its end.
        QTRY_COMPARE_WITH_TIMEOUT(storedNaming(id), QStringList(), kRealWorkWaitMs);
        for (const Caller* who : {&m_alice, &m_bob, &m_carol}) {
            QVERIFY(!message(*who, id));
            QVERIFY(!m_client->read(*who,
                                    QStringLiteral("meeting/%1/message/%2/partial_transcript/30000")
                                        .arg(m_meeting, id)));
            QCOMPARE(captionsNaming(*who, id), 0);
            for (const QString& name :
                 {id + QStringLiteral(".wav"), id + QStringLiteral("_temp_seg2.wav"),
                  id + QStringLiteral("_transcript.json"),
                  id + QStringLiteral("_processed_transcript.json")})
                QVERIFY(downloadUrl(*who, meetingFile(name)).isEmpty());
        }
    }

private slots:
    void initTestCase() {
        QVERIFY(m_work.isValid());
        const QByteArray sentence = synthesiseSpeech(
            m_work.path(),
            QStringLiteral("please remember the secret plan for the launch on friday"), kRate);
        QVERIFY2(!sentence.isEmpty(), "espeak-ng and sox make the speech");
        m_speech = sentence + QByteArray(kRate * 2, '\0');
        setUp(options());
        m_gateMeeting = m_meeting;
    }

    void deletedWorkWritesNothing_data() {
        QTest::addColumn<Deleted>("deleted");
        QTest::newRow("its message is deleted") << Deleted::Message;
        QTest::newRow("its meeting is deleted") << Deleted::Meeting;
    }
    void deletedWorkWritesNothing() {
        QFETCH(Deleted, deleted);
        m_meeting = newMeeting();
        QVERIFY(!m_meeting.isEmpty());
        const QString id = QStringLiteral("late-rec-%1").arg(++m_next);

        // Carol's stream takes the one recogniser and keeps it: it has decoded her sentence.
        const auto gate = openCaptions(m_carol, m_gateMeeting, QString());
        QVERIFY(gate);
        gate->say(m_speech);
        QVERIFY(gate->heardFinal());

        // Alice's recording: its captions wait with their speech queued, a segment's partial
        // transcript and the sent recording's transcript wait in the queue, and a segment is on
        // its way up. The files the jobs read are named so that the message's deletion leaves
        // them (the recording is sent a second time, under another id), so that each job still
        // reaches its write.
        const auto captions = openCaptions(m_alice, m_meeting, id);
        QVERIFY(captions);
        captions->say(m_speech);
        const QString segment = meetingFile(QStringLiteral("segment-%1.wav").arg(m_next));
        QVERIFY(!upload(m_alice, segment, silence()).isEmpty());
        const QString segmentUrl = downloadUrl(m_alice, segment);
        PMeetingMessage recording =
            fileMessage(m_alice, MT_AUDIO, id,
                        meetingFile(QStringLiteral("clip-%1.wav").arg(m_next)), silence());
        QVERIFY(send(m_alice, recording).success);
        recording.set_id(QStringLiteral("kept-%1").arg(m_next).toStdString());
        QVERIFY(send(m_alice, recording).success);
        QVERIFY(partialTranscript(m_alice, id, segmentUrl).success);
        const QString late = meetingFile(id + QStringLiteral("_temp_seg2.wav"));
        const QByteArray lateBytes = silence();
        grpc::ClientContext uploadContext;
        BackendClient::prepare(uploadContext, m_alice, std::chrono::minutes(1));
        cloud::UploadResponse uploaded;
        auto uploading = m_client->storage().Upload(&uploadContext, &uploaded);
        cloud::UploadRequest header;
        header.mutable_header()->set_bucket("bucket");
        header.mutable_header()->set_full_path(late.toStdString());
        header.mutable_header()->set_content_type("audio/wav");
        header.mutable_header()->set_total_bytes(lateBytes.size());
        cloud::UploadRequest firstHalf;
        firstHalf.set_chunk(lateBytes.left(lateBytes.size() / 2).toStdString());
        QVERIFY(uploading->Write(header) && uploading->Write(firstHalf));
        // Taken in: its header was checked before the deletion.
        QTRY_VERIFY_WITH_TIMEOUT(uploadArrived(late), kRealWorkWaitMs);
        const auto before = message(m_alice, id);
        QVERIFY(before);
        QCOMPARE(before->value(QStringLiteral("transcriptStatus")).toString().value_or(QString()),
                 QStringLiteral("ETS_UNSPECIFIED"));
        QVERIFY(!m_client->read(
            m_alice,
            QStringLiteral("meeting/%1/message/%2/partial_transcript/30000").arg(m_meeting, id)));
        QCOMPARE(captionsNaming(m_alice, id), 0);

        if (deleted == Deleted::Message) {
            QVERIFY(deleteMessage(m_alice, id));
        } else {
            QVERIFY(m_client->deleteMeeting(m_alice, m_meeting));
        }

        // The upload's last bytes come after the deletion: refused, nothing stored.
        cloud::UploadRequest secondHalf;
        secondHalf.set_chunk(lateBytes.mid(lateBytes.size() / 2).toStdString());
        QVERIFY(uploading->Write(secondHalf));
        uploading->WritesDone();
        QCOMPARE(uploading->Finish().error_code(), kDenied);
        if (deleted == Deleted::Message)
            QVERIFY(log().contains(QStringLiteral("[storage] upload dropped")));

        // The recogniser goes to Alice's captions, then to the files.
        QVERIFY(gate->end().ok());
        const bool heard = captions->heardFinal();
        const grpc::Status ended = captions->end();
        if (deleted == Deleted::Message) {
            // The recorder still hears her words; nobody else will.
            QVERIFY(heard);
            QVERIFY2(ended.ok(), ended.error_message().c_str());
            QTRY_VERIFY_WITH_TIMEOUT(
                log().contains(QStringLiteral("[ai] partial transcript dropped")),
                kRecognitionWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(
                log().contains(QStringLiteral("[transcript] transcript dropped")),
                kRecognitionWaitMs);
        } else {
            // The meeting's files went with it: the jobs end without a write.
            QCOMPARE(ended.error_code(), kDenied);
            QTRY_VERIFY_WITH_TIMEOUT(
                log().contains(QStringLiteral("no partial transcript for ") + id),
                kRecognitionWaitMs);
            QTRY_VERIFY_WITH_TIMEOUT(
                log().count(QStringLiteral("[transcript] no transcript")) +
                        log().count(QStringLiteral("[transcript] transcript dropped")) >=
                    2,
                kRecognitionWaitMs);
        }
        nothingNames(id);
        // Each write dropped says so.
        if (deleted == Deleted::Message)
            QTRY_VERIFY_WITH_TIMEOUT(log().contains(QStringLiteral("[stt] chunk dropped")),
                                     kRealWorkWaitMs);

        // Nor after a restart, which resumes what was left unfinished.
        QVERIFY(m_backend->stop());
        const QString error = startBackend(options());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        nothingNames(id);

        // The id is nobody's from now on, its sender's neither.
        if (deleted == Deleted::Message) {
            const QString stored = storedState();
            QCOMPARE(send(m_alice, note(id, QStringLiteral("back again"))).code, kDenied);
            QCOMPARE(m_client->upload(m_alice, meetingFile(id + QStringLiteral(".wav")), "x")
                         .error_code(),
                     kDenied);
            QVERIFY(!openCaptions(m_alice, m_meeting, id));
            QVERIFY(!partialTranscript(m_alice, id, segmentUrl).success);
            QCOMPARE(storedState(), stored);
            nothingNames(id);
        }
    }
};

QTEST_GUILESS_MAIN(BackendLateWritesTest)
#include "test_backend_late_writes.moc"
