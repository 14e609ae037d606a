// Meetings, messages and the AI's work as the local backend answers them, and
// the documents it leaves for the program's listeners, read back with the program's own models.
#include "backend_test_support.h"

#include "cloud/storage.grpc.pb.h"

#include "models/meeting/meeting.h"
#include "models/meeting/meeting_message.h"
#include "support/real_work.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>
#include <QtTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Order and duplicates are kept as they stand in the message, so comparing the result with a
// literal list checks the order of the ids as well as which ones are there.
QStringList texts(const google::protobuf::RepeatedPtrField<std::string>& values) {
    QStringList out;
    for (const std::string& value : values)
        out.append(text(value));
    return out;
}

} // namespace

// The tests share one backend and the three callers that initTestCase() sets up, so nothing is
// cleared between them. Those that need a meeting create their own and work under its fresh id,
// which is what lets fixed message ids such as q-1 or b-1 be used without clashes. A new test
// should do the same rather than lean on a meeting left by another.
class BackendMeetingsTest : public BackendTestBase {
    Q_OBJECT

private:
    Caller m_alice; // the host
    // Bob is listed beside Alice but hosts no meeting here, so calls made as him show what a
    // participant may do without the host's rights.
    Caller m_bob;
    Caller m_carol; // never a participant

    // The status of the call is dropped, so a test that must know whether creation worked looks at
    // the returned meeting, as the first test does with its id. Assigning a default Timestamp
    // makes startAt present in the request with zero seconds, which differs from leaving the field
    // out.
    PMeeting createMeeting(const Caller& who, const QStringList& participants) {
        CreateMeetingRequest req;
        for (const QString& id : participants)
            req.add_participantids(id.toStdString());
        *req.mutable_startat() = google::protobuf::Timestamp();
        req.set_title("");
        CreateMeetingResponse res;
        m_client->as(who,
                     [&](grpc::ClientContext* c) { return api().CreateMeeting(c, req, &res); });
        return res.meeting();
    }

    // Sends a text message signed by who. The sender written into the message is the same user
    // unless claimedSender names another, which lets a test make the two disagree. out may be null
    // when only the status matters; otherwise it is filled whatever the status, so check the
    // status before reading it.
    grpc::Status send(const Caller& who, const QString& meetingId, const QString& body,
                      PMeetingMessage* out, const QString& id = {},
                      const QString& claimedSender = {}) {
        SendMeetingMessageRequest req;
        PMeetingMessage* message = req.mutable_meetingmessage();
        message->set_id(id.toStdString());
        message->set_meetingid(meetingId.toStdString());
        message->set_senderid((claimedSender.isEmpty() ? who.uid : claimedSender).toStdString());
        message->set_type(MT_TEXT);
        message->set_text(body.toStdString());
        SendMeetingMessageResponse res;
        const auto status = m_client->as(
            who, [&](grpc::ClientContext* c) { return api().SendMeetingMessage(c, req, &res); });
        if (out)
            *out = res.meetingmessage();
        return status;
    }

    // An empty result has more than one cause: the read brought back no fields, or the model did
    // not accept them. A test that has to tell a refused read from a missing document asks the
    // document service directly, as deleting() does.
    std::optional<models::JMeeting> readMeeting(const Caller& who, const QString& id) {
        const auto fields = m_client->read(who, QStringLiteral("meeting/") + id);
        if (!fields)
            return std::nullopt;
        auto meeting = models::JMeeting::fromFirestore(id, *fields, models::StoredRows::none());
        if (!meeting)
            return std::nullopt;
        return *meeting;
    }

    // As with readMeeting(), an empty result covers both a read that brings nothing back and
    // fields that the model turns down, so it fits checks that a message is gone but not checks of
    // why.
    std::optional<models::JMeetingMessage> readMessage(const Caller& who, const QString& meetingId,
                                                       const QString& id) {
        const auto fields =
            m_client->read(who, QStringLiteral("meeting/%1/message/%2").arg(meetingId, id));
        if (!fields)
            return std::nullopt;
        auto message = models::JMeetingMessage::fromFirestore(*fields, models::StoredRows::none());
        if (!message)
            return std::nullopt;
        return *message;
    }

    // The message once the condition holds for it (the AI writes a moment after it answered).
    std::optional<models::JMeetingMessage>
    awaitMessage(const QString& meetingId, const QString& id,
                 const std::function<bool(const models::JMeetingMessage&)>& condition) {
        // The polling reads as Alice, so this works only for messages she may read. With a pause
        // of 20 ms between reads, five seconds allow at most about 250 of them; work that may take
        // longer needs a loop of its own, as the silent recording has.
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            if (auto message = readMessage(m_alice, meetingId, id); message && condition(*message))
                return message;
            QThread::msleep(20);
        }
        // Running out of time gives the same empty result whether the message never appeared or
        // appeared without meeting the condition.
        return std::nullopt;
    }

    grpc::Status upload(const Caller& who, const QString& path, const QByteArray& bytes) {
        return m_client->upload(who, path, bytes);
    }

    // Unlike send(), this leaves the sender out of the message, so the signed call is all that
    // says who sent it. storagePath goes through unchanged, which lets a test pass a path outside
    // the meeting, a malformed one, or an empty one for an audio message without a recording.
    grpc::Status sendAudio(const Caller& who, const QString& meetingId, const QString& id,
                           const QString& storagePath) {
        SendMeetingMessageRequest req;
        PMeetingMessage* message = req.mutable_meetingmessage();
        message->set_id(id.toStdString());
        message->set_meetingid(meetingId.toStdString());
        message->set_type(MT_AUDIO);
        message->set_storagepath(storagePath.toStdString());
        SendMeetingMessageResponse res;
        return m_client->as(
            who, [&](grpc::ClientContext* c) { return api().SendMeetingMessage(c, req, &res); });
    }

    // Folds both ways of being refused, a failed gRPC status and an answer without success, into
    // false. Tests that use it therefore check that a retry was not accepted, not which way it was
    // turned down.
    bool retryTranscript(const Caller& who, const QString& meetingId, const QString& id) {
        RetryTranscriptRequest req;
        req.set_meetingid(meetingId.toStdString());
        req.set_meetingmessageid(id.toStdString());
        RetryTranscriptResponse res;
        const auto status = m_client->as(
            who, [&](grpc::ClientContext* c) { return api().RetryTranscript(c, req, &res); });
        return status.ok() && res.success();
    }

    // Lists the meeting's messages as Alice sees them, with only id and type filled in; the other
    // fields of the returned messages stay at their defaults. Tests use it to find a message whose
    // id they were not told, then read it in full through awaitMessage(). A failed query is not
    // reported and looks like an empty meeting.
    QList<PMeetingMessage> messagesOf(const QString& meetingId) {
        cloud::RunQueryRequest req;
        req.mutable_query()->add_parent("meeting");
        req.mutable_query()->add_parent(meetingId.toStdString());
        req.mutable_query()->set_collection_id("message");
        cloud::RunQueryResponse res;
        m_client->as(m_alice, [&](grpc::ClientContext* c) {
            return m_client->documents().RunQuery(c, req, &res);
        });
        QList<PMeetingMessage> out;
        for (const auto& doc : res.documents()) {
            PMeetingMessage message;
            const auto fields = cloud::fromProtoMap(doc.fields());
            message.set_id(fields.value("id").toString().value_or(QString()).toStdString());
            // The type is stored as the name of the enum value. Parsing writes to type only when
            // it knows the name, so an absent or unknown name leaves MT_UNSPECIFIED.
            EMeetingMessageType type = MT_UNSPECIFIED;
            EMeetingMessageType_Parse(
                fields.value("type").toString().value_or(QString()).toStdString(), &type);
            message.set_type(type);
            out.append(message);
        }
        return out;
    }

