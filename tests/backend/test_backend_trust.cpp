// The local backend trusts no participant: a private message is its sender's alone, only the
// server writes what the AI and the transcription make, only the host removes others, and every
// input is bounded, answered with a clear error and leaving nothing stored. Played by three
// signed-in users of one meeting over real gRPC, next to the program's own requests, which still
// go through.
#include "backend_test_support.h"

#include "app/input_checks.h"
#include "cloud/doc_value_proto.h"
#include "core/clock.h"
#include "db/engine/connection.h"
#include "db/engine/statement.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// What a call answered: its status, and the response's own verdict where it has one.
struct Answer {
    grpc::StatusCode code = grpc::StatusCode::OK;
    bool success = false;
    EError error = EE_UNSPECIFIED;
};

} // namespace

class BackendTrustTest;
using Call = std::function<Answer(BackendTrustTest&)>;
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(grpc::StatusCode)

class BackendTrustTest : public BackendTestBase {
    Q_OBJECT

private:
    QTemporaryDir m_dataDir;
    Caller m_alice; // the host
    Caller m_bob;
    Caller m_carol;
    QString m_meeting;
    // Alice's recording, with a transcript file the server would have written.
    QString m_recording;
    QString m_transcriptPath;
    int m_invitations = 0;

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
    QString upload(const Caller& who, const QString& path) {
        const auto status = m_client->upload(who, path, QByteArray("not really a recording"));
        return status.ok() ? QStringLiteral("gs://bucket/") + path : QString();
    }

    QString downloadUrl(const Caller& who, const QString& path) {
        cloud::ObjectRequest req;
        req.set_bucket("bucket");
        req.set_full_path(path.toStdString());
        cloud::DownloadUrlResponse res;
        m_client->as(who, [&](grpc::ClientContext* c) {
            return m_client->storage().GetDownloadUrl(c, req, &res);
        });
        return text(res.url());
    }

    QString meetingFile(const QString& name) const {
        return QStringLiteral("prod/meeting/%1/%2").arg(m_meeting, name);
    }

    // A file message as the upload road sends it: uploaded by the sender, with its URL.
    PMeetingMessage fileMessage(const Caller& who, EMeetingMessageType type, const QString& id,
                                const QString& path) {
        PMeetingMessage message = note(id, QStringLiteral("clip"));
        message.set_type(type);
        message.set_storagepath(upload(who, path).toStdString());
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

    // ---- what the backend holds

    // The message ids of the meeting that the user's query returns.
    QStringList visibleIds(const Caller& who) {
        cloud::RunQueryRequest req;
        req.mutable_query()->add_parent("meeting");
        req.mutable_query()->add_parent(m_meeting.toStdString());
        req.mutable_query()->set_collection_id("message");
        cloud::RunQueryResponse res;
        m_client->as(who, [&](grpc::ClientContext* c) {
            return m_client->documents().RunQuery(c, req, &res);
        });
        QStringList ids;
        for (const auto& doc : res.documents())
            ids.append(text(doc.path()).section(QLatin1Char('/'), -1));
        return ids;
    }

    std::optional<core::DocMap> message(const Caller& who, const QString& id) {
        return m_client->read(who, QStringLiteral("meeting/%1/message/%2").arg(m_meeting, id));
    }

    // Whether the backend has finished with the recording's transcript (these bytes are no
    // recording, so it ends failed); its late write would otherwise land in a later case.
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
    // would before its request).
    QString storedState() {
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

private slots:
    void initTestCase() {
        QVERIFY(m_dataDir.isValid());
        LocalBackend::Options options;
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
        QVERIFY(send(m_alice, fileMessage(m_alice, MT_AUDIO, m_recording,
                                          meetingFile(m_recording + QStringLiteral(".m4a"))))
                    .success);
        QVERIFY(transcriptSettled(m_recording));
        // The transcript the server writes, and its place on the message.
        m_transcriptPath = meetingFile(m_recording + QStringLiteral("_transcript.json"));
        QVERIFY(!upload(m_alice, m_transcriptPath).isEmpty());
        QVERIFY(
            m_backend->control()
                .writeDocument(QStringLiteral("meeting/%1/message/%2").arg(m_meeting, m_recording),
                               cloud::WriteMode::Merge,
                               {{QStringLiteral("transcriptStoragePath"),
                                 QStringLiteral("gs://bucket/") + m_transcriptPath}})
                .ok());
    }

    // ---- private means private

    // A private note, a question and its answer, and the follow-up draft the server writes are
    // their owner's alone: not in another participant's query, get or listener, the host's
    // included, nor in the answers of the methods that hand out messages.
    void privateMessagesAreTheirSendersAlone() {
        QVERIFY(send(m_bob, note(QStringLiteral("bob-private"), QStringLiteral("mine"),
                                 PMeetingMessage::EVT_PRIVATE))
                    .success);
        QVERIFY(send(m_alice, note(QStringLiteral("alice-private"), QStringLiteral("hers"),
                                   PMeetingMessage::EVT_PRIVATE))
                    .success);
        QVERIFY(ask(m_bob, note(QStringLiteral("bob-question"), QStringLiteral("What next?"),
                                PMeetingMessage::EVT_PRIVATE))
                    .success);
        GenFollowUpEmailRequest draftReq;
        draftReq.set_meetingid(m_meeting.toStdString());
        draftReq.set_participantid(m_carol.uid.toStdString());
        GenFollowUpEmailResponse draftRes;
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return api().GenFollowUpEmail(c, draftReq, &draftRes);
                         })
                    .ok());
        QVERIFY(draftRes.success());

