// The program's own requests still go through a backend that trusts no participant, and each
// user's follows, reports, inquiries and invitations are bounded to 60 a minute.
#include "trust_test_support.h"

#include "app/input_checks.h"
#include "core/clock.h"

using namespace mavunt;
using namespace mavunt::testing;

// Runs requests that the program itself makes, and expects each to be taken; then repeats the
// bounded ones until the backend refuses them. A data row holds a Call, a closure that takes the
// fixture and returns an Answer, so building its table sends nothing: uploads and messages happen
// when the test function runs the row. The meeting and its users are set up once, so messages,
// participants and spent allowances carry over from one row to the next, and each row uses ids and
// file names of its own. The last two tests need no backend: they drive a rate limiter directly,
// with a clock they move by hand.
class BackendTrustRequestsTest : public TrustFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setUp(); }

    // ---- the program's own requests

    void programRequestsGoThrough_data() {
        QTest::addColumn<Call>("call");
        // Turns a message builder into a Call that sends the result as Bob. The builder is
        // captured by value because the row outlives this function, and it runs before the send,
        // so files it uploads are already stored when the message naming them arrives.
        const auto sent = [](std::function<PMeetingMessage(TrustFixture&)> make) {
            return Call([make](TrustFixture& t) { return t.send(t.m_bob, make(t)); });
        };
        QTest::newRow("shared note") << sent([](TrustFixture& t) {
            return t.note(QStringLiteral("ok-note"), QStringLiteral("Agreed."));
        });
        QTest::newRow("private note") << sent([](TrustFixture& t) {
            return t.note(QStringLiteral("ok-private"), QStringLiteral("Remember the budget."),
                          PMeetingMessage::EVT_PRIVATE);
        });
        // The letter takes one byte in UTF-8, so this is 20,000 characters and 20,000 bytes alike.
        QTest::newRow("note of 20,000 characters") << sent([](TrustFixture& t) {
            return t.note(QStringLiteral("ok-long"), QString(20000, QLatin1Char('a')));
        });
        // Goes through ask rather than send, so it cannot use the wrapper above. The context, the
        // separator and the question travel as one text: here the question proper is only "When?".
        QTest::newRow("question with its context") << Call([](TrustFixture& t) {
            return t.ask(t.m_bob, t.note(QStringLiteral("ok-question"),
                                         QStringLiteral("Speaker 1: we ship on Friday\n\n"
                                                        "___AI_CONTEXT_SEPARATOR___\n\nWhen?"),
                                         PMeetingMessage::EVT_PRIVATE));
        });
        QTest::newRow("recording") << Call([](TrustFixture& t) {
            Answer got =
                t.send(t.m_bob, t.fileMessage(t.m_bob, MT_AUDIO, QStringLiteral("ok-audio"),
                                              t.meetingFile(QStringLiteral("ok-audio.m4a"))));
            // It goes on to the transcription.
            got.success = got.success && t.transcriptSettled(QStringLiteral("ok-audio"));
            return got;
        });
        QTest::newRow("recording without its URL") << Call([](TrustFixture& t) {
            PMeetingMessage m = t.fileMessage(t.m_bob, MT_AUDIO, QStringLiteral("ok-audio-2"),
                                              t.meetingFile(QStringLiteral("ok-audio-2.m4a")));
            // The address is kept before it is cleared, so that the one in the stored message can
            // be compared with it.
            const std::string own = m.downloadurl();
            m.clear_downloadurl();
            PMeetingMessage stored;
            Answer got = t.send(t.m_bob, m, &stored);
            // The backend makes the address from the storage path.
            got.success = got.success && stored.downloadurl() == own &&
                          t.transcriptSettled(QStringLiteral("ok-audio-2"));
            return got;
        });
        QTest::newRow("image with its thumbnail") << sent([](TrustFixture& t) {
            PMeetingMessage m = t.fileMessage(t.m_bob, MT_IMAGE, QStringLiteral("ok-image"),
                                              t.meetingFile(QStringLiteral("image_2.jpg")));
            // The thumbnail is a second file, uploaded before its address is asked for; the
            // message refers to it by that address, not by its path.
            const QString thumb = t.meetingFile(QStringLiteral("thumb_2.jpg"));
            t.upload(t.m_bob, thumb);
            m.set_thumbnailurl(t.downloadUrl(t.m_bob, thumb).toStdString());
            m.set_mimetype("image/jpeg");
            return m;
        });
        QTest::newRow("video") << sent([](TrustFixture& t) {
            return t.fileMessage(t.m_bob, MT_VIDEO, QStringLiteral("ok-video"),
                                 t.meetingFile(QStringLiteral("video_3.mp4")));
        });
        // No user sends this one: it enters by the backend's control interface as a serialized
        // message holding just a meeting id and a profile name.
        QTest::newRow("guest profile the server found") << Call([](TrustFixture& t) {
            PMeetingMessage m;
            m.set_meetingid(t.m_meeting.toStdString());
            m.mutable_guestprofile()->set_name("Dan Doe");
            const auto id = t.m_backend->control().addGuestProfileMessage(
                QByteArray::fromStdString(m.SerializeAsString()));
            // There is no gRPC status here, so the code is fixed at OK and the verdict lies in the
            // second value: an id was returned and Alice can read the message under it. The id is
            // dereferenced only after ok().
            return Answer{grpc::StatusCode::OK, id.ok() && t.message(t.m_alice, *id).has_value()};
        });
        // One id of each form: four with a prefix and one bare. The values carry the characters
        // such ids really have: a plus sign and dots in the mail address, spaces in the phone
        // number, a space in the name.
        QTest::newRow("host adds every kind of id") << Call([](TrustFixture& t) {
            return t.addParticipants(t.m_alice, t.m_meeting,
                                     {QStringLiteral("em:dan.doe+work@example.co.uk"),
                                      QStringLiteral("li:dan-doe-1a2b"),
                                      QStringLiteral("pn:+49 170 1234567"),
                                      QStringLiteral("nm:Dan Doe"), QStringLiteral("trust-dan")});
        });
        // Takes out a name that the row before put in, so the order of these two rows matters.
        QTest::newRow("host removes a participant") << Call([](TrustFixture& t) {
            return t.removeParticipants(t.m_alice, {QStringLiteral("nm:Dan Doe")});
        });
        QTest::newRow("participant removes itself") << Call([](TrustFixture& t) {
            // A user of its own, added by the host first, so that leaving does not cost the other
            // rows Alice or Bob. The list is read again afterwards, because the answer alone does
            // not show that the entry is gone.
            const Caller erin = t.m_client->caller(QStringLiteral("trust-erin"));
            t.addParticipants(t.m_alice, t.m_meeting, {erin.uid});
            Answer got = t.removeParticipants(erin, {erin.uid});
            got.success = got.success && !t.participants().contains(erin.uid);
            return got;
        });
        QTest::newRow("participant leaves") << Call([](TrustFixture& t) {
            const Caller frank = t.m_client->caller(QStringLiteral("trust-frank"));
            t.addParticipants(t.m_alice, t.m_meeting, {frank.uid});
            LeaveMeetingRequest req;
            req.set_meetingid(t.m_meeting.toStdString());
            LeaveMeetingResponse res;
            const auto status = t.m_client->as(
                frank, [&](grpc::ClientContext* c) { return t.api().LeaveMeeting(c, req, &res); });
            // Three things must hold: the call's status, the response's own verdict, and the
            // user's absence from the list.
            return answer(status, res.success() && !t.participants().contains(frank.uid));
        });
        QTest::newRow("speaker names of 100 characters") << Call([](TrustFixture& t) {
            return t.speakerNames(t.m_bob, t.m_recording, QString(100, QLatin1Char('n')));
        });
        QTest::newRow("transcript link refreshed by the host") << Call([](TrustFixture& t) {
            return t.transcriptLink(t.m_alice, t.downloadUrl(t.m_alice, t.m_transcriptPath));
        });
        // Bob renames, not the host, by a direct document write. It is a merge that carries the
        // title alone.
        QTest::newRow("rename of 200 characters") << Call([](TrustFixture& t) {
            cloud::WriteRequest req;
            req.add_path("meeting");
            req.add_path(t.m_meeting.toStdString());
            req.set_kind(cloud::WriteKind::WRITE_MERGE);
            *req.mutable_fields() =
                cloud::toProtoMap({{QStringLiteral("title"), QString(200, QLatin1Char('t'))}});
            cloud::WriteResponse res;
            // Nothing in the response is consulted: success is passed as true, and the status code
            // decides the row.
            return answer(t.m_client->as(t.m_bob,
                                         [&](grpc::ClientContext* c) {
                                             return t.m_client->documents().Write(c, req, &res);
                                         }),
                          true);
        });
        QTest::newRow("report with images") << Call([](TrustFixture& t) {
            QStringList urls;
            // Ten files, 0.jpg to 9.jpg, in the reporter's own user folder. Each is uploaded
            // before its address is taken.
            for (int i = 0; i < 10; ++i) {
                const QString path =
                    QStringLiteral("prod/user/%1/report-image/%2.jpg").arg(t.m_bob.uid).arg(i);
                t.upload(t.m_bob, path);
                urls.append(t.downloadUrl(t.m_bob, path));
            }
            return t.report(t.m_bob, QString(10000, QLatin1Char('d')), urls);
        });
        QTest::newRow("inquiry with an image") << Call([](TrustFixture& t) {
            const QString path =
                QStringLiteral("prod/user/%1/inquiry-image/1.jpg").arg(t.m_bob.uid);
            t.upload(t.m_bob, path);
            return t.inquiry(t.m_bob, QString(10000, QLatin1Char('c')), t.m_bob.email,
                             {t.downloadUrl(t.m_bob, path)});
        });
        // No message has been sent under "bob-live" yet; the segment's file name begins with that
        // id, as a recording under way names its segments.
        QTest::newRow("partial transcript of a recording under way") << Call([](TrustFixture& t) {
            const QString segment = t.meetingFile(QStringLiteral("bob-live_temp_seg1.ogg"));
            t.upload(t.m_bob, segment);
            return t.partialTranscript(t.m_bob, QStringLiteral("bob-live"),
                                       t.downloadUrl(t.m_bob, segment));
        });
        QTest::newRow("partial transcript of a sent recording") << Call([](TrustFixture& t) {
            Answer sent =
                t.send(t.m_bob, t.fileMessage(t.m_bob, MT_AUDIO, QStringLiteral("bob-sent"),
                                              t.meetingFile(QStringLiteral("bob-sent.m4a"))));
            // Waiting here puts the partial transcript after the recording's own transcription has
            // settled, which is the case this row is for.
            if (!sent.success || !t.transcriptSettled(QStringLiteral("bob-sent")))
                return Answer{};
            const QString segment = t.meetingFile(QStringLiteral("bob-sent_temp_seg2.ogg"));
            t.upload(t.m_bob, segment);
            return t.partialTranscript(t.m_bob, QStringLiteral("bob-sent"),
                                       t.downloadUrl(t.m_bob, segment));
        });
        QTest::newRow("upload replacing the user's own file") << Call([](TrustFixture& t) {
            const QString path = t.meetingFile(QStringLiteral("bob-again.m4a"));
            t.upload(t.m_bob, path);
            // Same user, same path, different bytes: the second upload has to replace the first.
            return answer(t.m_client->upload(t.m_bob, path, "the whole recording"), true);
        });
        QTest::newRow("follow with a greeting") << Call(
            [](TrustFixture& t) { return t.follow(t.m_bob, QString(100, QLatin1Char('g'))); });
    }

    // What the program itself sends is still taken as it was.
    void programRequestsGoThrough() {
        QFETCH(Call, call);
        const Answer got = call(*this);
        // Both checks are needed. Some calls, such as a partial transcript or a question to the
        // AI, can refuse with status OK and say so only in the response.
        QCOMPARE(got.code, grpc::StatusCode::OK);
        QVERIFY(got.success);
    }

    // ---- rates

    void ratesAreBounded_data() {
        QTest::addColumn<Call>("call");
        QTest::newRow("follow and unfollow") << Call([](TrustFixture& t) {
            const Caller who = t.m_client->caller(QStringLiteral("rate-follower"));
            UnfollowUserRequest req;
            req.set_userid(t.m_alice.uid.toStdString());
            UnfollowUserResponse res;
            // Unfollowing comes first, so each follow is made anew; on the first round there is
            // nothing to undo, and that must still answer OK. If the unfollow is refused, the row
            // returns at once and the follow is not tried, so the stored state can still be
            // compared.
            const auto status = t.m_client->as(
                who, [&](grpc::ClientContext* c) { return t.api().UnfollowUser(c, req, &res); });
            // Every other call follows again.
            return status.ok() ? t.follow(who, QStringLiteral("hi")) : answer(status);
        });
        // The reporter is a separate user, but the same one on every call, so the calls add up
        // against one allowance and Bob's is left alone.
        QTest::newRow("report") << Call([](TrustFixture& t) {
            return t.report(t.m_client->caller(QStringLiteral("rate-reporter")),
                            QStringLiteral("spam"), {});
        });
        QTest::newRow("inquiry") << Call([](TrustFixture& t) {
            return t.inquiry(t.m_client->caller(QStringLiteral("rate-asker")),
                             QStringLiteral("Help"), QStringLiteral("asker@example.com"));
        });
        QTest::newRow("invitation") << Call([](TrustFixture& t) {
            // The counter gives every call a new address, so none repeats an invitation already
            // made.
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
        // Declared outside the loop so that the last answer can be judged after it. The loop
        // allows one call more than the limit: with 60 a minute, the 61st must be refused at the
        // latest.
        Answer got;
        // Earlier cases may have spent part of the minute's allowance already.
        for (int i = 0; i <= backend::limits::kRequestsPerMinute; ++i) {
            // Taken anew before each call, since admitted calls change what is stored; only the
            // refused one must leave it as it was.
            const QString stored = storedState();
            got = call(*this);
            if (got.code == grpc::StatusCode::RESOURCE_EXHAUSTED) {
                QCOMPARE(storedState(), stored);
                break;
            }
            QVERIFY(got.success);
            ++admitted;
        }
        // If the loop ran out without a refusal, the last answer is still a success and this
        // fails.
        QCOMPARE(got.code, grpc::StatusCode::RESOURCE_EXHAUSTED);
        // At least one call must have passed, or a backend that refused everything would satisfy
        // the test.
        QVERIFY(admitted > 0 && admitted <= backend::limits::kRequestsPerMinute);
    }

    // The window slides: a minute after the calls, the user may call again, as the limiter says
    // to the microsecond; users who have not called for a minute are forgotten.
    void rateWindowSlides() {
        // Time is in microseconds. The clock reads this variable by reference, so adding to it
        // moves the limiter's time; the limiter allows 3 calls in 60 seconds.
        qint64 now = 1'000'000'000;
        const core::FunctionClock clock([&now] { return now; });
        backend::app::RateLimiter limiter(clock, 3, 60'000'000);
        QVERIFY(limiter.admit(QStringLiteral("a")));
        now += 20'000'000;
        QVERIFY(limiter.admit(QStringLiteral("a")));
        QVERIFY(limiter.admit(QStringLiteral("a")));
        QVERIFY(!limiter.admit(QStringLiteral("a")));
        QVERIFY(limiter.admit(QStringLiteral("b")));
        // The oldest of the three calls was made at 0 s and leaves at 60 s; it is now 20 s, so 40
        // s remain. The other user has spent one call of three and need not wait.
        QCOMPARE(limiter.retryAfterMicros(QStringLiteral("a")), qint64(40'000'000));
        QCOMPARE(limiter.retryAfterMicros(QStringLiteral("b")), qint64(0));
        // The first call leaves the window; the refused one never counted.
        now += 40'000'001;
        QVERIFY(limiter.admit(QStringLiteral("a")));
        QVERIFY(!limiter.admit(QStringLiteral("a")));
        // It is now 60.000001 s, and the oldest call left is from 20 s, which leaves at 80 s:
        // 19,999,999 microseconds to go.
        QCOMPARE(limiter.retryAfterMicros(QStringLiteral("a")), qint64(19'999'999));
        // One microsecond short of 80 s the call still counts; at exactly 80 s, when it is 60 s
        // old, it no longer does.
        now += 19'999'998;
        QVERIFY(!limiter.wouldAdmit(QStringLiteral("a")));
        now += 1;
        QVERIFY(limiter.wouldAdmit(QStringLiteral("a")));
        now += 120'000'000;
        QVERIFY(limiter.admit(QStringLiteral("c")));
        // At 200 s the last calls of "a" (60 s) and "b" (20 s) are both older than the window, so
        // only "c" is left.
        QCOMPARE(limiter.trackedUsers(), 1);
    }

    // A flood of new keys (addresses, accounts) within one window keeps the table bounded and
    // locks nobody out: the key heard of longest ago makes room, and a newcomer is let in.
    void aFloodOfKeysFillsNoTable() {
        qint64 now = 1'000'000'000;
        const core::FunctionClock clock([&now] { return now; });
        // Two calls a minute for each key, and room for 100 keys.
        backend::RateLimiter limiter(clock, 2, 60'000'000, 100);
        for (int i = 0; i < 1000; ++i) {
            // A thousand steps of a millisecond make one second, far inside the window, so no key
            // expires by age and only the cap can hold the table down.
            now += 1000;
            QVERIFY(limiter.admit(QStringLiteral("flood-%1").arg(i)));
        }
        QVERIFY(limiter.trackedUsers() <= 100);
        QVERIFY(limiter.admit(QStringLiteral("newcomer")));
        QVERIFY(limiter.admit(QStringLiteral("newcomer")));
        // The newcomer's two calls were counted although the table was full: its third is refused
        // like anyone else's.
        QVERIFY(!limiter.wouldAdmit(QStringLiteral("newcomer")));
        QVERIFY(!limiter.admit(QStringLiteral("newcomer")));
    }
};

QTEST_GUILESS_MAIN(BackendTrustRequestsTest)
#include "test_backend_trust_requests.moc"