private slots:
    // Qt Test runs this before the first test and skips the tests if it fails. QCOMPARE returns
    // from the function on a mismatch, so the callers and the stored settings below are made only
    // once the backend has started without an error text.
    void initTestCase() {
        QCOMPARE(startBackend(), QString());
        m_alice = m_client->caller(QStringLiteral("alice"), QStringLiteral("alice@example.com"));
        m_bob = m_client->caller(QStringLiteral("bob"), QStringLiteral("bob@example.com"));
        m_carol = m_client->caller(QStringLiteral("carol"), QStringLiteral("carol@example.com"));
        // Everybody has an account once they have made a call.
        for (const Caller& who : {m_alice, m_bob, m_carol}) {
            OnSignOutResponse res;
            QVERIFY(
                m_client
                    ->as(who, [&](grpc::ClientContext* c) { return api().OnSignOut(c, {}, &res); })
                    .ok());
        }
        // Alice's meeting settings decide a new meeting's languages.
        QVERIFY(m_backend->control()
                    .writeDocument(QStringLiteral("user/alice/setting/meeting"),
                                   cloud::WriteMode::Set,
                                   {{"originalLanguages", QStringList{"ko", "en"}},
                                    {"viewLanguage", "ko"},
                                    {"translationEnabled", true},
                                    {"translationLanguages", QStringList{"ja"}}})
                    .ok());
    }

    // Checks one meeting twice, as the answer to the call and as the stored document read back by
    // another participant, since the program's screens work from the document and not from the
    // answer.
    void createdMeetingIsTheDocumentTheProgramReads() {
        const PMeeting created =
            createMeeting(m_alice, {QStringLiteral("alice"), QStringLiteral("bob"),
                                    QStringLiteral("em:dan@example.com")});
        QVERIFY(!created.id().empty());
        QCOMPARE(text(created.hostuserid()), m_alice.uid);
        QCOMPARE(created.status(), MS_LIVE);
        QCOMPARE(created.userprofiles_size(), 2);
        // Found by the participant's id, as the drawer and the recipients find them.
        QCOMPARE(text(created.userprofiles(0).id()), QStringLiteral("alice"));
        QCOMPARE(text(created.userprofiles(1).id()), QStringLiteral("bob"));
        QCOMPARE(created.guestprofiles_size(), 1);
        QCOMPARE(text(created.guestprofiles(0).email()), QStringLiteral("dan@example.com"));
        // These three checks rest on the settings that initTestCase() stored for Alice: ko and en
        // as the languages, with translation switched on. Changing the settings there changes what
        // is expected here.
        QCOMPARE(text(created.language()), QStringLiteral("ko"));
        QCOMPARE(texts(created.languages()), (QStringList{"ko", "en"}));
        QVERIFY(created.translationenabled());

        const auto stored = readMeeting(m_bob, text(created.id()));
        // QVERIFY returns from the test when it fails, so the optional is not dereferenced while
        // empty. The same guard stands before the other optionals that are used further down.
        QVERIFY(stored);
        // The stored list keeps all three ids in the order they were asked for, the guest's
        // included, although the profiles are split into two lists.
        QCOMPARE(stored->participantIds(), (QStringList{"alice", "bob", "em:dan@example.com"}));
        QCOMPARE(stored->status(), MS_LIVE);
        QCOMPARE(stored->hostUserId(), m_alice.uid);
        QVERIFY(!stored->deletedAt());
        QCOMPARE(stored->guestProfiles().size(), 1);
        // Outsiders cannot read it.
        QVERIFY(!m_client->read(m_carol, QStringLiteral("meeting/") + text(created.id())));

        // The creator is always listed.
        const PMeeting own = createMeeting(m_carol, {QStringLiteral("em:erin@example.com")});
        // Carol named only a guest, so her own id is added after it: one id in the request gives
        // two in the meeting.
        QCOMPARE(texts(own.participantids()), (QStringList{"em:erin@example.com", "carol"}));
    }

    // Bob listens while Alice sends. The order matters: the stream is opened and its first, empty
    // snapshot is read before anything is sent, so the next snapshot can only be about the new
    // message.
    void sentMessagesReachListeners() {
        const QString meetingId = text(createMeeting(m_alice, {"alice", "bob"}).id());
        cloud::ListenRequest listen;
        listen.mutable_query()->add_parent("meeting");
        listen.mutable_query()->add_parent(meetingId.toStdString());
        listen.mutable_query()->set_collection_id("message");
        auto* order = listen.mutable_query()->add_order_by();
        order->set_field("createdAt");
        // The stream gets a context of its own instead of going through as(), because a gRPC
        // client context has to live as long as its call, and this call stays open over several
        // steps of the test.
        grpc::ClientContext context;
        BackendClient::prepare(context, m_bob);
        auto stream = m_client->documents().Listen(&context, listen);
        cloud::ListenResponse snapshot;
        // Read blocks until a snapshot arrives. Taking the empty one here fixes the starting
        // point; without it the second Read below could return this snapshot, with no changed
        // document in it.
        QVERIFY(stream->Read(&snapshot));
        QCOMPARE(snapshot.result_size(), 0);

        PMeetingMessage sent;
        // The sender is who signed the call, whatever the message says.
        QVERIFY(send(m_alice, meetingId, QStringLiteral("Hello, Bob"), &sent, QStringLiteral("m-1"),
                     QStringLiteral("bob"))
                    .ok());
        QCOMPARE(text(sent.id()), QStringLiteral("m-1"));
        QCOMPARE(text(sent.senderid()), m_alice.uid);
        // The resend check further down compares creation times. If neither message had one, both
        // sides would read as zero and match for no good reason, so its presence is settled first.
        QVERIFY(sent.has_createdat());

        QVERIFY(stream->Read(&snapshot));
        QCOMPARE(snapshot.changed_size(), 1);
        // The changed document carries its fields, so it goes through the same model the program
        // uses. That also checks that names and types are stored in a form the model accepts.
        const auto fields = cloud::fromProtoMap(snapshot.changed(0).fields());
        const auto message =
            models::JMeetingMessage::fromFirestore(fields, models::StoredRows::none());
        QVERIFY(message);
        QCOMPARE(message->id(), QStringLiteral("m-1"));
        QCOMPARE(message->meetingId(), meetingId);
        QCOMPARE(message->text(), QStringLiteral("Hello, Bob"));
        QCOMPARE(message->senderId(), m_alice.uid);
        QCOMPARE(message->type(), MT_TEXT);
        // The listener has no end of its own. Cancelling ends the call before the stream and its
        // context go out of scope, and nothing sent after this is read from it.
        context.TryCancel();

        // A resend of the same message gets the stored one back; another sender cannot take its id.
        PMeetingMessage again;
        QVERIFY(
            send(m_alice, meetingId, QStringLiteral("Hello, Bob"), &again, QStringLiteral("m-1"))
                .ok());
        QCOMPARE(again.createdat().seconds(), sent.createdat().seconds());
        // The nanoseconds are compared as well, because a message stamped anew within the same
        // second would still agree on the seconds.
        QCOMPARE(again.createdat().nanos(), sent.createdat().nanos());
        // Bob is a participant and may send here, so what is refused is the id he reuses and not
        // his access to the meeting.
        QCOMPARE(send(m_bob, meetingId, QStringLiteral("mine"), nullptr, QStringLiteral("m-1"))
                     .error_code(),
                 grpc::StatusCode::ALREADY_EXISTS);
    }

    void outsidersAreNotAuthorisedToSend() {
        const QString meetingId = text(createMeeting(m_alice, {"alice"}).id());
        // A meeting Carol is not part of and one that does not exist must give the same status and
        // the same text, so the answer does not tell an outsider which meetings exist.
        for (const QString& target : {meetingId, QStringLiteral("no-such-meeting")}) {
            const auto status = send(m_carol, target, QStringLiteral("let me in"), nullptr);
            QCOMPARE(status.error_code(), grpc::StatusCode::PERMISSION_DENIED);
            QVERIFY(status.error_message().find(
                        "you are not authorized to send messages to this meeting") !=
                    std::string::npos);
        }
    }

    // The steps build on one another and share one meeting, so their order matters. Refusals come
    // in two forms that the checks keep apart: some calls return OK with an error or a missing
    // success in the answer, others fail with a gRPC status.
    void statusAndParticipants() {
        const PMeeting meeting = createMeeting(m_alice, {"alice", "bob"});
        const std::string id = meeting.id();

        ChangeMeetingStatusRequest change;
        change.set_meetingid(id);
        change.set_status(EMS_ENDED);
        ChangeMeetingStatusResponse changed;
        QVERIFY(m_client
                    ->as(m_carol,
                         [&](grpc::ClientContext* c) {
                             return api().ChangeMeetingStatus(c, change, &changed);
                         })
                    .ok());
        // The call itself was answered with OK; that Carol has no part in the meeting shows only
        // in the error field, so checking the status alone would miss the refusal.
        QCOMPARE(changed.error(), EE_INVALID_USER);
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return api().ChangeMeetingStatus(c, change, &changed);
                         })
                    .ok());
        // Bob is not the host, so this also pins down that ending a meeting is open to any
        // participant listed in it, unlike removing others further down.
        QVERIFY(changed.success());
        QCOMPARE(changed.meeting().status(), EMS_ENDED);
        QVERIFY(changed.meeting().has_endat());
        const auto ended = readMeeting(m_alice, text(id));
        QVERIFY(ended);
        QCOMPARE(ended->status(), EMS_ENDED);
        // The request is reused with the unspecified value, and by the same caller who has just
        // succeeded, so the status value is the only thing left that can cause the refusal.
        change.set_status(EMS_UNSPECIFIED);
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return api().ChangeMeetingStatus(c, change, &changed);
                         })
                    .ok());
        QCOMPARE(changed.error(), EE_INVALID_PARAMS);

        AddMeetingParticipantsRequest add;
        add.set_meetingid(id);
        add.add_participantids("em:frank@example.com");
        add.add_participantids("bob"); // already there
        AddMeetingParticipantsResponse added;
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return api().AddMeetingParticipants(c, add, &added);
                         })
                    .ok());
        QVERIFY(added.success());
        // Two ids were added to two and three remain: bob was already there and is not doubled,
        // frank comes last. An id that is already listed does not make the call fail.
        QCOMPARE(texts(added.meeting().participantids()),
                 (QStringList{"alice", "bob", "em:frank@example.com"}));

        // One request serves two callers. Bob, who may add people, is refused with a gRPC status,
        // and the host is then let through with the very same content.
        RemoveMeetingParticipantsRequest remove;
        remove.set_meetingid(id);
        remove.add_participantids("alice"); // the host stays
        remove.add_participantids("em:frank@example.com");
        RemoveMeetingParticipantsResponse removed;
        // Removing others is the host's.
        QCOMPARE(m_client
                     ->as(m_bob,
                          [&](grpc::ClientContext* c) {
                              return api().RemoveMeetingParticipants(c, remove, &removed);
                          })
                     .error_code(),
                 grpc::StatusCode::PERMISSION_DENIED);
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return api().RemoveMeetingParticipants(c, remove, &removed);
                         })
                    .ok());
        // The request names the host too. She is passed over and the call still succeeds for the
        // rest, so of alice, bob and frank only frank goes.
        QVERIFY(removed.success());
        QCOMPARE(texts(removed.meeting().participantids()), (QStringList{"alice", "bob"}));
        // The stored lists shrink too, down to empty.
        QVERIFY(readMeeting(m_alice, text(id))->guestProfiles().isEmpty());

        LeaveMeetingRequest leave;
        leave.set_meetingid(id);
        LeaveMeetingResponse left;
        QVERIFY(
            m_client
                ->as(m_bob,
                     [&](grpc::ClientContext* c) { return api().LeaveMeeting(c, leave, &left); })
                .ok());
        QVERIFY(left.success());
        QVERIFY(
            m_client
                ->as(m_bob,
                     [&](grpc::ClientContext* c) { return api().LeaveMeeting(c, leave, &left); })
                .ok());
        // The same request a second time is answered with OK but without success, since Bob is no
        // longer listed. The text is compared in full, so rewording it in the backend breaks this
        // check.
        QVERIFY(!left.success());
        QCOMPARE(text(left.errormsg()), QStringLiteral("not a participant of this meeting"));
        const auto kept = readMeeting(m_alice, text(id));
        QVERIFY(kept);
        QCOMPARE(kept->participantIds(), QStringList{"alice"});
    }

    // One request is sent by three callers, and each gets a different result: the outsider none,
    // the participant a change to the list, the host the deletion. The host has to come last,
    // because the meeting cannot be read afterwards.
    void deleting() {
        const std::string id = createMeeting(m_alice, {"alice", "bob"}).id();
        DeleteMeetingRequest req;
        req.set_meetingid(id);
        DeleteMeetingResponse res;
        QVERIFY(m_client
                    ->as(m_carol,
                         [&](grpc::ClientContext* c) { return api().DeleteMeeting(c, req, &res); })
                    .ok());
        // Carol's call is answered with OK, so the missing success is the only sign that nothing
        // was done for her.
        QVERIFY(!res.success());
        // Bob only drops it from his own list.
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) { return api().DeleteMeeting(c, req, &res); })
                    .ok());
        QVERIFY(res.success());
        // Bob's deletion acts like leaving: the participants go from alice and bob to alice alone,
        // deletedAt stays unset, and the host can still read the meeting.
        auto meeting = readMeeting(m_alice, text(id));
        QVERIFY(meeting);
        QCOMPARE(meeting->participantIds(), QStringList{"alice"});
        QVERIFY(!meeting->deletedAt());
        // The host's deletion deletes it for everybody: what stays of it (a tombstone) is nobody's
        // to read, the host's neither, and it takes no message.
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) { return api().DeleteMeeting(c, req, &res); })
                    .ok());
        QVERIFY(res.success());
        // The document service is asked directly because readMeeting() would hide the status. Bob
        // had already left the list, so Alice is the telling case: even the host gets
        // PERMISSION_DENIED and not an answer that the document is absent.
        for (const Caller* who : {&m_alice, &m_bob}) {
            cloud::GetDocumentRequest get;
            get.add_path("meeting");
            get.add_path(id);
            cloud::GetDocumentResponse got;
            const grpc::Status read = m_client->as(*who, [&](grpc::ClientContext* c) {
                return m_client->documents().Get(c, get, &got);
            });
            QVERIFY2(!got.exists(), qPrintable(who->uid));
            QCOMPARE(read.error_code(), grpc::StatusCode::PERMISSION_DENIED);
        }
        // Alice hosted the meeting and could send to it before, so this refusal comes from the
        // deletion.
        QCOMPARE(send(m_alice, text(id), QStringLiteral("anyone?"), nullptr).error_code(),
                 grpc::StatusCode::PERMISSION_DENIED);
    }

    // Join requests are the host's: only the host reads and decides them, each once, and a
    // decision lets in the participant who asked and nobody else.
    void joinDecisions() {
        const std::string id = createMeeting(m_alice, {"alice", "bob"}).id();
        // Requests are written straight into the store as pending documents, so the test chooses
        // their ids and participants itself and does not depend on how somebody asks to join.
        auto ask = [&](const QString& requestId, const QString& participant) {
            return m_backend->control()
                .writeDocument(
                    QStringLiteral("meeting/%1/join_request/%2").arg(text(id), requestId),
                    cloud::WriteMode::Set,
                    {{"participantId", participant},
                     {"status", "pending"},
                     {"createdAt", core::Instant::nowUtc()}})
                .ok();
        };
        // The gRPC status is dropped here, so a call that failed outright would show only as an
        // answer without success. The refusals below therefore compare the error as well.
        auto decide = [&](const Caller& who, const std::string& requestId,
                          const std::string& meetingId, const std::string& participant,
                          bool approve) {
            DecideMeetingJoinRequest req;
            req.set_meetingjoinrequestid(requestId);
            req.set_meetingid(meetingId);
            req.set_participantid(participant);
            req.set_approve(approve);
            DecideMeetingJoinResponse res;
            m_client->as(
                who, [&](grpc::ClientContext* c) { return api().DecideMeetingJoin(c, req, &res); });
            return res;
        };
        // Reads as Alice because join requests are open to the host alone. A request that is
        // missing or cannot be read gives an empty string, which matches none of the statuses
        // compared below.
        auto statusOf = [&](const QString& requestId) {
            const auto fields = m_client->read(
                m_alice, QStringLiteral("meeting/%1/join_request/%2").arg(text(id), requestId));
            return fields ? fields->value("status").toString().value_or(QString()) : QString();
        };
        // Each request has its part: r-1 is approved, r-2 is rejected and then decided again, and
        // r-3 stays pending for the refusals that need an undecided request.
        QVERIFY(ask("r-1", "em:gina@example.com"));
        QVERIFY(ask("r-2", "em:hal@example.com"));
        QVERIFY(ask("r-3", "em:ivy@example.com"));

        // A participant who is not the host neither sees nor decides them.
        QVERIFY(
            !m_client->read(m_bob, QStringLiteral("meeting/%1/join_request/r-1").arg(text(id))));
        // Alice can read r-1, so Bob's empty read just above was a refusal and not a missing
        // document.
        QCOMPARE(statusOf("r-1"), QStringLiteral("pending"));
        QCOMPARE(decide(m_bob, "r-1", id, "em:gina@example.com", true).error(), EE_INVALID_USER);
        // The status is read again after Bob's attempt, because an error in the answer alone would
        // not prove that the request was left untouched.
        QCOMPARE(statusOf("r-1"), QStringLiteral("pending"));

        const auto approved = decide(m_alice, "r-1", id, "em:gina@example.com", true);
        QVERIFY(approved.success());
        QVERIFY(texts(approved.meeting().participantids()).contains("em:gina@example.com"));
        QCOMPARE(statusOf("r-1"), QStringLiteral("approved"));
        const auto rejected = decide(m_alice, "r-2", id, "em:hal@example.com", false);
        QVERIFY(rejected.success());
        QVERIFY(!texts(rejected.meeting().participantids()).contains("em:hal@example.com"));
        QCOMPARE(statusOf("r-2"), QStringLiteral("rejected"));

        // One row of the table below. what goes into the failure message, so a failing row can be
        // told from the others although they share the same loop.
        struct Refused {
            const char* what;
            std::string request, meeting, participant;
            EError error;
        };
        const Refused refusals[] = {
            {"decided once", "r-2", id, "em:hal@example.com", EE_INVALID_PARAMS},
            {"somebody else let in", "r-3", id, "em:mallory@example.com", EE_INVALID_PARAMS},
            {"no participant", "r-3", id, "", EE_INVALID_PARAMS},
            {"no meeting id", "r-3", "", "em:ivy@example.com", EE_INVALID_PARAMS},
            {"no such request", "r-9", id, "em:ivy@example.com", EE_CONTENTS_NOT_FOUND},
        };
        // All rows are sent by the host and as approvals, so neither a lack of rights nor a
        // rejection can explain a refusal, and a row accepted by mistake would let somebody in.
        for (const Refused& r : refusals) {
            const auto res = decide(m_alice, r.request, r.meeting, r.participant, true);
            QVERIFY2(!res.success(), r.what);
            QCOMPARE(res.error(), r.error);
        }
        // Three rows were aimed at r-3, and none of them may have used it up: a refused decision
        // leaves the request open for a proper one.
        QCOMPARE(statusOf("r-3"), QStringLiteral("pending"));
        const auto decided = readMeeting(m_alice, text(id));
        QVERIFY(decided);
        QVERIFY(!decided->participantIds().contains("em:mallory@example.com"));
    }

    // Works through what may be done to a stored message, first on b-1, which Bob sent, then on
    // a-1 from Alice. Since b-1 is a text message without a recording, the transcript calls in
    // between are expected to be turned down.
    void messageChanges() {
        const QString meetingId = text(createMeeting(m_alice, {"alice", "bob"}).id());
        QVERIFY(send(m_bob, meetingId, QStringLiteral("from bob"), nullptr, QStringLiteral("b-1"))
                    .ok());

        // Alice tags a message that Bob sent, so this also shows that tagging is not tied to the
        // sender.
        UpsertSpeakerTagsRequest tags;
        tags.set_meetingid(meetingId.toStdString());
        tags.set_messageid("b-1");
        auto* tag = tags.add_speakertags();
        tag->set_speakerid(0);
        tag->set_name("Bob");
        tag->set_participantid("bob");
        UpsertSpeakerTagsResponse tagged;
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return api().UpsertSpeakerTags(c, tags, &tagged);
                         })
                    .ok());
        QVERIFY(tagged.success());
        QCOMPARE(tagged.meetingmessage().speakertags_size(), 1);
        const auto stored = readMessage(m_alice, meetingId, QStringLiteral("b-1"));
        QVERIFY(stored);
        QCOMPARE(stored->speakerTags().size(), 1);
        QCOMPARE(stored->speakerTags().first().name(), QStringLiteral("Bob"));
        // The text is checked after tagging because the change must add the tags and leave the
        // rest of the message alone.
        QCOMPARE(stored->text(), QStringLiteral("from bob"));

        // A transcript link goes only to the backend's own file of the message's transcript,
        // which a text message does not have.
        ChangeTranscriptionDownloadUrlRequest url;
        url.set_meetingid(meetingId.toStdString());
        url.set_messageid("b-1");
        url.set_downloadurl("");
        url.set_processeddownloadurl("http://127.0.0.1/processed.json");
        ChangeTranscriptionDownloadUrlResponse changed;
        QCOMPARE(m_client
                     ->as(m_bob,
                          [&](grpc::ClientContext* c) {
                              return api().ChangeTranscriptionDownloadUrl(c, url, &changed);
                          })
                     .error_code(),
                 grpc::StatusCode::INVALID_ARGUMENT);
        // A refused status does not by itself show that nothing was stored, so the message is read
        // again to see that the link stayed empty.
        QVERIFY(readMessage(m_alice, meetingId, "b-1")->processedTranscriptDownloadUrl().isEmpty());
        // With both links empty the call returns OK, and the refusal moves from the gRPC status to
        // the missing success.
        url.set_processeddownloadurl("");
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return api().ChangeTranscriptionDownloadUrl(c, url, &changed);
                         })
                    .ok());
        QVERIFY(!changed.success());

        RetryTranscriptRequest retry;
        retry.set_meetingid(meetingId.toStdString());
        retry.set_meetingmessageid("b-1");
        RetryTranscriptResponse retried;
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return api().RetryTranscript(c, retry, &retried);
                         })
                    .ok());
        QVERIFY(!retried.success()); // a text message has no recording

        // Only the sender, or the host, deletes a message.
        QVERIFY(
            send(m_alice, meetingId, QStringLiteral("from alice"), nullptr, QStringLiteral("a-1"))
                .ok());
        // Returns false both for a call that failed and for one answered without success, so each
        // use checks the outcome and not how it came about.
        auto remove = [&](const Caller& who, const char* id) {
            DeleteMeetingMessageRequest req;
            req.set_meetingid(meetingId.toStdString());
            req.set_messageid(id);
            DeleteMeetingMessageResponse res;
            m_client->as(who, [&](grpc::ClientContext* c) {
                return api().DeleteMeetingMessage(c, req, &res);
            });
            return res.success();
        };
        // Bob is neither the sender of a-1 nor the host. The next two lines cover the allowed
        // cases, Alice deleting Bob's message as host and then her own, so this attempt has to
        // come while a-1 still exists.
        QVERIFY(!remove(m_bob, "a-1"));
        QVERIFY(remove(m_alice, "b-1"));
        QVERIFY(remove(m_alice, "a-1"));
        QVERIFY(!readMessage(m_alice, meetingId, QStringLiteral("a-1")));
        // The message is gone by now, and deleting it again is reported as no success even to the
        // caller who was allowed to delete it.
        QVERIFY(!remove(m_alice, "a-1"));
    }

    // Only the meeting's own recordings of this backend are transcribed: a sender may not have
    // another meeting's file transcribed into theirs, and a retry of anything else is refused,
    // not reported as submitted.
    void transcribesOnlyTheMeetingsOwnRecordings() {
        // Bob is the sender throughout and belongs to this meeting, so his access to it cannot be
        // the reason for a refusal; only the file he names can.
        const QString meetingId = text(createMeeting(m_alice, {"alice", "bob"}).id());
        const QString carols = text(createMeeting(m_carol, {"carol"}).id());
        const QByteArray bytes("OggS not really a recording");
        // Both files really are uploaded, so the cases that point at them cannot be turned down
        // merely because nothing is stored there. Carol's lies in a meeting Bob is not in; the
        // other is Bob's own but outside the meeting's folder.
        QVERIFY(upload(m_carol, "prod/meeting/" + carols + "/secret.ogg", bytes).ok());
        QVERIFY(upload(m_bob, "prod/user/bob/own.ogg", bytes).ok());
        const QList<std::pair<QString, QString>> refused{
            {"other-meeting", "gs://bucket/prod/meeting/" + carols + "/secret.ogg"},
            {"user-folder", "gs://bucket/prod/user/bob/own.ogg"},
            {"missing", "gs://bucket/prod/meeting/" + meetingId + "/missing.ogg"},
            {"climbing", "gs://bucket/prod/meeting/" + meetingId + "/../" + carols + "/secret.ogg"},
            {"no-scheme", "bucket/prod/meeting/" + carols + "/secret.ogg"},
            {"none", ""}};
        for (const auto& [id, storagePath] : refused) {
            // A file that is not the sender's upload in the meeting's folder is refused at once;
            // an audio message without one is nothing to transcribe.
            const grpc::Status sent = sendAudio(m_bob, meetingId, id, storagePath);
            // The comparison covers both outcomes in one line: with a path the send must fail, and
            // with the empty path of the last entry it must succeed. The retry after it must fail
            // for all of them, whether or not a message was stored.
            QVERIFY2(sent.ok() == storagePath.isEmpty(), qPrintable(id));
            QVERIFY2(!retryTranscript(m_bob, meetingId, id), qPrintable(id));
        }
    }

    // A recording without speech still gets both files, empty, and a status saying so; a
    // message deleted before its transcript is stored does not come back as transcript fields.
    void aSilentRecordingGetsEmptyTranscripts() {
        // Makes one second of a 440 Hz tone as Opus in an Ogg container and writes it to standard
        // output. It is a real recording, so it can be decoded, but there are no words in it to
        // recognise. The test needs ffmpeg with libopus on the path and fails if it is missing or
        // takes more than 30 seconds.
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-nostdin", "-v", "error", "-f", "lavfi", "-i",
                      "sine=frequency=440:duration=1", "-c:a", "libopus", "-f", "ogg", "-"});
        QVERIFY(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);
        const QByteArray tone = ffmpeg.readAllStandardOutput();
        const QString meetingId = text(createMeeting(m_alice, {"alice", "bob"}).id());
        const QString storagePath = "gs://bucket/prod/meeting/" + meetingId + "/tone.ogg";
        QVERIFY(upload(m_bob, "prod/meeting/" + meetingId + "/tone.ogg", tone).ok());
        // Both messages use one recording. The one to be deleted is sent first, so that waiting
        // for the transcript of the other leaves time for a late write to the deleted message to
        // show up.
        QVERIFY(sendAudio(m_bob, meetingId, "gone", storagePath).ok());
        QVERIFY(sendAudio(m_bob, meetingId, "kept", storagePath).ok());
        DeleteMeetingMessageRequest remove;
        remove.set_meetingid(meetingId.toStdString());
        remove.set_messageid("gone");
        DeleteMeetingMessageResponse removed;
        m_client->as(m_bob, [&](grpc::ClientContext* c) {
            return api().DeleteMeetingMessage(c, remove, &removed);
        });
        QVERIFY(removed.success());

        // The recogniser's job on the recording, queued behind others on a loaded machine.
        std::optional<models::JMeetingMessage> kept;
        // awaitMessage() gives up after five seconds, which is too short for recognition, so this
        // loop has its own, longer limit and a slower pace of 50 ms.
        QDeadlineTimer deadline(kRecognitionWaitMs);
        while (!deadline.hasExpired()) {
            kept = readMessage(m_alice, meetingId, "kept");
            if (kept && !kept->processedTranscriptDownloadUrl().isEmpty())
                break;
            QThread::msleep(50);
        }
        // The loop also ends when time runs out, possibly with a message that has no link yet, so
        // both conditions are tested again here.
        QVERIFY(kept && !kept->processedTranscriptDownloadUrl().isEmpty());
        // Both files lie in the meeting's folder and are named after the message, not after the
        // recording: tone.ogg sent as message kept gives kept_transcript.json and
        // kept_processed_transcript.json.
        QCOMPARE(kept->transcriptStoragePath(),
                 "gs://bucket/prod/meeting/" + meetingId + "/kept_transcript.json");
        QCOMPARE(kept->processedTranscriptStoragePath(),
                 "gs://bucket/prod/meeting/" + meetingId + "/kept_processed_transcript.json");
        QCOMPARE(kept->transcriptStatus(), PMeetingMessage::ETS_EMPTY);
        // Reads the raw document as well, because the model turns the status into an enum value.
        // What is stored has to be the name ETS_EMPTY as text.
        const auto fields = m_client->read(m_alice, "meeting/" + meetingId + "/message/kept");
        QVERIFY(fields);
        QCOMPARE(fields->value("transcriptStatus").toString().value_or(QString()),
                 QStringLiteral("ETS_EMPTY"));
        // Checked last, after the other message has its transcript. A write of transcript fields
        // that created the document anew would make the deleted message readable again.
        QVERIFY(!readMessage(m_alice, meetingId, "gone"));
    }

    // Goes through a question, a summary, its translation and a follow-up email in one meeting.
    // The later steps use what the earlier ones left: Bob's sentence is the material that summary
    // and email must quote, the summary's id is what gets translated, and q-1 serves as a message
    // that is not a summary.
    void aiResultsArriveLater() {
        const QString meetingId = text(createMeeting(m_alice, {"alice", "bob"}).id());
        QVERIFY(send(m_bob, meetingId, QStringLiteral("The budget is approved"), nullptr).ok());

        AskAIForMeetingRequest ask;
        ask.set_meetingid(meetingId.toStdString());
        // The request names Alice as the sender even when Carol sends it first. It must be refused
        // then, so the name in the request does not stand in for the caller who signed it.
        ask.set_senderid(m_alice.uid.toStdString());
        ask.set_model(ELLMM_CLAUDE_SONNET_4_5);
        PMeetingMessage* question = ask.mutable_message();
        question->set_id("q-1");
        question->set_meetingid(meetingId.toStdString());
        question->set_type(MT_TEXT);
        question->set_visibilitytype(PMeetingMessage::EVT_PRIVATE);
        question->set_text("What was decided?");
        AskAIForMeetingResponse asked;
        QVERIFY(
            m_client
                ->as(m_carol,
                     [&](grpc::ClientContext* c) { return api().AskAIForMeeting(c, ask, &asked); })
                .ok());
        QVERIFY(!asked.success());
        QVERIFY(
            m_client
                ->as(m_alice,
                     [&](grpc::ClientContext* c) { return api().AskAIForMeeting(c, ask, &asked); })
                .ok());
        // Success here means that the question was taken on. The answer is written into the
        // message q-1 itself, under the id the asker gave it, and has to be waited for.
        QVERIFY(asked.success());
        const auto answered = awaitMessage(meetingId, QStringLiteral("q-1"),
                                           [](const auto& m) { return !m.aiAnswer().isEmpty(); });
        QVERIFY(answered);
        QCOMPARE(answered->llmModel(), ELLMM_CLAUDE_SONNET_4_5);
        QCOMPARE(answered->visibilityType(), PMeetingMessage::EVT_PRIVATE);
        // The question is quoted as the asker's words (its Markdown escaped).
        QVERIFY(answered->aiAnswer().contains(QStringLiteral("What was decided\\?")));

        // What was said reaches the summary as sentences taken from the final captions, under
        // the label that says no AI wrote it; interim captions are left out.
        QVERIFY(
            m_backend->control()
                .writeDocument(
                    QStringLiteral("meeting/%1/live_transcription_chunk/c-final").arg(meetingId),
                    cloud::WriteMode::Set,
                    {{"id", "c-final"},
                     {"meetingId", meetingId},
                     {"text", "The launch moves to the second week of March."},
                     {"isFinal", true},
                     {"createdAt", core::Instant::nowUtc()}})
                .ok());
        QVERIFY(
            m_backend->control()
                .writeDocument(
                    QStringLiteral("meeting/%1/live_transcription_chunk/c-interim").arg(meetingId),
                    cloud::WriteMode::Set,
                    {{"id", "c-interim"},
                     {"meetingId", meetingId},
                     {"text", "half heard words"},
                     {"isFinal", false},
                     {"createdAt", core::Instant::nowUtc()}})
                .ok());
        // Counted after the question was answered, so that the one message added below can only be
        // the summary.
        const int before = messagesOf(meetingId).size();
        SummarizeMeetingRequest summarize;
        summarize.set_meetingid(meetingId.toStdString());
        SummarizeMeetingResponse summarized;
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return api().SummarizeMeeting(c, summarize, &summarized);
                         })
                    .ok());
        QVERIFY(summarized.success());
        QString summaryId;
        // The summary's id is not taken from the answer to the call; it is found by looking for
        // the message type. This relies on there being one summary in the meeting, since a later
        // match would replace an earlier one.
        for (const PMeetingMessage& message : messagesOf(meetingId)) {
            if (message.type() == MT_SUMMARY)
                summaryId = text(message.id());
        }
        // The summary message exists as soon as the call has been answered, before its text is
        // ready, which is why there is no wait here but there is one below.
        QCOMPARE(messagesOf(meetingId).size(), before + 1);
        QVERIFY(!summaryId.isEmpty());
        const auto summary = awaitMessage(meetingId, summaryId, [](const auto& m) {
            return m.summaryStatus() == PMeetingMessage::ESS_SUCCESS;
        });
        QVERIFY(summary);
        QVERIFY(summary->summary());
        QVERIFY(summary->summary()->markdownBody().startsWith(QStringLiteral("# Meeting summary")));
        QVERIFY(
            summary->summary()->markdownBody().contains(QStringLiteral("The budget is approved")));
        // Blank lines separate the paragraphs, so index 0 holds the heading and index 1 the label.
        // value(1) gives an empty string when there is no second paragraph, so the comparison then
        // fails instead of reading past the end.
        const QStringList paragraphs =
            summary->summary()->markdownBody().split(QStringLiteral("\n\n"));
        QCOMPARE(paragraphs.value(1),
                 QStringLiteral("Extractive summary (local stand-in, no AI): sentences taken "
                                "from the transcript"));
        // Said words are quoted as words: their punctuation escaped.
        QVERIFY(summary->summary()->markdownBody().contains(
            QStringLiteral("- The launch moves to the second week of March\\.")));
        // The interim caption was stored in the same way as the final one, differing in isFinal,
        // so its absence shows that the flag is respected.
        QVERIFY(!summary->summary()->markdownBody().contains(QStringLiteral("half heard")));

        // Bob asks for the translation of a summary Alice requested, so the sender checked below
        // must be Bob and not the sender of the original.
        TranslateSummaryRequest translate;
        translate.set_meetingid(meetingId.toStdString());
        translate.set_meetingmessageid(summaryId.toStdString());
        translate.set_targetlanguage("ko");
        TranslateSummaryResponse translated;
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return api().TranslateSummary(c, translate, &translated);
                         })
                    .ok());
        QVERIFY(translated.success());
        // The translation is the asker's message.
        const QString translationId = text(translated.message().id());
        // The id is built from the summary's id and the language, so a summary s would give an id
        // starting with s-ko. Only the start is compared, which leaves room for whatever follows
        // it.
        QVERIFY(translationId.startsWith(summaryId + QStringLiteral("-ko")));
        QCOMPARE(text(translated.message().senderid()), m_bob.uid);
        // Unlike the summary, the translation comes back with its text in the answer, so nothing
        // is awaited. The text starts with the language in brackets, followed by the original
        // heading.
        QVERIFY(text(translated.message().summary().markdownbody())
                    .startsWith(QStringLiteral("[ko] # Meeting summary")));
        QVERIFY(readMessage(m_alice, meetingId, translationId));
        translate.set_meetingmessageid("q-1"); // not a summary
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return api().TranslateSummary(c, translate, &translated);
                         })
                    .ok());
        QVERIFY(!translated.success());

        // The first attempt names somebody who is not in the meeting, and the second changes only
        // the participant, so that is what decides between the error and success.
        GenFollowUpEmailRequest email;
        email.set_meetingid(meetingId.toStdString());
        email.set_participantid("em:stranger@example.com");
        email.set_emaillength(FUEL_LONG);
        GenFollowUpEmailResponse generated;
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return api().GenFollowUpEmail(c, email, &generated);
                         })
                    .ok());
        QCOMPARE(generated.error(), EE_INVALID_PARAMS);
        email.set_participantid("bob");
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return api().GenFollowUpEmail(c, email, &generated);
                         })
                    .ok());
        QVERIFY(generated.success());
        QString emailId;
        // Finds the draft by its type, as with the summary. The refused attempt must not have left
        // a message behind that could be picked up in its place.
        for (const PMeetingMessage& message : messagesOf(meetingId)) {
            if (message.type() == MT_EMAIL_FOLLOWUP)
                emailId = text(message.id());
        }
        // The message is stored before the draft is written, so the wait is for a subject and not
        // just for the message to exist.
        const auto written = awaitMessage(meetingId, emailId, [](const auto& m) {
            return m.emailFollowUp() && !m.emailFollowUp()->subject().isEmpty();
        });
        QVERIFY(written);
        QCOMPARE(written->emailFollowUp()->emailLength(), FUEL_LONG);
        // The requester's own draft: listed in the requester's private tab only.
        QCOMPARE(written->visibilityType(), PMeetingMessage::EVT_PRIVATE);
        QCOMPARE(written->senderId(), QStringLiteral("alice"));
        QVERIFY(written->emailFollowUp()->bodyHtml().contains(
            QStringLiteral("The budget is approved")));
    }

    // The follow-up draft is made of the meeting's own words only, with the placeholders the
    // program fills; nothing taken from the meeting can become markup.
    void followUpDraftHoldsPlaceholdersAndEscapedText() {
        // One participant's id contains a tag, and the caption below contains another along with
        // an ampersand, so both sources of text for the draft carry characters that HTML treats as
        // markup.
        const QString meetingId =
            text(createMeeting(m_alice, {"alice", "nm:<script>", "bob"}).id());
        QVERIFY(m_backend->control()
                    .writeDocument(
                        QStringLiteral("meeting/%1/live_transcription_chunk/c-1").arg(meetingId),
                        cloud::WriteMode::Set,
                        {{"id", "c-1"},
                         {"meetingId", meetingId},
                         {"text", "We ship <b>Friday</b> & test on Monday."},
                         {"isFinal", true},
                         {"createdAt", core::Instant::nowUtc()}})
                    .ok());
        // Requests a follow-up email and returns its HTML. The failures can be told apart: the
        // text (refused) when the call or its answer says no, and an empty string when the draft
        // did not arrive in time. Call it once per meeting, because it takes the last email
        // message it finds and a second draft could be mistaken for the first.
        const auto draft = [&](const QString& id, const std::string& participantId) {
            GenFollowUpEmailRequest email;
            email.set_meetingid(id.toStdString());
            email.set_participantid(participantId);
            email.set_emaillength(FUEL_LONG);
            GenFollowUpEmailResponse generated;
            if (!m_client
                     ->as(m_alice,
                          [&](grpc::ClientContext* c) {
                              return api().GenFollowUpEmail(c, email, &generated);
                          })
                     .ok() ||
                !generated.success())
                return QStringLiteral("(refused)");
            QString emailId;
            for (const PMeetingMessage& message : messagesOf(id)) {
                if (message.type() == MT_EMAIL_FOLLOWUP)
                    emailId = text(message.id());
            }
            const auto written = awaitMessage(id, emailId, [](const auto& m) {
                return m.emailFollowUp() && !m.emailFollowUp()->bodyHtml().isEmpty();
            });
            return written ? written->emailFollowUp()->bodyHtml() : QString();
        };
        const QString body = draft(meetingId, "nm:<script>");
        // The names stay as placeholders because the program fills them in later. The whole body
        // is printed on failure, which also shows a refusal or a missing draft.
        QVERIFY2(body.contains(QStringLiteral(":recipient_name:")), qPrintable(body));
        QVERIFY(body.contains(QStringLiteral(":sender_name:")));
        // The caption <b>Friday</b> & test must arrive as &lt;b&gt;Friday&lt;/b&gt; &amp; test:
        // the words stay readable and each special character is replaced once.
        QVERIFY(body.contains(
            QStringLiteral("We ship &lt;b&gt;Friday&lt;/b&gt; &amp; test on Monday.")));
        // The check above covers the caption alone. These two also catch a tag that slipped in
        // unescaped elsewhere in the body, for instance from the participant's name.
        QVERIFY(!body.contains(QStringLiteral("<script>")));
        QVERIFY(!body.contains(QStringLiteral("<b>")));
        // Alone in a meeting, the requester names nobody; a meeting without any material gets a
        // draft that says so instead of invented content.
        const QString alone = text(createMeeting(m_alice, {"alice"}).id());
        QVERIFY(draft(alone, "").contains(QStringLiteral("so this draft holds no notes from it")));
    }

    void partialTranscripts() {
        const QString meetingId = text(createMeeting(m_alice, {"alice"}).id());
        // The segment as the recording engine uploads it, named by the backend's own URL.
        const QString segment =
            QStringLiteral("prod/meeting/%1/rec-1_temp_seg1.ogg").arg(meetingId);
        QVERIFY(m_client->upload(m_alice, segment, "OggS segment").ok());
        // The link is obtained from the backend instead of being put together here, because the
        // request below has to carry an address that the backend itself gave out.
        cloud::ObjectRequest object;
        object.set_bucket("bucket");
        object.set_full_path(segment.toStdString());
        cloud::DownloadUrlResponse url;
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return m_client->storage().GetDownloadUrl(c, object, &url);
                         })
                    .ok());
        ai_server::PartialTranscriptRequest req;
        req.set_meetingid(meetingId.toStdString());
        req.set_messageid("rec-1");
        req.set_audiodownloadurl(url.url());
        // The segment begins 30000 ms, that is 30 seconds, into the recording.
        req.set_starttimems(30000);
        ai_server::PartialTranscriptResponse res;
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return m_client->ai().PartialTranscript(c, req, &res);
                         })
                    .ok());
        QVERIFY(res.success());
        // No message with the id rec-1 was sent beforehand, yet the answer holds one, so a partial
        // transcript does not need the recording's message to exist first.
        QCOMPARE(text(res.meetingmessage().id()), QStringLiteral("rec-1"));
        // Carol sends the same request with the same working link. She is refused because she is
        // not in the meeting, so holding a link is not enough.
        QVERIFY(m_client
                    ->as(m_carol,
                         [&](grpc::ClientContext* c) {
                             return m_client->ai().PartialTranscript(c, req, &res);
                         })
                    .ok());
        QVERIFY(!res.success());
        // Only an address of the backend names a segment.
        req.set_audiodownloadurl("http://127.0.0.1/segment-0.ogg");
        // Alice asks again with everything but the address unchanged, so the address alone
        // accounts for the refusal.
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return m_client->ai().PartialTranscript(c, req, &res);
                         })
                    .ok());
        QVERIFY(!res.success());
    }

    // Covers three calls that belong to no meeting. For the inquiry and the report, a request
    // lacking one field is sent first and then the same request with that field filled in, so the
    // field is shown to be what the refusal was about.
    void announcementsInquiriesAndReports() {
        // Written with an explicit kBackendDatabase as the last argument, unlike the other
        // documents in this class. The popup is an array of maps, which must come back as one
        // popup entry with its content intact.
        QVERIFY(
            m_backend->control()
                .writeDocument(
                    QStringLiteral("announcements/0123456789abcdef01234567"), cloud::WriteMode::Set,
                    {{"title", "Welcome"},
                     {"popup", core::DocArray{core::DocMap{{"title", "Hi"}, {"content", "Body"}}}}},
                    kBackendDatabase)
                .ok());
        GetAnnouncementsResponse announcements;
        // Asked without credentials, as the program does.
        QVERIFY(m_client
                    ->as(std::nullopt,
                         [&](grpc::ClientContext* c) {
                             return api().GetAnnouncements(c, {}, &announcements);
                         })
                    .ok());
        QVERIFY(announcements.success());
        QCOMPARE(announcements.announcements_size(), 1);
        QCOMPARE(announcements.announcements(0).id(), std::string("0123456789abcdef01234567"));
        QCOMPARE(announcements.announcements(0).popup_size(), 1);
        QCOMPARE(announcements.announcements(0).popup(0).content(), std::string("Body"));

        CreateInquiryRequest inquiry;
        inquiry.set_title("It broke");
        inquiry.set_content("Details");
        inquiry.set_replyemail("bob@example.com");
        CreateInquiryResponse inquired;
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return api().CreateInquiry(c, inquiry, &inquired);
                         })
                    .ok());
        QVERIFY(!inquired.success()); // no type chosen
        // Only the type is added; title, content and reply address are those of the refused
        // attempt.
        inquiry.set_inquirytype(EIT_SERVICE_ERROR);
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return api().CreateInquiry(c, inquiry, &inquired);
                         })
                    .ok());
        QVERIFY(inquired.success());

        CreateReportRequest report;
        report.set_reporttype(EREPORT_ETC);
        report.set_targettype(ETT_PROFILE);
        CreateReportResponse reported;
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return api().CreateReport(c, report, &reported);
                         })
                    .ok());
        QVERIFY(!reported.success()); // no target
        // The report type and target type were already set when the report was refused, so the
        // target's id is the one thing that changes the outcome.
        report.set_targetid("0123456789abcdef01234567");
        QVERIFY(m_client
                    ->as(m_bob,
                         [&](grpc::ClientContext* c) {
                             return api().CreateReport(c, report, &reported);
                         })
                    .ok());
        QVERIFY(reported.success());
    }
};

// Runs the tests with a core application, without a GUI, so no display is needed. The moc file has
// to be included below because the class with Q_OBJECT is declared in this source file and not in
// a header.
QTEST_GUILESS_MAIN(BackendMeetingsTest)
#include "test_backend_meetings.moc"