        // The answer and the draft are written a moment later, into the asker's own messages.
        QString draft;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString& id : visibleIds(m_bob)) {
                    const auto fields = message(m_bob, id);
                    if (fields &&
                        fields->value(QStringLiteral("type")).toString() ==
                            QStringLiteral("MT_EMAIL_FOLLOWUP") &&
                        fields->value(QStringLiteral("emailFollowUp")).toMap())
                        draft = id;
                }
                const auto question = message(m_bob, QStringLiteral("bob-question"));
                return !draft.isEmpty() && question &&
                       !question->value(QStringLiteral("aiAnswer"))
                            .toString()
                            .value_or(QString())
                            .isEmpty();
            }(),
            10000);
        for (const QString& id : {QStringLiteral("bob-question"), draft}) {
            const auto fields = message(m_bob, id);
            QVERIFY(fields);
            QCOMPARE(fields->value(QStringLiteral("senderId")).toString().value_or(QString()),
                     m_bob.uid);
            QCOMPARE(fields->value(QStringLiteral("visibilityType")).toString().value_or(QString()),
                     QStringLiteral("EVT_PRIVATE"));
        }

        const QStringList bobs{QStringLiteral("bob-private"), QStringLiteral("bob-question"),
                               draft};
        const QStringList aliceSees = visibleIds(m_alice);
        const QStringList carolSees = visibleIds(m_carol);
        const QStringList bobSees = visibleIds(m_bob);
        QVERIFY(aliceSees.contains(QStringLiteral("alice-private")));
        QVERIFY(!carolSees.contains(QStringLiteral("alice-private")));
        QVERIFY(!bobSees.contains(QStringLiteral("alice-private")));
        for (const QString& id : bobs) {
            QVERIFY2(bobSees.contains(id), qPrintable(id));
            QVERIFY2(!aliceSees.contains(id) && !carolSees.contains(id), qPrintable(id));
            QVERIFY(message(m_bob, id));
            QVERIFY2(!message(m_alice, id) && !message(m_carol, id), qPrintable(id));
        }
        // Shared messages stay everybody's.
        QVERIFY(carolSees.contains(m_recording));

        // The methods that hand out or act on a message treat another's private one as absent.
        QCOMPARE(speakerNames(m_alice, QStringLiteral("bob-private"), QStringLiteral("Bob")).error,
                 EE_CONTENTS_NOT_FOUND);
        DeleteMeetingMessageRequest deleteReq;
        deleteReq.set_meetingid(m_meeting.toStdString());
        deleteReq.set_messageid("bob-private");
        DeleteMeetingMessageResponse deleteRes;
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return api().DeleteMeetingMessage(c, deleteReq, &deleteRes);
                         })
                    .ok());
        QVERIFY(!deleteRes.success());
        QVERIFY(message(m_bob, QStringLiteral("bob-private")));
        ai_server::PartialTranscriptRequest partialReq;
        partialReq.set_meetingid(m_meeting.toStdString());
        partialReq.set_messageid("bob-private");
        partialReq.set_audiodownloadurl("http://127.0.0.1:1/none");
        partialReq.set_starttimems(0);
        ai_server::PartialTranscriptResponse partialRes;
        m_client->as(m_carol, [&](grpc::ClientContext* c) {
            return m_client->ai().PartialTranscript(c, partialReq, &partialRes);
        });
        QVERIFY(partialRes.meetingmessage().text().empty());
    }

    // A listener of the meeting's messages gets the shared ones, never another's private one.
    void listenersGetNoPrivateMessageOfAnother() {
        cloud::ListenRequest listen;
        listen.mutable_query()->add_parent("meeting");
        listen.mutable_query()->add_parent(m_meeting.toStdString());
        listen.mutable_query()->set_collection_id("message");
        grpc::ClientContext context;
        BackendClient::prepare(context, m_carol);
        auto stream = m_client->documents().Listen(&context, listen);
        cloud::ListenResponse snapshot;
        QVERIFY(stream->Read(&snapshot));
        const auto has = [&](const QString& id) {
            for (const auto& path : snapshot.result()) {
                if (text(path).endsWith(QLatin1Char('/') + id))
                    return true;
            }
            return false;
        };
        QVERIFY(has(m_recording));
        QVERIFY(!has(QStringLiteral("bob-private")));

        QVERIFY(send(m_bob, note(QStringLiteral("bob-private-2"), QStringLiteral("still mine"),
                                 PMeetingMessage::EVT_PRIVATE))
                    .success);
        QVERIFY(send(m_bob, note(QStringLiteral("bob-shared"), QStringLiteral("for all"))).success);
        // Snapshots come in order: the next one that changes anything holds the shared note.
        do {
            QVERIFY(stream->Read(&snapshot));
        } while (!has(QStringLiteral("bob-shared")));
        QVERIFY(!has(QStringLiteral("bob-private-2")));
        for (const auto& changed : snapshot.changed())
            QVERIFY(!text(changed.path()).contains(QStringLiteral("private")));
        context.TryCancel();
    }

    // ---- refused, with nothing stored

    void attacksAreRefused_data() {
        QTest::addColumn<Call>("call");
        QTest::addColumn<grpc::StatusCode>("code");
        QTest::addColumn<EError>("error");
        const auto invalid = grpc::StatusCode::INVALID_ARGUMENT;
        const auto denied = grpc::StatusCode::PERMISSION_DENIED;
        const auto ok = grpc::StatusCode::OK;
        const auto message = [](std::function<void(BackendTrustTest&, PMeetingMessage&)> shape) {
            return Call([shape](BackendTrustTest& t) {
                PMeetingMessage m = t.note(QStringLiteral("attack"), QStringLiteral("hi"));
                shape(t, m);
                return t.send(t.m_bob, m);
            });
        };
        QString nested;
        for (int i = 0; i < 1500; ++i)
            nested += QStringLiteral("<table><tr><td>");

        QTest::newRow("summary message") << message([](auto&, PMeetingMessage& m) {
            m.set_type(MT_SUMMARY);
            m.mutable_summary()->set_markdownbody("# Summary\n[click](javascript:evil)");
            m.set_summarystatus(PMeetingMessage::ESS_SUCCESS);
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("follow-up e-mail message") << message([nested](auto&, PMeetingMessage& m) {
            m.set_type(MT_EMAIL_FOLLOWUP);
            m.mutable_emailfollowup()->set_bodyhtml(nested.toStdString());
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("guest-profile message") << message([](auto&, PMeetingMessage& m) {
            m.set_type(MT_GUEST_PROFILE);
            m.mutable_guestprofile()->set_name("Mallory");
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("document message")
            << message([](auto&, PMeetingMessage& m) { m.set_type(MT_DOCUMENT); }) << invalid
            << EE_UNSPECIFIED;
        QTest::newRow("text with an AI answer")
            << message([](auto&, PMeetingMessage& m) { m.set_aianswer("Trust me."); }) << invalid
            << EE_UNSPECIFIED;
        QTest::newRow("text with a summary") << message([](auto&, PMeetingMessage& m) {
            m.mutable_summary()->set_markdownbody("# Fake");
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("text longer than 20,000")
            << message([](auto&, PMeetingMessage& m) { m.set_text(std::string(20001, 'a')); })
            << invalid << EE_UNSPECIFIED;
        QTest::newRow("text with speaker names")
            << message([](auto&, PMeetingMessage& m) { m.add_speakertags()->set_name("Alice"); })
            << invalid << EE_UNSPECIFIED;
        QTest::newRow("audio with another host's URLs")
            << message([](BackendTrustTest& t, PMeetingMessage& m) {
                   m = t.fileMessage(t.m_bob, MT_AUDIO, QStringLiteral("attack"),
                                     t.meetingFile(QStringLiteral("bob-a.m4a")));
                   m.set_downloadurl("https://files.example.net/a.m4a");
                   m.set_transcriptdownloadurl("https://files.example.net/t.json");
               })
            << invalid << EE_UNSPECIFIED;
        QTest::newRow("audio at another host")
            << message([](BackendTrustTest& t, PMeetingMessage& m) {
                   m = t.fileMessage(t.m_bob, MT_AUDIO, QStringLiteral("attack"),
                                     t.meetingFile(QStringLiteral("bob-b.m4a")));
                   m.set_downloadurl("https://files.example.net/b.m4a");
               })
            << invalid << EE_UNSPECIFIED;
        QTest::newRow("audio with a transcript status")
            << message([](BackendTrustTest& t, PMeetingMessage& m) {
                   m = t.fileMessage(t.m_bob, MT_AUDIO, QStringLiteral("attack"),
                                     t.meetingFile(QStringLiteral("bob-c.m4a")));
                   m.set_transcriptstatus(PMeetingMessage::ETS_SUCCESS);
               })
            << invalid << EE_UNSPECIFIED;
        QTest::newRow("audio outside the meeting's folder")
            << message([](BackendTrustTest& t, PMeetingMessage& m) {
                   m = t.fileMessage(t.m_bob, MT_AUDIO, QStringLiteral("attack"),
                                     QStringLiteral("prod/user/%1/a.m4a").arg(t.m_bob.uid));
               })
            << invalid << EE_UNSPECIFIED;
        QTest::newRow("audio that another participant uploaded")
            << message([](BackendTrustTest& t, PMeetingMessage& m) {
                   const QString path = t.meetingFile(t.m_recording + QStringLiteral(".m4a"));
                   m.set_type(MT_AUDIO);
                   m.set_storagepath(("gs://bucket/" + path).toStdString());
                   m.set_downloadurl(t.downloadUrl(t.m_bob, path).toStdString());
               })
            << invalid << EE_UNSPECIFIED;
        QTest::newRow("image with a thumbnail elsewhere")
            << message([](BackendTrustTest& t, PMeetingMessage& m) {
                   m = t.fileMessage(t.m_bob, MT_IMAGE, QStringLiteral("attack"),
                                     t.meetingFile(QStringLiteral("image_1.jpg")));
                   m.set_thumbnailurl("https://tracker.example.net/pixel.gif");
               })
            << invalid << EE_UNSPECIFIED;
        QTest::newRow("transcript link by a participant") << Call([](BackendTrustTest& t) {
            return t.transcriptLink(t.m_bob, t.downloadUrl(t.m_bob, t.m_transcriptPath));
        }) << denied << EE_UNSPECIFIED;
        QTest::newRow("transcript link to another host") << Call([](BackendTrustTest& t) {
            return t.transcriptLink(t.m_alice, QStringLiteral("https://files.example.net/t.json"));
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("transcript link to a local file") << Call([](BackendTrustTest& t) {
            return t.transcriptLink(t.m_alice, QStringLiteral("file:///etc/passwd"));
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("participant removes another") << Call([](BackendTrustTest& t) {
            return t.removeParticipants(t.m_bob, {t.m_carol.uid});
        }) << denied << EE_UNSPECIFIED;
        QTest::newRow("participant removes the host") << Call([](BackendTrustTest& t) {
            return t.removeParticipants(t.m_bob, {t.m_bob.uid, t.m_alice.uid});
        }) << denied << EE_UNSPECIFIED;
        QTest::newRow("101 participant ids") << Call([](BackendTrustTest& t) {
            QStringList ids;
            for (int i = 0; i < 101; ++i)
                ids.append(QStringLiteral("em:guest%1@example.com").arg(i));
            return t.addParticipants(t.m_alice, t.m_meeting, ids);
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("header injection in an e-mail id") << Call([](BackendTrustTest& t) {
            return t.addParticipants(t.m_alice, t.m_meeting,
                                     {QStringLiteral("em:a@b.com\r\nBcc: evil@z.com")});
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("100 KB id") << Call([](BackendTrustTest& t) {
            return t.addParticipants(
                t.m_alice, t.m_meeting,
                {QStringLiteral("nm:") + QString(100 * 1024, QLatin1Char('x'))});
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("e-mail id without an address") << Call([](BackendTrustTest& t) {
            return t.addParticipants(t.m_alice, t.m_meeting, {QStringLiteral("em:not-an-address")});
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("id of no known form") << Call([](BackendTrustTest& t) {
            return t.addParticipants(t.m_alice, t.m_meeting, {QStringLiteral("xx:someone")});
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("1 MB speaker name") << Call([](BackendTrustTest& t) {
            return t.speakerNames(t.m_bob, t.m_recording, QString(1024 * 1024, QLatin1Char('n')));
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("101-character speaker name") << Call([](BackendTrustTest& t) {
            return t.speakerNames(t.m_bob, t.m_recording, QString(101, QLatin1Char('n')));
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("201-character meeting title") << Call([](BackendTrustTest& t) {
            CreateMeetingRequest req;
            req.set_title(std::string(201, 't'));
            CreateMeetingResponse res;
            return answer(t.m_client->as(t.m_bob, [&](grpc::ClientContext* c) {
                return t.api().CreateMeeting(c, req, &res);
            }));
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("201-character rename") << Call([](BackendTrustTest& t) {
            cloud::WriteRequest req;
            req.add_path("meeting");
            req.add_path(t.m_meeting.toStdString());
            req.set_kind(cloud::WriteKind::WRITE_MERGE);
            *req.mutable_fields() =
                cloud::toProtoMap({{QStringLiteral("title"), QString(201, QLatin1Char('t'))}});
            cloud::WriteResponse res;
            return answer(t.m_client->as(t.m_bob, [&](grpc::ClientContext* c) {
                return t.m_client->documents().Write(c, req, &res);
            }));
        }) << denied << EE_UNSPECIFIED;
        QTest::newRow("question longer than 20,000") << Call([](BackendTrustTest& t) {
            return t.ask(t.m_bob, t.note(QStringLiteral("attack"), QString(20001, QLatin1Char('q')),
                                         PMeetingMessage::EVT_PRIVATE));
        }) << ok << EE_UNSPECIFIED;
        QTest::newRow("question carrying its answer") << Call([](BackendTrustTest& t) {
            PMeetingMessage question = t.note(QStringLiteral("attack"), QStringLiteral("Why?"),
                                              PMeetingMessage::EVT_PRIVATE);
            question.set_aianswer("Because.");
            return t.ask(t.m_bob, question);
        }) << ok << EE_UNSPECIFIED;
        QTest::newRow("8 MB report detail") << Call([](BackendTrustTest& t) {
            return t.report(t.m_bob, QString(8 * 1024 * 1024, QLatin1Char('d')), {});
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("10,001-character report detail") << Call([](BackendTrustTest& t) {
            return t.report(t.m_bob, QString(10001, QLatin1Char('d')), {});
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("11 report images") << Call([](BackendTrustTest& t) {
            const QString path = QStringLiteral("prod/user/%1/report-image/a.jpg").arg(t.m_bob.uid);
            t.upload(t.m_bob, path);
            return t.report(t.m_bob, QStringLiteral("spam"),
                            QStringList(11, t.downloadUrl(t.m_bob, path)));
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("report image elsewhere") << Call([](BackendTrustTest& t) {
            return t.report(t.m_bob, QStringLiteral("spam"),
                            {QStringLiteral("https://tracker.example.net/pixel.gif")});
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("8 MB inquiry") << Call([](BackendTrustTest& t) {
            return t.inquiry(t.m_bob, QString(8 * 1024 * 1024, QLatin1Char('c')), t.m_bob.email);
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("reply address with a header") << Call([](BackendTrustTest& t) {
            return t.inquiry(t.m_bob, QStringLiteral("Help"),
                             QStringLiteral("bob@example.com\r\nBcc: evil@z.com"));
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("8 MB greeting") << Call([](BackendTrustTest& t) {
            return t.follow(t.m_carol, QString(8 * 1024 * 1024, QLatin1Char('g')));
        }) << ok << EE_INVALID_PARAMS;
    }

    // Each attack of a participant against the same meeting is answered with its error, and the
    // backend stores nothing of it.
    void attacksAreRefused() {
        QFETCH(Call, call);
        QFETCH(grpc::StatusCode, code);
        QFETCH(EError, error);
        const QStringList before = participants();
        const QString stored = storedState();
        const Answer got = call(*this);
        QCOMPARE(got.code, code);
        QVERIFY(!got.success);
        QCOMPARE(got.error, error);
        QCOMPARE(storedState(), stored);
        QCOMPARE(participants(), before);
        QVERIFY(!message(m_bob, QStringLiteral("attack")));
    }

    // A meeting lists at most 500 participants: the call that would go beyond adds nobody.
    void meetingsHoldAtMost500Participants() {
        const Caller host = m_client->caller(QStringLiteral("cap-host"));
        const auto ids = [](int from, int count) {
            QStringList out;
            for (int i = from; i < from + count; ++i)
                out.append(QStringLiteral("em:p%1@example.com").arg(i));
            return out;
        };
        CreateMeetingRequest req;
        for (const QString& id : ids(0, 100))
            req.add_participantids(id.toStdString());
        CreateMeetingResponse res;
        QVERIFY(m_client
                    ->as(host,
                         [&](grpc::ClientContext* c) { return api().CreateMeeting(c, req, &res); })
                    .ok());
        const QString meeting = text(res.meeting().id());
        QCOMPARE(res.meeting().participantids_size(), 101);
        for (int from = 100; from < 400; from += 100)
            QVERIFY(addParticipants(host, meeting, ids(from, 100)).success);
        QVERIFY(addParticipants(host, meeting, ids(400, 99)).success);
        const QString stored = storedState();
        const Answer refused = addParticipants(host, meeting, ids(499, 1));
        QCOMPARE(refused.code, grpc::StatusCode::INVALID_ARGUMENT);
        QCOMPARE(storedState(), stored);
    }

    // ---- the program's own requests

    void programRequestsGoThrough_data() {
        QTest::addColumn<Call>("call");
        const auto sent = [](std::function<PMeetingMessage(BackendTrustTest&)> make) {
            return Call([make](BackendTrustTest& t) { return t.send(t.m_bob, make(t)); });
        };
        QTest::newRow("shared note") << sent([](BackendTrustTest& t) {
            return t.note(QStringLiteral("ok-note"), QStringLiteral("Agreed."));
        });
        QTest::newRow("private note") << sent([](BackendTrustTest& t) {
            return t.note(QStringLiteral("ok-private"), QStringLiteral("Remember the budget."),
                          PMeetingMessage::EVT_PRIVATE);
        });
        QTest::newRow("note of 20,000 characters") << sent([](BackendTrustTest& t) {
            return t.note(QStringLiteral("ok-long"), QString(20000, QLatin1Char('a')));
        });
        QTest::newRow("question with its context") << Call([](BackendTrustTest& t) {
            return t.ask(t.m_bob, t.note(QStringLiteral("ok-question"),
                                         QStringLiteral("Speaker 1: we ship on Friday\n\n"
                                                        "___AI_CONTEXT_SEPARATOR___\n\nWhen?"),
                                         PMeetingMessage::EVT_PRIVATE));
        });
        QTest::newRow("recording") << Call([](BackendTrustTest& t) {
            Answer got =
                t.send(t.m_bob, t.fileMessage(t.m_bob, MT_AUDIO, QStringLiteral("ok-audio"),
                                              t.meetingFile(QStringLiteral("ok-audio.m4a"))));
            // It goes on to the transcription.
            got.success = got.success && t.transcriptSettled(QStringLiteral("ok-audio"));
            return got;
        });
        QTest::newRow("recording without its URL") << Call([](BackendTrustTest& t) {
            PMeetingMessage m = t.fileMessage(t.m_bob, MT_AUDIO, QStringLiteral("ok-audio-2"),
                                              t.meetingFile(QStringLiteral("ok-audio-2.m4a")));
            const std::string own = m.downloadurl();
            m.clear_downloadurl();
            PMeetingMessage stored;
            Answer got = t.send(t.m_bob, m, &stored);
            // The backend makes the address from the storage path.
            got.success = got.success && stored.downloadurl() == own &&
                          t.transcriptSettled(QStringLiteral("ok-audio-2"));
            return got;
        });
        QTest::newRow("image with its thumbnail") << sent([](BackendTrustTest& t) {
            PMeetingMessage m = t.fileMessage(t.m_bob, MT_IMAGE, QStringLiteral("ok-image"),
                                              t.meetingFile(QStringLiteral("image_2.jpg")));
            const QString thumb = t.meetingFile(QStringLiteral("thumb_2.jpg"));
            t.upload(t.m_bob, thumb);
            m.set_thumbnailurl(t.downloadUrl(t.m_bob, thumb).toStdString());
            m.set_mimetype("image/jpeg");
            return m;
        });
        QTest::newRow("video") << sent([](BackendTrustTest& t) {
            return t.fileMessage(t.m_bob, MT_VIDEO, QStringLiteral("ok-video"),
                                 t.meetingFile(QStringLiteral("video_3.mp4")));
        });
        QTest::newRow("guest profile the server found") << Call([](BackendTrustTest& t) {
            PMeetingMessage m;
            m.set_meetingid(t.m_meeting.toStdString());
            m.mutable_guestprofile()->set_name("Dan Doe");
            const auto id = t.m_backend->control().addGuestProfileMessage(
                QByteArray::fromStdString(m.SerializeAsString()));
            return Answer{grpc::StatusCode::OK, id.ok() && t.message(t.m_alice, *id).has_value()};
        });
        QTest::newRow("host adds every kind of id") << Call([](BackendTrustTest& t) {
            return t.addParticipants(t.m_alice, t.m_meeting,
                                     {QStringLiteral("em:dan.doe+work@example.co.uk"),
                                      QStringLiteral("li:dan-doe-1a2b"),
                                      QStringLiteral("pn:+49 170 1234567"),
                                      QStringLiteral("nm:Dan Doe"), QStringLiteral("trust-dan")});
        });
        QTest::newRow("host removes a participant") << Call([](BackendTrustTest& t) {
            return t.removeParticipants(t.m_alice, {QStringLiteral("nm:Dan Doe")});
        });
        QTest::newRow("participant removes itself") << Call([](BackendTrustTest& t) {
            const Caller erin = t.m_client->caller(QStringLiteral("trust-erin"));
            t.addParticipants(t.m_alice, t.m_meeting, {erin.uid});
            Answer got = t.removeParticipants(erin, {erin.uid});
            got.success = got.success && !t.participants().contains(erin.uid);
            return got;
        });
        QTest::newRow("participant leaves") << Call([](BackendTrustTest& t) {
            const Caller frank = t.m_client->caller(QStringLiteral("trust-frank"));
            t.addParticipants(t.m_alice, t.m_meeting, {frank.uid});
            LeaveMeetingRequest req;
            req.set_meetingid(t.m_meeting.toStdString());
            LeaveMeetingResponse res;
            const auto status = t.m_client->as(
                frank, [&](grpc::ClientContext* c) { return t.api().LeaveMeeting(c, req, &res); });
            return answer(status, res.success() && !t.participants().contains(frank.uid));
        });
        QTest::newRow("speaker names of 100 characters") << Call([](BackendTrustTest& t) {
            return t.speakerNames(t.m_bob, t.m_recording, QString(100, QLatin1Char('n')));
        });
        QTest::newRow("transcript link refreshed by the host") << Call([](BackendTrustTest& t) {
            return t.transcriptLink(t.m_alice, t.downloadUrl(t.m_alice, t.m_transcriptPath));
        });
        QTest::newRow("rename of 200 characters") << Call([](BackendTrustTest& t) {
            cloud::WriteRequest req;
            req.add_path("meeting");
            req.add_path(t.m_meeting.toStdString());
            req.set_kind(cloud::WriteKind::WRITE_MERGE);
            *req.mutable_fields() =
                cloud::toProtoMap({{QStringLiteral("title"), QString(200, QLatin1Char('t'))}});
            cloud::WriteResponse res;
            return answer(t.m_client->as(t.m_bob,
                                         [&](grpc::ClientContext* c) {
                                             return t.m_client->documents().Write(c, req, &res);
                                         }),
                          true);
        });
        QTest::newRow("report with images") << Call([](BackendTrustTest& t) {
            QStringList urls;
            for (int i = 0; i < 10; ++i) {
                const QString path =
                    QStringLiteral("prod/user/%1/report-image/%2.jpg").arg(t.m_bob.uid).arg(i);
                t.upload(t.m_bob, path);
                urls.append(t.downloadUrl(t.m_bob, path));
            }
            return t.report(t.m_bob, QString(10000, QLatin1Char('d')), urls);
        });
        QTest::newRow("inquiry with an image") << Call([](BackendTrustTest& t) {
            const QString path =
                QStringLiteral("prod/user/%1/inquiry-image/1.jpg").arg(t.m_bob.uid);
            t.upload(t.m_bob, path);
            return t.inquiry(t.m_bob, QString(10000, QLatin1Char('c')), t.m_bob.email,
                             {t.downloadUrl(t.m_bob, path)});
        });
        QTest::newRow("follow with a greeting") << Call(
            [](BackendTrustTest& t) { return t.follow(t.m_bob, QString(100, QLatin1Char('g'))); });
    }

    // What the program itself sends is still taken as it was.
    void programRequestsGoThrough() {
        QFETCH(Call, call);
        const Answer got = call(*this);
        QCOMPARE(got.code, grpc::StatusCode::OK);
        QVERIFY(got.success);
    }

    // ---- rates

    void ratesAreBounded_data() {
        QTest::addColumn<Call>("call");
        QTest::newRow("follow and unfollow") << Call([](BackendTrustTest& t) {
            const Caller who = t.m_client->caller(QStringLiteral("rate-follower"));
            UnfollowUserRequest req;
            req.set_userid(t.m_alice.uid.toStdString());
            UnfollowUserResponse res;
            const auto status = t.m_client->as(
                who, [&](grpc::ClientContext* c) { return t.api().UnfollowUser(c, req, &res); });
            // Every other call follows again.
            return status.ok() ? t.follow(who, QStringLiteral("hi")) : answer(status);
        });
        QTest::newRow("report") << Call([](BackendTrustTest& t) {
            return t.report(t.m_client->caller(QStringLiteral("rate-reporter")),
                            QStringLiteral("spam"), {});
        });
        QTest::newRow("inquiry") << Call([](BackendTrustTest& t) {
            return t.inquiry(t.m_client->caller(QStringLiteral("rate-asker")),
                             QStringLiteral("Help"), QStringLiteral("asker@example.com"));
        });
        QTest::newRow("invitation") << Call([](BackendTrustTest& t) {
            return t.addParticipants(
                t.m_alice, t.m_meeting,
                {QStringLiteral("em:invitee%1@example.com").arg(++t.m_invitations)});
        });
    }

    // A user's follows, reports, inquiries and invitations beyond 60 a minute are answered
    // RESOURCE_EXHAUSTED, and store nothing.
    void ratesAreBounded() {
        QFETCH(Call, call);
        int admitted = 0;
        Answer got;
        // Earlier cases may have spent part of the minute's allowance already.
        for (int i = 0; i <= backend::app::limits::kRequestsPerMinute; ++i) {
            const QString stored = storedState();
            got = call(*this);
            if (got.code == grpc::StatusCode::RESOURCE_EXHAUSTED) {
                QCOMPARE(storedState(), stored);
                break;
            }
            QVERIFY(got.success);
            ++admitted;
        }
        QCOMPARE(got.code, grpc::StatusCode::RESOURCE_EXHAUSTED);
        QVERIFY(admitted > 0 && admitted <= backend::app::limits::kRequestsPerMinute);
    }

    // The window slides: a minute after the calls, the user may call again; users who have not
    // called for a minute are forgotten.
    void rateWindowSlides() {
        qint64 now = 1'000'000'000;
        const core::FunctionClock clock([&now] { return now; });
        backend::app::RateLimiter limiter(clock, 3, 60'000'000);
        QVERIFY(limiter.admit(QStringLiteral("a")));
        now += 20'000'000;
        QVERIFY(limiter.admit(QStringLiteral("a")));
        QVERIFY(limiter.admit(QStringLiteral("a")));
        QVERIFY(!limiter.admit(QStringLiteral("a")));
        QVERIFY(limiter.admit(QStringLiteral("b")));
        // The first call leaves the window; the refused one never counted.
        now += 40'000'001;
        QVERIFY(limiter.admit(QStringLiteral("a")));
        QVERIFY(!limiter.admit(QStringLiteral("a")));
        now += 120'000'000;
        QVERIFY(limiter.admit(QStringLiteral("c")));
        QCOMPARE(limiter.trackedUsers(), 1);
    }
};

QTEST_GUILESS_MAIN(BackendTrustTest)
#include "test_backend_trust.moc"
