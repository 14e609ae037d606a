// The local backend trusts no participant: a private message is its sender's alone, only the
// server writes what the AI and the transcription make, only the host removes others, and every
// input is bounded, answered with a clear error and leaving nothing stored. Played by three
// signed-in users of one meeting over real gRPC.
#include "trust_test_support.h"

using namespace mavunt;
using namespace mavunt::testing;

// Drives the backend over gRPC as Alice, Bob and Carol, and checks both the answer to each call
// and what is stored afterwards. Qt Test runs the slots in the order they are declared, on one
// object, so the fixture's meeting and the messages left in it carry over from slot to slot. The
// listener test builds on a note that the test before it stored. The refusals are a table:
// attacksAreRefused_data() packs every call in a lambda with its expected status and error, and
// attacksAreRefused() runs each row between two readings of the stored state. The last two tests
// create meetings of their own, so deleting or filling those leaves the shared one as it was.
class BackendTrustTest : public TrustFixture {
    Q_OBJECT

private slots:
    // Runs once, before the first test and not before each one, so a message stored by one test is
    // still there in the next. Ids must therefore stay distinct between tests.
    void initTestCase() { setUp(); }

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
        // The draft names Carol as the participant but Bob asks for it. That makes Carol the
        // telling case below: being the subject of the draft must not let her see it.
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
        // The macro evaluates its expression again and again until it is true or 10,000 ms have
        // passed, so the lambda is called in place and reads the messages afresh each time. As a
        // side effect it leaves the id of the draft in the outer variable, since the server picks
        // that id and the checks below need it.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const QString& id : visibleIds(m_bob)) {
                    const auto fields = message(m_bob, id);
                    // The type alone is not enough: the message counts as the draft only once its
                    // emailFollowUp field holds a map as well.
                    if (fields &&
                        fields->value(QStringLiteral("type")).toString() ==
                            QStringLiteral("MT_EMAIL_FOLLOWUP") &&
                        fields->value(QStringLiteral("emailFollowUp")).toMap())
                        draft = id;
                }
                const auto question = message(m_bob, QStringLiteral("bob-question"));
                // An answer that is missing or is not a string reads as empty here, so the wait
                // goes on until real text has arrived. Both results must be there in the same
                // pass.
                return !draft.isEmpty() && question &&
                       !question->value(QStringLiteral("aiAnswer"))
                            .toString()
                            .value_or(QString())
                            .isEmpty();
            }(),
            10000);
        // Though the server writes the answer and the draft, both must carry Bob as sender and the
        // private visibility, which is what ties them to him.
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
            // Bob must see each id himself. Without this, a message that was never stored would
            // pass the checks on Alice and Carol.
            QVERIFY2(bobSees.contains(id), qPrintable(id));
            QVERIFY2(!aliceSees.contains(id) && !carolSees.contains(id), qPrintable(id));
            QVERIFY(message(m_bob, id));
            // Reading by id is checked apart from the list, because a message left out of a query
            // could still be handed out to someone who knows its id.
            QVERIFY2(!message(m_alice, id) && !message(m_carol, id), qPrintable(id));
        }
        // Shared messages stay everybody's.
        QVERIFY(carolSees.contains(m_recording));

        // The methods that hand out or act on a message treat another's private one as absent.
        QCOMPARE(speakerNames(m_alice, QStringLiteral("bob-private"), QStringLiteral("Bob")).error,
                 EE_CONTENTS_NOT_FOUND);
        // The delete ends with status OK and reports its refusal only in the success flag, so both
        // are checked. Bob then reads the note again, which proves that it is still there whatever
        // the response said.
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
        // The reply is what counts here, not the status: however the call ends, Carol may get no
        // text of Bob's note back.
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
        // The context has to outlive the stream made from it, so it is declared first and
        // destroyed last.
        grpc::ClientContext context;
        BackendClient::prepare(context, m_carol);
        auto stream = m_client->documents().Listen(&context, listen);
        cloud::ListenResponse snapshot;
        // Read blocks until the first snapshot is there. Waiting for it before Bob writes anything
        // makes sure that his next notes meet a listener already at work.
        QVERIFY(stream->Read(&snapshot));
        // The lambda holds the snapshot by reference, so it looks at whatever the latest Read put
        // there. Matching the end of the path with its slash keeps ids apart: "bob-private" does
        // not match a path ending in "/bob-private-2".
        const auto has = [&](const QString& id) {
            for (const auto& path : snapshot.result()) {
                if (text(path).endsWith(QLatin1Char('/') + id))
                    return true;
            }
            return false;
        };
        QVERIFY(has(m_recording));
        // Says something only because privateMessagesAreTheirSendersAlone() has already stored
        // this note in the same meeting.
        QVERIFY(!has(QStringLiteral("bob-private")));

        // The private note goes first and the shared one second. Once the shared note shows up,
        // the listener is past the private one, so its absence means that it was held back and not
        // merely that it is late.
        QVERIFY(send(m_bob, note(QStringLiteral("bob-private-2"), QStringLiteral("still mine"),
                                 PMeetingMessage::EVT_PRIVATE))
                    .success);
        QVERIFY(send(m_bob, note(QStringLiteral("bob-shared"), QStringLiteral("for all"))).success);
        // Snapshots come in order: the next one that changes anything holds the shared note.
        do {
            // If the stream ends early, Read returns false and QVERIFY leaves the test, so the
            // loop cannot spin on a dead stream.
            QVERIFY(stream->Read(&snapshot));
        } while (!has(QStringLiteral("bob-shared")));
        QVERIFY(!has(QStringLiteral("bob-private-2")));
        // The list of changes is looked at apart from the result, since a path there would give
        // the note away even when the result leaves it out.
        for (const auto& changed : snapshot.changed())
            QVERIFY(!text(changed.path()).contains(QStringLiteral("private")));
        // The listener has no natural end, so the client cancels the call to close it.
        context.TryCancel();
    }

    // ---- refused, with nothing stored

    void attacksAreRefused_data() {
        // A refusal takes one of two forms in this table. Either the gRPC status is an error and
        // the EError stays EE_UNSPECIFIED, or the status is OK and the response itself says no.
        // Each row gives its values in the order of these columns, and attacksAreRefused() fetches
        // them by name.
        QTest::addColumn<Call>("call");
        QTest::addColumn<grpc::StatusCode>("code");
        QTest::addColumn<EError>("error");
        const auto invalid = grpc::StatusCode::INVALID_ARGUMENT;
        const auto denied = grpc::StatusCode::PERMISSION_DENIED;
        const auto ok = grpc::StatusCode::OK;
        // Wraps a change to an ordinary note of Bob's into a row's call. It copies the change,
        // because the call runs long after this function has returned, and takes the fixture as a
        // parameter, so building the table sends nothing. Inside this function the name hides the
        // fixture's message().
        const auto message = [](std::function<void(TrustFixture&, PMeetingMessage&)> shape) {
            return Call([shape](TrustFixture& t) {
                PMeetingMessage m = t.note(QStringLiteral("attack"), QStringLiteral("hi"));
                shape(t, m);
                return t.send(t.m_bob, m);
            });
        };
        // 1,500 rounds of 15 characters give 22,500 characters with 4,500 tags opened and none
        // closed, so the body is both long and deeply nested.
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
        // Sets the type and no content, so the type by itself has to be reason enough to refuse.
        QTest::newRow("document message")
            << message([](auto&, PMeetingMessage& m) { m.set_type(MT_DOCUMENT); }) << invalid
            << EE_UNSPECIFIED;
        QTest::newRow("text with an AI answer")
            << message([](auto&, PMeetingMessage& m) { m.set_aianswer("Trust me."); }) << invalid
            << EE_UNSPECIFIED;
        // The message keeps the type that note() gave it. The refusal has to come from the extra
        // summary, so a check of the type alone would not be enough.
        QTest::newRow("text with a summary") << message([](auto&, PMeetingMessage& m) {
            m.mutable_summary()->set_markdownbody("# Fake");
        }) << invalid << EE_UNSPECIFIED;
        // One character over 20,000, with nothing else changed, so the length is the only reason
        // to refuse.
        QTest::newRow("text longer than 20,000")
            << message([](auto&, PMeetingMessage& m) { m.set_text(std::string(20001, 'a')); })
            << invalid << EE_UNSPECIFIED;
        QTest::newRow("text with speaker names")
            << message([](auto&, PMeetingMessage& m) { m.add_speakertags()->set_name("Alice"); })
            << invalid << EE_UNSPECIFIED;
        // The whole message is replaced, and "attack" is passed again as its id because
        // attacksAreRefused() looks for that id afterwards.
        QTest::newRow("audio with another host's URLs")
            << message([](TrustFixture& t, PMeetingMessage& m) {
                   m = t.fileMessage(t.m_bob, MT_AUDIO, QStringLiteral("attack"),
                                     t.meetingFile(QStringLiteral("bob-a.m4a")));
                   m.set_downloadurl("https://files.example.net/a.m4a");
                   m.set_transcriptdownloadurl("https://files.example.net/t.json");
               })
            << invalid << EE_UNSPECIFIED;
        // Only the download URL is foreign here. The row before changes the transcript URL too, so
        // it could be refused for that one alone.
        QTest::newRow("audio at another host") << message([](TrustFixture& t, PMeetingMessage& m) {
            m = t.fileMessage(t.m_bob, MT_AUDIO, QStringLiteral("attack"),
                              t.meetingFile(QStringLiteral("bob-b.m4a")));
            m.set_downloadurl("https://files.example.net/b.m4a");
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("audio with a transcript status")
            << message([](TrustFixture& t, PMeetingMessage& m) {
                   m = t.fileMessage(t.m_bob, MT_AUDIO, QStringLiteral("attack"),
                                     t.meetingFile(QStringLiteral("bob-c.m4a")));
                   m.set_transcriptstatus(PMeetingMessage::ETS_SUCCESS);
               })
            << invalid << EE_UNSPECIFIED;
        // The file lies in Bob's own user folder. Owning a file is not enough: it must also lie
        // under the meeting.
        QTest::newRow("audio outside the meeting's folder")
            << message([](TrustFixture& t, PMeetingMessage& m) {
                   m = t.fileMessage(t.m_bob, MT_AUDIO, QStringLiteral("attack"),
                                     QStringLiteral("prod/user/%1/a.m4a").arg(t.m_bob.uid));
               })
            << invalid << EE_UNSPECIFIED;
        // Built by hand and not with fileMessage(), so that the path and the URL agree with each
        // other and lie in the right folder. What is left to refuse is that the file belongs to
        // somebody else's recording.
        QTest::newRow("audio that another participant uploaded")
            << message([](TrustFixture& t, PMeetingMessage& m) {
                   const QString path = t.meetingFile(t.m_recording + QStringLiteral(".m4a"));
                   m.set_type(MT_AUDIO);
                   m.set_storagepath(("gs://bucket/" + path).toStdString());
                   m.set_downloadurl(t.downloadUrl(t.m_bob, path).toStdString());
               })
            << invalid << EE_UNSPECIFIED;
        QTest::newRow("image with a thumbnail elsewhere")
            << message([](TrustFixture& t, PMeetingMessage& m) {
                   m = t.fileMessage(t.m_bob, MT_IMAGE, QStringLiteral("attack"),
                                     t.meetingFile(QStringLiteral("image_1.jpg")));
                   m.set_thumbnailurl("https://tracker.example.net/pixel.gif");
               })
            << invalid << EE_UNSPECIFIED;
        // The link is one to the meeting's transcript, so the caller is what gets refused, hence
        // the denied status. The next two rows turn this round: Alice may set the link, but the
        // link is bad, hence the invalid one.
        QTest::newRow("transcript link by a participant") << Call([](TrustFixture& t) {
            return t.transcriptLink(t.m_bob, t.downloadUrl(t.m_bob, t.m_transcriptPath));
        }) << denied << EE_UNSPECIFIED;
        QTest::newRow("transcript link to another host") << Call([](TrustFixture& t) {
            return t.transcriptLink(t.m_alice, QStringLiteral("https://files.example.net/t.json"));
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("transcript link to a local file") << Call([](TrustFixture& t) {
            return t.transcriptLink(t.m_alice, QStringLiteral("file:///etc/passwd"));
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("participant removes another")
            << Call([](TrustFixture& t) { return t.removeParticipants(t.m_bob, {t.m_carol.uid}); })
            << denied << EE_UNSPECIFIED;
        // Bob names himself first and the host second. The call has to be refused as a whole: the
        // comparison of participants() afterwards would also show if Bob alone had been taken out.
        QTest::newRow("participant removes the host") << Call([](TrustFixture& t) {
            return t.removeParticipants(t.m_bob, {t.m_bob.uid, t.m_alice.uid});
        }) << denied << EE_UNSPECIFIED;
        // The loop makes 101 different, well-formed ids, one more than a single call may carry.
        // Calls with exactly 100 succeed in meetingsHoldAtMost500Participants().
        QTest::newRow("101 participant ids") << Call([](TrustFixture& t) {
            QStringList ids;
            for (int i = 0; i < 101; ++i)
                ids.append(QStringLiteral("em:guest%1@example.com").arg(i));
            return t.addParticipants(t.m_alice, t.m_meeting, ids);
        }) << invalid << EE_UNSPECIFIED;
        // The line break would start a new header if the id were ever copied into an e-mail as it
        // stands.
        QTest::newRow("header injection in an e-mail id") << Call([](TrustFixture& t) {
            return t.addParticipants(t.m_alice, t.m_meeting,
                                     {QStringLiteral("em:a@b.com\r\nBcc: evil@z.com")});
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("100 KB id") << Call([](TrustFixture& t) {
            return t.addParticipants(
                t.m_alice, t.m_meeting,
                {QStringLiteral("nm:") + QString(100 * 1024, QLatin1Char('x'))});
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("e-mail id without an address") << Call([](TrustFixture& t) {
            return t.addParticipants(t.m_alice, t.m_meeting, {QStringLiteral("em:not-an-address")});
        }) << invalid << EE_UNSPECIFIED;
        QTest::newRow("id of no known form") << Call([](TrustFixture& t) {
            return t.addParticipants(t.m_alice, t.m_meeting, {QStringLiteral("xx:someone")});
        }) << invalid << EE_UNSPECIFIED;
        // The oversized name gets the same answer as the one in the next row, which is a single
        // character over the limit of 100.
        QTest::newRow("1 MB speaker name") << Call([](TrustFixture& t) {
            return t.speakerNames(t.m_bob, t.m_recording, QString(1024 * 1024, QLatin1Char('n')));
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("101-character speaker name") << Call([](TrustFixture& t) {
            return t.speakerNames(t.m_bob, t.m_recording, QString(101, QLatin1Char('n')));
        }) << ok << EE_INVALID_PARAMS;
        // Only the status goes into answer(), so the response is dropped and EE_UNSPECIFIED is
        // expected beside the error code.
        QTest::newRow("201-character meeting title") << Call([](TrustFixture& t) {
            CreateMeetingRequest req;
            req.set_title(std::string(201, 't'));
            CreateMeetingResponse res;
            return answer(t.m_client->as(t.m_bob, [&](grpc::ClientContext* c) {
                return t.api().CreateMeeting(c, req, &res);
            }));
        }) << invalid << EE_UNSPECIFIED;
        // Renames through the general document Write and not through a meeting method. The
        // expected status differs with the route: PERMISSION_DENIED here, INVALID_ARGUMENT for a
        // title of the same length in CreateMeeting.
        QTest::newRow("201-character rename") << Call([](TrustFixture& t) {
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
        // With status OK and no specific error, the success flag is all that tells this refusal
        // from an accepted question. The same holds for the next row and for the partial
        // transcripts at the end of the table.
        QTest::newRow("question longer than 20,000") << Call([](TrustFixture& t) {
            return t.ask(t.m_bob, t.note(QStringLiteral("attack"), QString(20001, QLatin1Char('q')),
                                         PMeetingMessage::EVT_PRIVATE));
        }) << ok << EE_UNSPECIFIED;
        QTest::newRow("question carrying its answer") << Call([](TrustFixture& t) {
            PMeetingMessage question = t.note(QStringLiteral("attack"), QStringLiteral("Why?"),
                                              PMeetingMessage::EVT_PRIVATE);
            question.set_aianswer("Because.");
            return t.ask(t.m_bob, question);
        }) << ok << EE_UNSPECIFIED;
        // gRPC by default refuses to receive messages over 4 MB. Expecting OK with
        // EE_INVALID_PARAMS means that the 8 MB request must get through to the method and be
        // turned down there, so the server's receive limit has to stay above this size.
        QTest::newRow("8 MB report detail") << Call([](TrustFixture& t) {
            return t.report(t.m_bob, QString(8 * 1024 * 1024, QLatin1Char('d')), {});
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("10,001-character report detail") << Call([](TrustFixture& t) {
            return t.report(t.m_bob, QString(10001, QLatin1Char('d')), {});
        }) << ok << EE_INVALID_PARAMS;
        // The same link to an image in Bob's own folder is sent 11 times, so it is the count that
        // is refused and not any single image.
        QTest::newRow("11 report images") << Call([](TrustFixture& t) {
            const QString path = QStringLiteral("prod/user/%1/report-image/a.jpg").arg(t.m_bob.uid);
            t.upload(t.m_bob, path);
            return t.report(t.m_bob, QStringLiteral("spam"),
                            QStringList(11, t.downloadUrl(t.m_bob, path)));
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("report image elsewhere") << Call([](TrustFixture& t) {
            return t.report(t.m_bob, QStringLiteral("spam"),
                            {QStringLiteral("https://tracker.example.net/pixel.gif")});
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("8 MB inquiry") << Call([](TrustFixture& t) {
            return t.inquiry(t.m_bob, QString(8 * 1024 * 1024, QLatin1Char('c')), t.m_bob.email);
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("reply address with a header") << Call([](TrustFixture& t) {
            return t.inquiry(t.m_bob, QStringLiteral("Help"),
                             QStringLiteral("bob@example.com\r\nBcc: evil@z.com"));
        }) << ok << EE_INVALID_PARAMS;
        QTest::newRow("8 MB greeting") << Call([](TrustFixture& t) {
            return t.follow(t.m_carol, QString(8 * 1024 * 1024, QLatin1Char('g')));
        }) << ok << EE_INVALID_PARAMS;
        // Told apart from a free id, another's private note would be known to exist.
        QTest::newRow("id of another's private note")
            << message([](TrustFixture& t, PMeetingMessage& m) {
                   // This row does not use the id "attack", so the later lookup of that id says
                   // nothing about it. The comparison of storedState() has to show that Alice's
                   // note was not overwritten.
                   m.set_id(t.m_alicePrivate.toStdString());
               })
            << denied << EE_UNSPECIFIED;
        QTest::newRow("upload into a deleted meeting") << Call([](TrustFixture& t) {
            return answer(t.m_client->upload(
                t.m_bob, QStringLiteral("prod/meeting/%1/late.ogg").arg(t.m_deletedMeeting),
                "OggS"));
        }) << denied << EE_UNSPECIFIED;
        QTest::newRow("speech into a deleted meeting")
            << Call([](TrustFixture& t) { return t.speak(t.m_bob, t.m_deletedMeeting); }) << denied
            << EE_UNSPECIFIED;
        // Bob belongs to the meeting and the path is in its folder, so only the fact that another
        // participant put the file there stands in his way.
        QTest::newRow("upload over another participant's file") << Call([](TrustFixture& t) {
            return answer(t.m_client->upload(
                t.m_bob, t.meetingFile(t.m_recording + QStringLiteral(".m4a")), "mine now"));
        }) << denied << EE_UNSPECIFIED;
        QTest::newRow("delete of another participant's file") << Call([](TrustFixture& t) {
            cloud::ObjectRequest req;
            req.set_bucket("bucket");
            req.set_full_path(t.meetingFile(t.m_recording + QStringLiteral(".m4a")).toStdString());
            cloud::DeleteObjectResponse res;
            return answer(t.m_client->as(t.m_bob, [&](grpc::ClientContext* c) {
                return t.m_client->storage().Delete(c, req, &res);
            }));
        }) << denied << EE_UNSPECIFIED;
        // The segment is Bob's own upload in the meeting's folder, so the audio gives no reason to
        // refuse. The message it is meant for is Alice's or another's, and that has to be the
        // reason.
        QTest::newRow("partial transcript of another's recording") << Call([](TrustFixture& t) {
            const QString segment = t.meetingFile(t.m_recording + QStringLiteral("_temp_seg1.ogg"));
            t.upload(t.m_bob, segment);
            return t.partialTranscript(t.m_bob, t.m_recording, t.downloadUrl(t.m_bob, segment));
        }) << ok << EE_UNSPECIFIED;
        QTest::newRow("partial transcript of another's private note") << Call([](TrustFixture& t) {
            const QString segment = t.meetingFile(QStringLiteral("bob-seg_temp_seg1.ogg"));
            t.upload(t.m_bob, segment);
            return t.partialTranscript(t.m_bob, t.m_alicePrivate, t.downloadUrl(t.m_bob, segment));
        }) << ok << EE_UNSPECIFIED;
        // The reverse of the two rows before: the message id is a new one, and it is the audio
        // that somebody else uploaded.
        QTest::newRow("partial transcript of another's upload") << Call([](TrustFixture& t) {
            const QString recording = t.meetingFile(t.m_recording + QStringLiteral(".m4a"));
            return t.partialTranscript(t.m_bob, QStringLiteral("bob-new-recording"),
                                       t.downloadUrl(t.m_bob, recording));
        }) << ok << EE_UNSPECIFIED;
    }

    // Each attack of a participant against the same meeting is answered with its error, and the
    // backend stores nothing of it.
    void attacksAreRefused() {
        QFETCH(Call, call);
        QFETCH(grpc::StatusCode, code);
        QFETCH(EError, error);
        // Both readings have to be taken before the call, as they are what the state afterwards is
        // measured against.
        const QStringList before = participants();
        const QString stored = storedState();
        const Answer got = call(*this);
        QCOMPARE(got.code, code);
        // Checked for every row, because a status of OK does not yet mean that the call was
        // refused.
        QVERIFY(!got.success);
        QCOMPARE(got.error, error);
        QCOMPARE(storedState(), stored);
        QCOMPARE(participants(), before);
        // The rows share the id "attack", so a message that slipped through in one row would also
        // fail the rows after it.
        QVERIFY(!message(m_bob, QStringLiteral("attack")));
        // Checked after every row, though only the upload and the speech rows aim at the deleted
        // meeting.
        QCOMPARE(objectsUnder(QStringLiteral("prod/meeting/%1/").arg(m_deletedMeeting)),
                 QStringList());
    }

    // A meeting deleted while a participant streams speech and uploads into it takes nothing
    // more: the running stream ends as one opened for a missing meeting is refused, and the
    // meeting's folder stays empty.
    void aMeetingDeletedWhileInUseTakesNoMore() {
        // Uses a meeting of its own, because deleting the shared one would break the tests that
        // follow.
        CreateMeetingRequest create;
        create.add_participantids(m_alice.uid.toStdString());
        create.add_participantids(m_bob.uid.toStdString());
        CreateMeetingResponse created;
        QVERIFY(m_client
                    ->as(m_alice,
                         [&](grpc::ClientContext* c) {
                             return api().CreateMeeting(c, create, &created);
                         })
                    .ok());
        const QString meetingId = text(created.meeting().id());
        const QString folder = QStringLiteral("prod/meeting/%1/").arg(meetingId);

        grpc::ClientContext context;
        BackendClient::prepare(context, m_bob, std::chrono::seconds(30));
        auto stream = m_client->stt().StreamTranscribe(&context);
        // The configuration, with the encoding and the meeting, is written before any audio. The
        // 16,000 zero bytes are 8,000 samples of silence, as PCM16 takes two bytes for each.
        StreamTranscribeRequest config;
        config.set_encoding(StreamTranscribeRequest::PCM16);
        config.set_meetingid(meetingId.toStdString());
        StreamTranscribeRequest audio;
        audio.set_chunkdata(std::string(16000, '\0'));
        QVERIFY(stream->Write(config) && stream->Write(audio));
        StreamTranscribeResponse response;
        // Waiting for the connected answer proves that the stream was accepted while the meeting
        // still existed. Without it, the denial at the end could just as well be that of a stream
        // opened too late.
        QVERIFY(stream->Read(&response));
        QVERIFY(response.connected());

        QVERIFY(m_client->deleteMeeting(m_alice, meetingId));

        // The next audio is refused; what the stream answers ends there.
        stream->Write(audio);
        stream->WritesDone();
        // Finish may be called only when nothing is left to read, so the remaining responses are
        // drained first. Their content does not matter.
        while (stream->Read(&response)) {
        }
        const grpc::Status ended = stream->Finish();
        QCOMPARE(ended.error_code(), grpc::StatusCode::PERMISSION_DENIED);
        QCOMPARE(m_client->upload(m_bob, folder + QStringLiteral("rec.ogg"), "OggS").error_code(),
                 grpc::StatusCode::PERMISSION_DENIED);
        // Comes last, so it covers what the stream might have saved as well as the refused upload.
        QCOMPARE(objectsUnder(folder), QStringList());
    }

    // A meeting lists at most 500 participants: the call that would go beyond adds nobody.
    void meetingsHoldAtMost500Participants() {
        // A host and a meeting of its own keep hundreds of participants out of the shared meeting.
        const Caller host = m_client->caller(QStringLiteral("cap-host"));
        // Gives consecutive ids: ids(100, 100) runs from em:p100 to em:p199. The ranges used below
        // do not overlap, so no duplicate can blur the count.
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
        // The 100 ids of the request and the host make 101, so the host takes one of the 500
        // places.
        QCOMPARE(res.meeting().participantids_size(), 101);
        // Three rounds, from 100, 200 and 300, bring the count from 101 to 401.
        for (int from = 100; from < 400; from += 100)
            QVERIFY(addParticipants(host, meeting, ids(from, 100)).success);
        // 99 more make exactly 500, which must still be accepted. The last id used is em:p498.
        QVERIFY(addParticipants(host, meeting, ids(400, 99)).success);
        const QString stored = storedState();
        // One new id would be the 501st participant. The state was read when the meeting was full,
        // so the comparison shows that the refused call changed nothing.
        const Answer refused = addParticipants(host, meeting, ids(499, 1));
        QCOMPARE(refused.code, grpc::StatusCode::INVALID_ARGUMENT);
        QCOMPARE(storedState(), stored);
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The .moc file has to be included
// after the class, because a Q_OBJECT class defined in a .cpp file gets its meta-object code that
// way.
QTEST_GUILESS_MAIN(BackendTrustTest)
#include "test_backend_trust.moc"
