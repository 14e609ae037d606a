#pragma once

// A meeting of three signed-in users of a backend of its own (Alice the host, Bob and Carol),
// and the calls the program makes in it, for the tests of what the backend takes from clients.
#include "backend_test_support.h"

#include "cloud/doc_value_proto.h"
#include "db/engine/connection.h"
#include "db/engine/statement.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace mavunt::testing {

// What a call answered: its status, and the response's own verdict where it has one.
struct Answer {
    grpc::StatusCode code = grpc::StatusCode::OK;
    bool success = false;
    EError error = EE_UNSPECIFIED;
};

class TrustFixture : public BackendTestBase {
public:
    // The cases of the tables reach the backend through these.
    using BackendTestBase::api;
    using BackendTestBase::m_backend;
    using BackendTestBase::m_client;

    QTemporaryDir m_dataDir;
    Caller m_alice; // the host
    Caller m_bob;
    Caller m_carol;
    QString m_meeting;
    // Alice's recording, with a transcript file the server would have written.
    QString m_recording;
    QString m_transcriptPath;
    // A private note of Alice's, which the others must not learn of.
    QString m_alicePrivate;
    // A meeting of Alice's and Bob's that Alice deleted.
    QString m_deletedMeeting;
    int m_invitations = 0;

    // Starts the backend (with the options given) on a data folder and sets the meeting up; a
    // failed step fails the test.
    void setUp(LocalBackend::Options options = {}) {
        QVERIFY(m_dataDir.isValid());
        options.dataDir = m_dataDir.path();
        const QString error = startBackend(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_alice =
            m_client->caller(QStringLiteral("trust-alice"), QStringLiteral("alice@example.com"));
        m_bob = m_client->caller(QStringLiteral("trust-bob"), QStringLiteral("bob@example.com"));
        m_carol =
            m_client->caller(QStringLiteral("trust-carol"), QStringLiteral("carol@example.com"));
        QVERIFY(!m_alice.uid.isEmpty() && !m_bob.uid.isEmpty() && !m_carol.uid.isEmpty());

        CreateMeetingRequest req;
        for (const Caller* who : {&m_alice, &m_bob, &m_carol})
            req.add_participantids(who->uid.toStdString());
        req.set_title("Weekly");
        CreateMeetingResponse res;
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) { return api().CreateMeeting(c, req, &res); })
                    .ok());
        m_meeting = text(res.meeting().id());
        // Every user has made a call, so no account is made during a case.
        QVERIFY(follow(m_bob, {}).success && follow(m_carol, {}).success);

        m_recording = QStringLiteral("alice-recording");
        QVERIFY(
            send(m_alice, fileMessage(m_alice, MT_AUDIO, m_recording,
                                      meetingFile(m_recording + QStringLiteral(".m4a")), silence()))
                .success);
        // The transcript files the server writes of it (nothing was said), and their place on
        // the message.
        QVERIFY(transcriptSettled(m_recording));
        m_transcriptPath = meetingFile(m_recording + QStringLiteral("_transcript.json"));
        QCOMPARE(message(m_alice, m_recording)
                     ->value(QStringLiteral("transcriptStoragePath"))
                     .toString()
                     .value_or(QString()),
                 QStringLiteral("gs://bucket/") + m_transcriptPath);
        m_alicePrivate = QStringLiteral("alice-secret");
        QVERIFY(send(m_alice,
                     note(m_alicePrivate, QStringLiteral("mine"), PMeetingMessage::EVT_PRIVATE))
                    .success);

        CreateMeetingRequest other;
        other.add_participantids(m_alice.uid.toStdString());
        other.add_participantids(m_bob.uid.toStdString());
        CreateMeetingResponse created;
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return api().CreateMeeting(c, other, &created);
                         })
                    .ok());
        m_deletedMeeting = text(created.meeting().id());
        QVERIFY(m_client->deleteMeeting(m_alice, m_deletedMeeting));
    }

    // ---- calls as the program makes them

    static Answer answer(const grpc::Status& status, bool success = false,
                         EError error = EE_UNSPECIFIED) {
        return {status.error_code(), success, error};
    }

    PMeetingMessage
    note(const QString& id, const QString& body,
         PMeetingMessage::EVisibilityType visibility = PMeetingMessage::EVT_SHARED) {
        PMeetingMessage message;
        message.set_id(id.toStdString());
        message.set_meetingid(m_meeting.toStdString());
        message.set_type(MT_TEXT);
        message.set_text(body.toStdString());
        message.set_visibilitytype(visibility);
        // Always written by the program's model, at their first values.
        message.set_transcriptstatus(PMeetingMessage::ETS_UNSPECIFIED);
        message.set_summarystatus(PMeetingMessage::ESS_UNSPECIFIED);
        *message.mutable_createdat() = google::protobuf::Timestamp();
        return message;
    }

    // Deletes the message as the user; whether the backend did.
    bool deleteMessage(const Caller& who, const QString& id) {
        DeleteMeetingMessageRequest req;
        req.set_meetingid(m_meeting.toStdString());
        req.set_messageid(id.toStdString());
        DeleteMeetingMessageResponse res;
        const auto status = m_client->as(
            who, [&](grpc::ClientContext* c) { return api().DeleteMeetingMessage(c, req, &res); });
        return status.ok() && res.success();
    }

    // A speech stream whose captions name the recording, with a second of silence; its status.
    Answer captionStream(const Caller& who, const QString& messageId) {
        return speak(who, m_meeting, messageId);
    }

    // A download link of the object for the user; the call's code.
    grpc::StatusCode link(const Caller& who, const QString& path, QString* url = nullptr,
                          const QString& bucket = QStringLiteral("bucket")) {
        cloud::ObjectRequest req;
        req.set_bucket(bucket.toStdString());
        req.set_full_path(path.toStdString());
        cloud::DownloadUrlResponse res;
        const auto status = m_client->as(who, [&](grpc::ClientContext* c) {
            return m_client->storage().GetDownloadUrl(c, req, &res);
        });
        if (url)
            *url = text(res.url());
        return status.error_code();
    }

    Answer send(const Caller& who, const PMeetingMessage& message, PMeetingMessage* out = nullptr) {
        SendMeetingMessageRequest req;
        *req.mutable_meetingmessage() = message;
        SendMeetingMessageResponse res;
        const auto status = m_client->as(
            who, [&](grpc::ClientContext* c) { return api().SendMeetingMessage(c, req, &res); });
        if (out)
            *out = res.meetingmessage();
        return answer(status, status.ok() && res.has_meetingmessage());
    }

    // Uploads as the user; gives the storage path the program would send ("gs://...").
    QString upload(const Caller& who, const QString& path,
                   const QByteArray& bytes = QByteArray("not really a recording")) {
        const auto status = m_client->upload(who, path, bytes);
        return status.ok() ? QStringLiteral("gs://bucket/") + path : QString();
    }

    QString downloadUrl(const Caller& who, const QString& path) {
        QString url;
        (void)link(who, path, &url); // empty when refused
        return url;
    }

    // Half a second of silence as a WAV file: a recording the backend transcribes (to nothing).
    static QByteArray silence() {
        const quint32 samples = 8000;
        QByteArray wav("RIFF");
        const auto put32 = [&wav](quint32 v) {
            for (int i = 0; i < 4; ++i)
                wav.append(char((v >> (8 * i)) & 0xff));
        };
        const auto put16 = [&wav](quint16 v) {
            wav.append(char(v & 0xff));
            wav.append(char(v >> 8));
        };
        put32(36 + samples * 2);
        wav.append("WAVEfmt ");
        put32(16);
        put16(1);
        put16(1);
        put32(16000);
        put32(32000);
        put16(2);
        put16(16);
        wav.append("data");
        put32(samples * 2);
        wav.append(QByteArray(int(samples * 2), '\0'));
        return wav;
    }

    QString meetingFile(const QString& name) const {
        return QStringLiteral("prod/meeting/%1/%2").arg(m_meeting, name);
    }

    // A file message as the upload road sends it: uploaded by the sender, with its URL.
    PMeetingMessage fileMessage(const Caller& who, EMeetingMessageType type, const QString& id,
                                const QString& path,
                                const QByteArray& bytes = QByteArray("not really a recording")) {
        PMeetingMessage message = note(id, QStringLiteral("clip"));
        message.set_type(type);
        message.set_storagepath(upload(who, path, bytes).toStdString());
        message.set_downloadurl(downloadUrl(who, path).toStdString());
        message.set_mimetype("audio/mp4");
        message.set_filesize(22);
        return message;
    }

    Answer addParticipants(const Caller& who, const QString& meetingId, const QStringList& ids) {
        AddMeetingParticipantsRequest req;
        req.set_meetingid(meetingId.toStdString());
        for (const QString& id : ids)
            req.add_participantids(id.toStdString());
        AddMeetingParticipantsResponse res;
        const auto status = m_client->as(who, [&](grpc::ClientContext* c) {
            return api().AddMeetingParticipants(c, req, &res);
        });
        return answer(status, res.success());
    }

    Answer removeParticipants(const Caller& who, const QStringList& ids) {
        RemoveMeetingParticipantsRequest req;
        req.set_meetingid(m_meeting.toStdString());
        for (const QString& id : ids)
            req.add_participantids(id.toStdString());
        RemoveMeetingParticipantsResponse res;
        const auto status = m_client->as(who, [&](grpc::ClientContext* c) {
            return api().RemoveMeetingParticipants(c, req, &res);
        });
        return answer(status, res.success());
    }

    Answer speakerNames(const Caller& who, const QString& messageId, const QString& name) {
        UpsertSpeakerTagsRequest req;
        req.set_meetingid(m_meeting.toStdString());
        req.set_messageid(messageId.toStdString());
        auto* tag = req.add_speakertags();
        tag->set_speakerid(0);
        tag->set_name(name.toStdString());
        tag->set_participantid("");
        UpsertSpeakerTagsResponse res;
        const auto status = m_client->as(
            who, [&](grpc::ClientContext* c) { return api().UpsertSpeakerTags(c, req, &res); });
        return answer(status, res.success(), res.error());
    }

    Answer transcriptLink(const Caller& who, const QString& url) {
        ChangeTranscriptionDownloadUrlRequest req;
        req.set_meetingid(m_meeting.toStdString());
        req.set_messageid(m_recording.toStdString());
        req.set_downloadurl(url.toStdString());
        req.set_processeddownloadurl("");
        ChangeTranscriptionDownloadUrlResponse res;
        const auto status = m_client->as(who, [&](grpc::ClientContext* c) {
            return api().ChangeTranscriptionDownloadUrl(c, req, &res);
        });
        return answer(status, res.success());
    }

    Answer report(const Caller& who, const QString& detail, const QStringList& images) {
        CreateReportRequest req;
        req.set_reporttype(EREPORT_ETC);
        req.set_targettype(ETT_PROFILE);
        req.set_targetid(m_alice.uid.toStdString());
        req.set_detail(detail.toStdString());
        for (const QString& url : images)
            req.add_imageurls(url.toStdString());
        CreateReportResponse res;
        const auto status = m_client->as(
            who, [&](grpc::ClientContext* c) { return api().CreateReport(c, req, &res); });
        return answer(status, res.success(), res.error());
    }

    Answer inquiry(const Caller& who, const QString& content, const QString& replyTo,
                   const QStringList& images = {}) {
        CreateInquiryRequest req;
        req.set_inquirytype(EIT_SERVICE_ERROR);
        req.set_title("It stopped");
        req.set_content(content.toStdString());
        req.set_replyemail(replyTo.toStdString());
        for (const QString& url : images)
            req.add_imageurilist(url.toStdString());
        CreateInquiryResponse res;
        const auto status = m_client->as(
            who, [&](grpc::ClientContext* c) { return api().CreateInquiry(c, req, &res); });
        return answer(status, res.success(), res.error());
    }

    Answer follow(const Caller& who, const QString& greeting) {
        FollowUserRequest req;
        req.set_userid(m_alice.uid.toStdString());
        req.set_message(greeting.toStdString());
        FollowUserResponse res;
        const auto status = m_client->as(
            who, [&](grpc::ClientContext* c) { return api().FollowUser(c, req, &res); });
        return answer(status, res.success(), res.error());
    }

    Answer ask(const Caller& who, const PMeetingMessage& question) {
        AskAIForMeetingRequest req;
        req.set_meetingid(m_meeting.toStdString());
        req.set_senderid(who.uid.toStdString());
        *req.mutable_message() = question;
        req.set_model(ELLMM_GPT_5_MINI);
        AskAIForMeetingResponse res;
        const auto status = m_client->as(
            who, [&](grpc::ClientContext* c) { return api().AskAIForMeeting(c, req, &res); });
        return answer(status, res.success());
    }

    // The AI server's partial transcript of a segment, as the recording engine asks for it.
    Answer partialTranscript(const Caller& who, const QString& messageId, const QString& url) {
        ai_server::PartialTranscriptRequest req;
        req.set_meetingid(m_meeting.toStdString());
        req.set_messageid(messageId.toStdString());
        req.set_audiodownloadurl(url.toStdString());
        req.set_starttimems(30000);
        ai_server::PartialTranscriptResponse res;
        const auto status = m_client->as(who, [&](grpc::ClientContext* c) {
            return m_client->ai().PartialTranscript(c, req, &res);
        });
        return answer(status, res.success());
    }

    // Opens a speech stream into the meeting, its captions tagged with the message id when one is
    // given, and sends a second of silence; the stream's status.
    Answer speak(const Caller& who, const QString& meetingId, const QString& messageId = {}) {
        grpc::ClientContext context;
        BackendClient::prepare(context, who, std::chrono::seconds(60));
        auto stream = m_client->stt().StreamTranscribe(&context);
        StreamTranscribeRequest config;
        config.set_encoding(StreamTranscribeRequest::PCM16);
        config.set_meetingid(meetingId.toStdString());
        if (!messageId.isEmpty())
            config.set_meetingmessageid(messageId.toStdString());
        StreamTranscribeRequest audio;
        audio.set_chunkdata(std::string(32000, '\0'));
        stream->Write(config);
        stream->Write(audio);
        stream->WritesDone();
        StreamTranscribeResponse response;
        while (stream->Read(&response)) {
        }
        return answer(stream->Finish());
    }

    // ---- what the backend holds

    // The file objects stored under the folder, by path.
    QStringList objectsUnder(const QString& folder) {
        auto db = db::Connection::openUnencrypted(m_dataDir.path() + QStringLiteral("/backend.db"));
        if (!db)
            return {QStringLiteral("unreadable")};
        auto statement = (*db)->prepare(
            QStringLiteral("SELECT path FROM objects WHERE substr(path, 1, length(?1)) = ?1 "
                           "ORDER BY path"),
            false);
        if (!statement)
            return {QStringLiteral("unreadable")};
        statement->bind(1, db::SqlValue(folder));
        QStringList paths;
        while (statement->step() == db::Statement::Step::Row)
            paths.append(statement->text(0));
        return paths;
    }

    // The documents of one of the meeting's collections that the user's query returns.
    cloud::RunQueryResponse meetingQuery(const Caller& who, const std::string& collection) {
        cloud::RunQueryRequest req;
        req.mutable_query()->add_parent("meeting");
        req.mutable_query()->add_parent(m_meeting.toStdString());
        req.mutable_query()->set_collection_id(collection);
        cloud::RunQueryResponse res;
        m_client->as(who, [&](grpc::ClientContext* c) {
            return m_client->documents().RunQuery(c, req, &res);
        });
        return res;
    }

    // The message ids of the meeting that the user's query returns.
    QStringList visibleIds(const Caller& who) {
        const cloud::RunQueryResponse found = meetingQuery(who, "message");
        QStringList ids;
        for (const auto& doc : found.documents())
            ids.append(text(doc.path()).section(QLatin1Char('/'), -1));
        return ids;
    }

    std::optional<core::DocMap> message(const Caller& who, const QString& id) {
        return m_client->read(who, QStringLiteral("meeting/%1/message/%2").arg(m_meeting, id));
    }

    // Whether the backend has finished with the recording's transcript (bytes that are no
    // recording end it failed); its late write would otherwise land in a later case.
    bool transcriptSettled(const QString& id) {
        return QTest::qWaitFor(
            [&] {
                const auto fields = message(m_alice, id);
                const QString status = fields ? fields->value(QStringLiteral("transcriptStatus"))
                                                    .toString()
                                                    .value_or(QString())
                                              : QString();
                return !status.isEmpty() && status != QLatin1String("ETS_UNSPECIFIED");
            },
            30000);
    }

    QStringList participants() {
        const auto fields = m_client->read(m_alice, QStringLiteral("meeting/") + m_meeting);
        return fields ? fields->value(QStringLiteral("participantIds"))
                            .toStringList()
                            .value_or(QStringList())
                      : QStringList();
    }

    // The documents and records the backend stored, read from its own file (accounts aside,
    // which every first call makes; file objects aside, which a case uploads as the program
    // would before its request), once no write has come for a moment: work an earlier case
    // started (a transcript, a summary) may still land on a loaded machine, and a write the call
    // itself sets off a moment later counts as the call's.
    QString storedState() {
        QString last = storedStateNow();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            QTest::qWait(200);
            const QString now = storedStateNow();
            if (now == last)
                break;
            last = now;
        }
        return last;
    }
    QString storedStateNow() {
        auto db = db::Connection::openUnencrypted(m_dataDir.path() + QStringLiteral("/backend.db"));
        if (!db)
            return QStringLiteral("unreadable");
        auto statement = (*db)->prepare(
            QStringLiteral("SELECT count(*), total(update_time) FROM documents WHERE "
                           "collection_id <> 'accounts'"),
            false);
        if (!statement || statement->step() != db::Statement::Step::Row)
            return QStringLiteral("unreadable");
        return QStringLiteral("%1/%2").arg(statement->int64(0)).arg(statement->text(1));
    }
};

// One row of a table: a call as the program or an attacker makes it.
using Call = std::function<Answer(TrustFixture&)>;

} // namespace mavunt::testing

Q_DECLARE_METATYPE(mavunt::testing::Call)
Q_DECLARE_METATYPE(grpc::StatusCode)
