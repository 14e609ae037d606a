// The meeting call wrapper and its AI and transcript calls, end to end against the local backend
// (answers scripted through its control service): what each sends, what it stores through the
// write queue and what it gives back, also when the server or the local store fails.
#include "api_test_support.h"

#include "api/grpc_client.h"
#include "api/meeting_grpc_interface.h"
#include "core/logger.h"
#include "db/realm_setup.h"
#include "db/schema/meeting_objects.h"
#include "db/write_queue.h"
#include "wire/proto_utils.h"

#include <QTest>

#include <qcoro/qcorotimer.h>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

const QString kAlice = QStringLiteral("alice");

// Builds the full gRPC method name, such as "/ApiService/CreateMeeting". Scripts and the call
// journal are both keyed by it, so scripting and checking a call must use the same name.
QString path(const char* method) {
    return QStringLiteral("/ApiService/") + QLatin1String(method);
}

// A meeting with alice as host and only participant. The title "Weekly" is not in the rows that
// storeMeeting writes, so finding it in the database proves that the row came from the answer.
PMeeting meetingProto(const QString& id, EMeetingStatus status) {
    PMeeting meeting;
    meeting.set_id(id.toStdString());
    meeting.set_hostuserid(kAlice.toStdString());
    meeting.add_participantids(kAlice.toStdString());
    meeting.set_status(status);
    meeting.set_title("Weekly");
    *meeting.mutable_startat() = wire::fromDateTime(core::Instant::fromMicros(1714557600000000));
    return meeting;
}

PMeetingMessage messageProto(const QString& id, const QString& meetingId, const QString& text) {
    PMeetingMessage message;
    message.set_id(id.toStdString());
    message.set_meetingid(meetingId.toStdString());
    message.set_senderid(kAlice.toStdString());
    message.set_type(MT_TEXT);
    message.set_text(text.toStdString());
    return message;
}

// Goes through fromProto with no stored rows to draw on, so the message holds just what
// messageProto set. The text "Why?" is checked again after the state changes in
// askAIForMeetingStates.
models::JMeetingMessage question(const QString& id, const QString& meetingId) {
    return models::JMeetingMessage::fromProto(messageProto(id, meetingId, QStringLiteral("Why?")),
                                              models::StoredRows::none());
}

// Stores a row directly, as an earlier sync would have.
void storeMeeting(db::DbServices& db, const QString& id) {
    // Writes straight to the database and not through the queue, so the row is there on return. It
    // needs the open database, so call it before a ClosedDatabase exists.
    const auto status = db.realm->transaction([&](db::WriteTxn& txn) {
        txn.addOrUpdate(db::RMeeting(id, core::Instant::nowUtc(), core::Instant::nowUtc(),
                                     core::Instant::nowUtc()));
    });
    QVERIFY(status.ok());
}

std::optional<db::RMeetingMessage> storedMessage(db::DbServices& db, const QString& id) {
    return db.realm->find<db::RMeetingMessage>(id);
}

// Takes the open database away, so that every queued write fails, until it is destroyed.
class ClosedDatabase {
public:
    // Moving from a unique_ptr leaves it null, so until destruction db().realm must not be
    // dereferenced, by the tests' own lookups either. The tests therefore close the block that
    // holds this object before they read rows.
    explicit ClosedDatabase(ApiFixture& fixture) : m_fixture(fixture) {
        m_held = std::move(m_fixture.db().realm);
    }
    ~ClosedDatabase() {
        // The order matters: writes still queued have to run while the database is away. Put back
        // first, it would let them succeed, and the test of a failing store would prove nothing.
        m_fixture.drainWriteQueue();
        m_fixture.db().realm = std::move(m_held);
    }

private:
    // A reference, so the fixture must outlive this object.
    ApiFixture& m_fixture;
    // Owns the database meanwhile, which keeps it alive with its rows until the destructor hands
    // it back.
    std::unique_ptr<db::Database> m_held;
};

} // namespace

// Most tests script the backend's answer for one method, make the call, and then compare the
// result, the local rows, the log and the journalled request. The last test scripts nothing and
// gets the backend's own answers. The fixture is shared, so init() must undo whatever a test
// leaves behind.
class MeetingWrappersTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;

private slots:
    void initTestCase() { QCOMPARE(m_fixture.startSignedIn(kAlice), QString()); }

    void cleanupTestCase() { m_fixture.stop(); }

    void init() {
        // Many tests expect exactly one journalled call for a method, so calls from earlier tests
        // must not be counted.
        QVERIFY(m_fixture.control().clearJournal());
        // A leftover script would answer in place of the backend, on which
        // meetingLifeAgainstTheBackend relies.
        QVERIFY(m_fixture.control().clearScripts());
        QVERIFY(m_fixture.resetDatabase());
        // askAIForMeetingStates takes the channels down. If it stops at a failed check before
        // setting them up again, the next test still gets a working client.
        if (!m_fixture.api().grpcClient.isInitialized())
            m_fixture.api().grpcClient.init();
    }

    // ---- Meetings ----

    void createMeetingSendsNoTitleTagsOrEnd() {
        CreateMeetingResponse answer;
        *answer.mutable_meeting() = meetingProto(QStringLiteral("m-new"), MS_LIVE);
        QVERIFY(m_fixture.scriptAnswer(path("CreateMeeting"), answer));
        const core::Instant start = core::Instant::fromMicros(1714557600000000);
        const auto meeting = waitTask(m_fixture.api().meetings.createMeeting(
            {kAlice, QStringLiteral("em:bob@example.com")}, start));
        QVERIFY(meeting);
        QCOMPARE(meeting->id(), QStringLiteral("m-new"));
        // Nothing stored here.
        QVERIFY(!m_fixture.db().realm->find<db::RMeeting>(QStringLiteral("m-new")));

        const auto calls = m_fixture.calls(path("CreateMeeting"));
        QCOMPARE(calls.size(), 1);
        const auto sent = ApiFixture::request<CreateMeetingRequest>(calls[0]);
        QCOMPARE(sent.participantids_size(), 2);
        // Presence and value are checked apart: the title is sent, but empty, while the end time
        // is not sent at all.
        QVERIFY(sent.has_title());
        QCOMPARE(sent.title(), std::string());
        QCOMPARE(sent.tags_size(), 0);
        QVERIFY(!sent.has_endat());
        QCOMPARE(wire::toDateTime(sent.startat()), start);
    }

    // The first two columns shape the server's answer, the third says whether the local write can
    // work, and the last whether the caller gets a meeting.
    void changeMeetingStatus_data() {
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("withMeeting");
        QTest::addColumn<bool>("databaseOpen");
        QTest::addColumn<bool>("result");
        QTest::newRow("stored and returned") << true << true << true << true;
        // Success without a meeting leaves nothing to store or return, so it counts as a failure.
        QTest::newRow("no meeting in the answer") << true << false << true << false;
        // The answer carries a meeting all the same, to show that it is ignored once success is
        // false.
        QTest::newRow("server says no") << false << true << true << false;
        // The server changed the status: that stays the outcome when our copy cannot be written.
        QTest::newRow("local write fails") << true << true << false << true;
    }

    void changeMeetingStatus() {
        QFETCH(bool, success);
        QFETCH(bool, withMeeting);
        QFETCH(bool, databaseOpen);
        QFETCH(bool, result);
        const QString id = QStringLiteral("m1");
        // Stored beforehand so that an outcome without a local write can be told from one with it:
        // the row then still has its first status.
        storeMeeting(m_fixture.db(), id);
        ChangeMeetingStatusResponse answer;
        answer.set_success(success);
        if (withMeeting)
            *answer.mutable_meeting() = meetingProto(id, EMS_ENDED);
        QVERIFY(m_fixture.scriptAnswer(path("ChangeMeetingStatus"), answer));

        core::LogCapture log;
        std::optional<models::JMeeting> meeting;
        {
            // The optional lets just one data row take the database away, and the block gives it
            // back before the row is looked up below.
            std::optional<ClosedDatabase> closed;
            if (!databaseOpen)
                closed.emplace(m_fixture);
            // The database is still away while this call runs its store in the "local write fails"
            // row.
            meeting =
                valueOf(waitTask(m_fixture.api().meetings.changeMeetingStatus(id, EMS_ENDED)));
        }
        QCOMPARE(meeting.has_value(), result);
        const auto stored = m_fixture.db().realm->find<db::RMeeting>(id);
        QVERIFY(stored);
        if (result && databaseOpen) {
            QCOMPARE(meeting->status(), EMS_ENDED);
            QCOMPARE(stored->status, QStringLiteral("EMS_ENDED"));
            QCOMPARE(stored->title, QStringLiteral("Weekly"));
            QVERIFY(
                log.contains(QStringLiteral("Successfully changed meeting status to EMS_ENDED")));
        } else {
            // Covers three rows of the table: no meeting in the answer, refused, and local write
            // failed. In each the row keeps the status that storeMeeting gave it.
            QCOMPARE(stored->status, QStringLiteral("EMS_UNSPECIFIED"));
        }
        // The caller gets the meeting in this case, so the log is where the failed store shows.
        if (!databaseOpen)
            QVERIFY(log.contains(QStringLiteral("Failed to store meeting m1 locally")));

        const auto calls = m_fixture.calls(path("ChangeMeetingStatus"));
        // Holds for all four rows, so neither a refusal nor a failed store makes the wrapper ask
        // again.
        QCOMPARE(calls.size(), 1);
        const auto sent = ApiFixture::request<ChangeMeetingStatusRequest>(calls[0]);
        QCOMPARE(QString::fromStdString(sent.meetingid()), id);
        QCOMPARE(sent.status(), EMS_ENDED);
    }

    // An empty id must be refused before anything is sent. For a message both ids are needed, so
    // each is left out in turn, and the journal then has to be empty for both methods.
    void deleteMeetingWithoutIdMakesNoCall() {
        QCOMPARE(waitTask(m_fixture.api().meetings.deleteMeeting(QString())).error().code,
                 core::errc::kInvalidArgument);
        QVERIFY(!waitTask(
            m_fixture.api().meetings.deleteMeetingMessage(QString(), QStringLiteral("x"))));
        QVERIFY(!waitTask(
            m_fixture.api().meetings.deleteMeetingMessage(QStringLiteral("m1"), QString())));
        QVERIFY(m_fixture.calls(path("DeleteMeeting")).isEmpty());
        QVERIFY(m_fixture.calls(path("DeleteMeetingMessage")).isEmpty());
    }

    void deleteMeeting_data() {
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("databaseOpen");
        QTest::newRow("deleted here too") << true << true << true;
        // Deleting a row that is not there counts as success.
        QTest::newRow("not stored here") << true << false << true;
        QTest::newRow("server says no") << false << true << true;
        QTest::newRow("local delete fails") << true << true << false;
    }

    void deleteMeeting() {
        QFETCH(bool, success);
        QFETCH(bool, stored);
        QFETCH(bool, databaseOpen);
        const QString id = QStringLiteral("m-del");
        // Has to come before the ClosedDatabase below, as it writes through the open database.
        if (stored)
            storeMeeting(m_fixture.db(), id);
        DeleteMeetingResponse answer;
        answer.set_success(success);
        QVERIFY(m_fixture.scriptAnswer(path("DeleteMeeting"), answer));
        core::Status result;
        {
            std::optional<ClosedDatabase> closed;
            if (!databaseOpen)
                closed.emplace(m_fixture);
            result = waitTask(m_fixture.api().meetings.deleteMeeting(id));
        }
        // The result follows the server alone: the "local delete fails" row still expects ok,
        // because the meeting is gone where it counts.
        QCOMPARE(result.ok(), success);
        // The server's no is final: asking again would get the same answer.
        if (!success)
            QCOMPARE(result.error().code, core::errc::kFailedPrecondition);
        const bool remains = m_fixture.db().realm->find<db::RMeeting>(id).has_value();
        // The row stays if it was there and either the server refused or the local delete could
        // not run. "deleted here too" gives true && (false || false), so it is gone; "local delete
        // fails" gives true && (false || true), so it stays.
        QCOMPARE(remains, stored && (!success || !databaseOpen));
    }

    void leaveMeetingRemovesTheLocalRow() {
        const QString id = QStringLiteral("m-leave");
        storeMeeting(m_fixture.db(), id);
        LeaveMeetingResponse answer;
        answer.set_success(true);
        QVERIFY(m_fixture.scriptAnswer(path("LeaveMeeting"), answer));
        QVERIFY(waitTask(m_fixture.api().meetings.leaveMeeting(id)));
        // Queued without waiting: gone once the queue has run it.
        QVERIFY(waitUntil([&] { return !m_fixture.db().realm->find<db::RMeeting>(id); }));
    }

    void leaveMeetingRefused() {
        const QString id = QStringLiteral("m-stay");
        storeMeeting(m_fixture.db(), id);
        LeaveMeetingResponse answer;
        answer.set_success(false);
        // The server's own words must reach the log line checked below.
        answer.set_errormsg("the host cannot leave");
        QVERIFY(m_fixture.scriptAnswer(path("LeaveMeeting"), answer));
        core::LogCapture log;
        QVERIFY(!waitTask(m_fixture.api().meetings.leaveMeeting(id)));
        QVERIFY(log.contains(QStringLiteral("Failed to leave meeting: the host cannot leave")));
        // Leaving queues its local delete without waiting, so the queue is emptied first.
        // Otherwise a delete queued in spite of the refusal could pass unseen.
        m_fixture.drainWriteQueue();
        QVERIFY(m_fixture.db().realm->find<db::RMeeting>(id));
    }

    void participants() {
        AddMeetingParticipantsResponse added;
        added.set_success(true);
        *added.mutable_meeting() = meetingProto(QStringLiteral("m1"), MS_LIVE);
        QVERIFY(m_fixture.scriptAnswer(path("AddMeetingParticipants"), added));
        const auto meeting = waitTask(m_fixture.api().meetings.addMeetingParticipants(
            QStringLiteral("m1"), {QStringLiteral("bob")}));
        QVERIFY(meeting);
        // The changed meeting is returned but not stored, unlike in changeMeetingStatus.
        QVERIFY(!m_fixture.db().realm->find<db::RMeeting>(QStringLiteral("m1")));

        RemoveMeetingParticipantsResponse removed;
        removed.set_success(true); // but without the meeting
        QVERIFY(m_fixture.scriptAnswer(path("RemoveMeetingParticipants"), removed));
        // Success alone is not enough: without the meeting there is nothing to return, so the
        // result is an error.
        QVERIFY(!waitTask(m_fixture.api().meetings.removeMeetingParticipants(
            QStringLiteral("m1"), {QStringLiteral("bob")})));
        const auto calls = m_fixture.calls(path("RemoveMeetingParticipants"));
        QCOMPARE(calls.size(), 1);
        const auto sent = ApiFixture::request<RemoveMeetingParticipantsRequest>(calls[0]);
        QCOMPARE(sent.participantids(0), std::string("bob"));
    }

    void decideMeetingJoinWritesEveryField() {
        DecideMeetingJoinResponse answer;
        answer.set_success(true);
        QVERIFY(m_fixture.scriptAnswer(path("DecideMeetingJoin"), answer));
        core::LogCapture log;
        // Arguments are the decision, the join request and the participant. No meeting id is
        // passed, yet the request must carry the field, set to the empty text.
        QVERIFY(waitTask(m_fixture.api().meetings.decideMeetingJoin(false, QStringLiteral("jr1"),
                                                                    QStringLiteral("bob"))));
        QVERIFY(log.contains(
            QStringLiteral("Successfully decided meeting join for participant bob: rejected")));
        const auto calls = m_fixture.calls(path("DecideMeetingJoin"));
        QCOMPARE(calls.size(), 1);
        const auto sent = ApiFixture::request<DecideMeetingJoinRequest>(calls[0]);
        QVERIFY(sent.has_meetingid());
        QCOMPARE(sent.meetingid(), std::string());
        // A rejection is the field's default value, false, so only its presence shows that a
        // decision was sent at all.
        QVERIFY(sent.has_approve());
        QCOMPARE(sent.approve(), false);
    }

    void updateMeetingParticipantInfoSurvivesFailure() {
        // 14 is the gRPC status UNAVAILABLE, which comes back as "unavailable" in the log line
        // below.
        QVERIFY(m_fixture.control().scriptStatus(path("UpdateMeetingParticipantInfo"), 14, "down"));
        core::LogCapture log;
        // Nothing is taken from the result; the test is that the task ends despite the failed call
        // and that the failure is logged.
        waitTask(m_fixture.api().meetings.updateMeetingParticipantInfo(QStringLiteral("m1")));
        QVERIFY(
            log.contains(QStringLiteral("Failed to change meeting language: unavailable: down")));
    }

    // ---- Messages ----

    void sendMeetingMessage_data() {
        // A code of 0 scripts an ordinary answer, any other a gRPC status with the failure column
        // as its message.
        QTest::addColumn<int>("statusCode");
        QTest::addColumn<bool>("withMessage");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("failure");
        QTest::newRow("sent") << 0 << true << true << "";
        // The third outcome beside sent and failed: neither a message nor an error, so callers
        // cannot take a missing error for a sent message.
        QTest::newRow("answer without message") << 0 << false << false << "";
        // 7 is the gRPC status PERMISSION_DENIED. The server's text must reach the caller, not
        // just the log.
        QTest::newRow("not authorised")
            << 7 << false << false << "you are not authorized to send messages to this meeting";
    }

    void sendMeetingMessage() {
        QFETCH(int, statusCode);
        QFETCH(bool, withMessage);
        QFETCH(bool, sent);
        QFETCH(QString, failure);
        const QString method = path("SendMeetingMessage");
        if (statusCode) {
            QVERIFY(m_fixture.control().scriptStatus(method, statusCode, failure));
        } else {
            SendMeetingMessageResponse answer;
            if (withMessage)
                *answer.mutable_meetingmessage() =
                    messageProto(QStringLiteral("mm1"), QStringLiteral("m1"), QStringLiteral("hi"));
            QVERIFY(m_fixture.scriptAnswer(method, answer));
        }
        // The result is a pair of optionals, message and error, and the checks below take each on
        // its own.
        const auto [message, error] = waitTask(m_fixture.api().meetings.sendMeetingMessage(
            question(QStringLiteral("mm1"), QStringLiteral("m1"))));
        QCOMPARE(message.has_value(), sent);
        if (failure.isEmpty())
            QVERIFY(!error);
        else
            QVERIFY2(error && error->toString().contains(failure),
                     qPrintable(error ? error->toString() : QString()));
        // Even a message that was sent is only returned, never stored by this call.
        QVERIFY(!storedMessage(m_fixture.db(), QStringLiteral("mm1")));
    }

    // ---- AI ----

    void askAIForMeetingStates_data() {
        // Picks the script for the row and also becomes part of the message id, as in "q-success".
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("finalState");
        QTest::newRow("accepted") << "success" << true << "sent";
        QTest::newRow("server says no") << "refused" << false << "failed";
        QTest::newRow("call fails") << "status" << false << "failed";
        // Before the channels exist the call fails before the "sending" save has committed.
        QTest::newRow("fails at once") << "noChannels" << false << "failed";
    }

    void askAIForMeetingStates() {
        QFETCH(QString, how);
        QFETCH(bool, result);
        QFETCH(QString, finalState);
        const QString method = path("AskAIForMeeting");
        const QString id = QStringLiteral("q-") + how;
        if (how == QLatin1String("status")) {
            QVERIFY(m_fixture.control().scriptStatus(method, 14, QStringLiteral("down")));
        } else if (how == QLatin1String("noChannels")) {
            // Without channels the call fails locally and at once, so no script is needed for this
            // row.
            m_fixture.api().grpcClient.reset();
            // The queue is busy with an earlier write, so the "sending" save has not committed
            // when the call has already failed.
            db::WriteQueue::Work busy = []() -> QCoro::Task<core::Status> {
                // The lambda captures nothing, so the coroutine can go on after the lambda object
                // is gone. Its 200 ms hold back the writes queued behind it.
                co_await QCoro::sleepFor(std::chrono::milliseconds(200));
                co_return core::Status();
            };
            // Started but not awaited: the sleep must still be going on when askAIForMeeting is
            // called below.
            auto busyTask = m_fixture.db().queue->add(std::move(busy));
            Q_UNUSED(busyTask);
        } else {
            AskAIForMeetingResponse answer;
            answer.set_success(how == QLatin1String("success"));
            if (how == QLatin1String("refused"))
                answer.set_errormessage("quota used up");
            QVERIFY(m_fixture.scriptAnswer(method, answer));
            // Slow enough to see the question stored as "sending" first.
            QVERIFY(m_fixture.control().scriptDelay(method, 300));
        }

        core::LogCapture log;
        bool done = false;
        bool outcome = false;
        // A coroutine lambda's captures live in the lambda object, not in the coroutine's frame,
        // so everything is passed as a parameter. The id is copied; done and outcome are pointers
        // to locals, which therefore have to last until done is set.
        auto run = [](api::MeetingGrpcInterface* meetings, QString id, bool* done,
                      bool* outcome) -> QCoro::Task<void> {
            *outcome = (co_await meetings->askAIForMeeting(QStringLiteral("m1"),
                                                           question(id, QStringLiteral("m1")),
                                                           ELLMM_GPT_5_MINI, kAlice))
                           .ok();
            *done = true;
        };
        // Not awaited, so the test can look at the stored row while the call is still in flight.
        auto task = run(&m_fixture.api().meetings, id, &done, &outcome);
        // Only these two rows script a delay. The other two can fail before "sending" could be
        // seen, so waiting for it there might never end well.
        if (how == QLatin1String("success") || how == QLatin1String("refused")) {
            QVERIFY(waitUntil([&] {
                const auto row = storedMessage(m_fixture.db(), id);
                return row && row->state == QLatin1String("sending");
            }));
            // The answer is held back by 300 ms, so a visible "sending" row with the call
            // unfinished proves that the question is saved before the server replies.
            QVERIFY(!done);
        }
        QVERIFY(waitUntil([&] { return done; }, 15000));
        QCOMPARE(outcome, result);
        // Read without draining the queue, so the final state must be committed before the call
        // returns. In the "noChannels" row this also shows that the late "sending" save does not
        // overwrite "failed".
        const auto row = storedMessage(m_fixture.db(), id);
        QVERIFY(row);
        QCOMPARE(row->state, finalState);
        // The state changes must leave the rest of the question as it was.
        QCOMPARE(row->text, QStringLiteral("Why?"));
        if (how == QLatin1String("refused")) {
            // The server's reason appears twice in the log, once in the line checked next.
            QCOMPARE(log.count(QStringLiteral("quota used up")), 2);
            QVERIFY(log.contains(QStringLiteral("Failed to send AI question: quota used up")));
        }
        // This row never reached the backend, so there is no request to check; the channels are
        // set up again for the rows and tests that follow.
        if (how == QLatin1String("noChannels")) {
            m_fixture.api().grpcClient.init();
        } else {
            const auto calls = m_fixture.calls(method);
            QCOMPARE(calls.size(), 1);
            const auto sent = ApiFixture::request<AskAIForMeetingRequest>(calls[0]);
            QCOMPARE(sent.model(), ELLMM_GPT_5_MINI);
            QCOMPARE(QString::fromStdString(sent.message().id()), id);
            QCOMPARE(QString::fromStdString(sent.senderid()), kAlice);
        }
    }

    void askAIForMeetingDoesNotBringBackADeletedQuestion() {
        const QString method = path("AskAIForMeeting");
        AskAIForMeetingResponse answer;
        answer.set_success(true);
        QVERIFY(m_fixture.scriptAnswer(method, answer));
        // The delay leaves time to delete the question between the "sending" save and the answer.
        QVERIFY(m_fixture.control().scriptDelay(method, 300));
        const QString id = QStringLiteral("q-deleted");
        bool done = false;
        // Takes parameters instead of captures, for the same reason as in askAIForMeetingStates;
        // the outcome is not needed, only that the call has ended.
        auto run = [](api::MeetingGrpcInterface* meetings, QString id,
                      bool* done) -> QCoro::Task<void> {
            co_await meetings->askAIForMeeting(QStringLiteral("m1"),
                                               question(id, QStringLiteral("m1")),
                                               ELLMM_UNSPECIFIED, kAlice);
            *done = true;
        };
        auto task = run(&m_fixture.api().meetings, id, &done);
        // The row must be seen before it is deleted. Deleting earlier would remove nothing, and
        // the "sending" save would then add the row after all.
        QVERIFY(waitUntil([&] { return storedMessage(m_fixture.db(), id).has_value(); }));
        // The user deletes the question while the call is in flight.
        QVERIFY(
            m_fixture.db()
                .realm
                ->transaction([&](db::WriteTxn& txn) { txn.removeByKey<db::RMeetingMessage>(id); })
                .ok());
        QVERIFY(waitUntil([&] { return done; }, 15000));
        // Runs any write that is still queued, so a late save of the "sent" state would show up in
        // the check below. Updating the state must not insert a missing row.
        m_fixture.drainWriteQueue();
        QVERIFY(!storedMessage(m_fixture.db(), id));
    }

    void summaryAndFollowUp() {
        SummarizeMeetingResponse summary;
        summary.set_success(false);
        // The reason given in the answer must appear in the log, while the caller just sees a
        // failure.
        summary.set_errormessage("too short");
        QVERIFY(m_fixture.scriptAnswer(path("SummarizeMeeting"), summary));
        core::LogCapture log;
        QVERIFY(!waitTask(m_fixture.api().meetings.summarizeMeeting(QStringLiteral("m1"))));
        QVERIFY(log.contains(QStringLiteral("Failed to summarize meeting: too short")));

        GenFollowUpEmailResponse email;
        email.set_success(true);
        QVERIFY(m_fixture.scriptAnswer(path("GenFollowUpEmail"), email));
        QVERIFY(waitTask(m_fixture.api().meetings.genFollowUpEmail(
            QStringLiteral("m1"), QStringLiteral("em:bob@x.org"))));
        const auto calls = m_fixture.calls(path("GenFollowUpEmail"));
        QCOMPARE(calls.size(), 1);
        // The caller passes no length, so the wrapper itself has to ask for the long form.
        QCOMPARE(ApiFixture::request<GenFollowUpEmailRequest>(calls[0]).emaillength(), FUEL_LONG);
    }

    void translateSummary_data() {
        // Both rows answer with success; only the message differs, and without it the call must
        // fail and store nothing.
        QTest::addColumn<bool>("withMessage");
        QTest::newRow("stored") << true;
        QTest::newRow("success without message") << false;
    }

    void translateSummary() {
        QFETCH(bool, withMessage);
        TranslateSummaryResponse answer;
        answer.set_success(true);
        if (withMessage)
            *answer.mutable_message() = messageProto(QStringLiteral("sum-ko"), QStringLiteral("m1"),
                                                     QStringLiteral("요약"));
        QVERIFY(m_fixture.scriptAnswer(path("TranslateSummary"), answer));
        // Asks to translate "sum", but the row is looked up as "sum-ko" below: the translation is
        // stored under the id in the answer, not under that of the summary.
        const auto message = waitTask(m_fixture.api().meetings.translateSummary(
            QStringLiteral("m1"), QStringLiteral("sum"), QStringLiteral("ko")));
        QCOMPARE(message.ok(), withMessage);
        // Looked up without waiting, so the store must be finished by the time the call returns.
        const auto row = storedMessage(m_fixture.db(), QStringLiteral("sum-ko"));
        QCOMPARE(row.has_value(), withMessage);
        if (withMessage)
            QCOMPARE(row->text, QStringLiteral("요약"));
    }

    void upsertSpeakerTags() {
        UpsertSpeakerTagsResponse refused;
        // No error code is set, so the log line has to show the name of the enum's default value.
        refused.set_success(false);
        QVERIFY(m_fixture.scriptAnswer(path("UpsertSpeakerTags"), refused));
        core::LogCapture log;
        QVERIFY(!waitTask(m_fixture.api().meetings.upsertSpeakerTags(QStringLiteral("m1"),
                                                                     QStringLiteral("rec"), {})));
        QVERIFY(log.contains(QStringLiteral("Failed to upsert speaker tags: EE_UNSPECIFIED")));

        UpsertSpeakerTagsResponse accepted;
        accepted.set_success(true);
        PMeetingMessage recording = messageProto(QStringLiteral("rec"), QStringLiteral("m1"), {});
        auto* tag = recording.add_speakertags();
        tag->set_speakerid(1);
        tag->set_name("Bob");
        *accepted.mutable_meetingmessage() = recording;
        // Scripted only after the refused call has been made, so each call gets the answer meant
        // for it.
        QVERIFY(m_fixture.scriptAnswer(path("UpsertSpeakerTags"), accepted));
        const auto message = waitTask(m_fixture.api().meetings.upsertSpeakerTags(
            QStringLiteral("m1"), QStringLiteral("rec"),
            {models::JSpeakerTag(1, QStringLiteral("Bob"), QString())}));
        QVERIFY(message);
        // The stored row comes from the message in the answer, which is why the answer has to
        // carry the tag as well as the request.
        const auto row = storedMessage(m_fixture.db(), QStringLiteral("rec"));
        QVERIFY(row);
        QCOMPARE(row->speakerTags.size(), 1);
        QVERIFY(
            log.contains(QStringLiteral("Successfully upserted 1 speaker tags for message rec")));

        const auto calls = m_fixture.calls(path("UpsertSpeakerTags"));
        // The journal keeps both calls in order: the refused one with an empty list at 0, the
        // accepted one with the tag at 1.
        QCOMPARE(calls.size(), 2);
        QCOMPARE(ApiFixture::request<UpsertSpeakerTagsRequest>(calls[0]).speakertags_size(), 0);
        QCOMPARE(ApiFixture::request<UpsertSpeakerTagsRequest>(calls[1]).speakertags(0).name(),
                 std::string("Bob"));
    }

    // The retry needs only a yes from the server, whereas changing the download URL has a value to
    // return, so success and refusal are both tried for it.
    void transcriptCalls() {
        RetryTranscriptResponse retry;
        retry.set_success(true);
        retry.set_message("queued");
        QVERIFY(m_fixture.scriptAnswer(path("RetryTranscript"), retry));
        QVERIFY(waitTask(
            m_fixture.api().meetings.retryTranscript(QStringLiteral("m1"), QStringLiteral("rec"))));

        // Success without a URL gives the empty text, not none; the signed links never reach
        // the log.
        ChangeTranscriptionDownloadUrlResponse changed;
        changed.set_success(true);
        QVERIFY(m_fixture.scriptAnswer(path("ChangeTranscriptionDownloadUrl"), changed));
        core::LogCapture log;
        const auto url = valueOf(waitTask(m_fixture.api().meetings.changeTranscriptionDownloadUrl(
            QStringLiteral("https://files.example.com/t.json?token=secret-1"), QStringLiteral("m1"),
            QStringLiteral("rec"), QString())));
        // Compared as optionals, so an empty text and none are different: none would mean that the
        // call had failed.
        QCOMPARE(url, std::optional<QString>(QString()));
        // The address passed in holds this token. The next check finds the request's own log line,
        // which shows that the log was captured and that the token is missing from it and not
        // merely unlogged.
        QVERIFY(!log.contains(QStringLiteral("secret-1")));
        QVERIFY(log.contains(QStringLiteral("Change transcription download URL request")));

        ChangeTranscriptionDownloadUrlResponse refused;
        refused.set_success(false);
        QVERIFY(m_fixture.scriptAnswer(path("ChangeTranscriptionDownloadUrl"), refused));
        // A refusal gives an error and not the empty text, so callers can tell it from a success
        // without a URL.
        QVERIFY(!waitTask(m_fixture.api().meetings.changeTranscriptionDownloadUrl(
            QString(), QStringLiteral("m1"), QStringLiteral("rec"),
            QStringLiteral("https://x/y"))));
    }

    // ---- The backend's own answers ----

    void meetingLifeAgainstTheBackend() {
        // No scripts are set here, so each step works on what the earlier ones left in the
        // backend, and the steps cannot be reordered freely.
        const auto created =
            waitTask(m_fixture.api().meetings.createMeeting({kAlice}, core::Instant::nowUtc()));
        QVERIFY(created);
        const QString id = created->id();
        QCOMPARE(created->hostUserId(), kAlice);

        const auto ended = waitTask(m_fixture.api().meetings.changeMeetingStatus(id, EMS_ENDED));
        QVERIFY(ended);
        QCOMPARE(ended->status(), EMS_ENDED);
        // createMeeting stores nothing, so this row was written by changeMeetingStatus, and before
        // it returned.
        QCOMPARE(m_fixture.db().realm->find<db::RMeeting>(id)->status, QStringLiteral("EMS_ENDED"));

        // The meeting has already ended at this point, and the backend still takes the message.
        const auto [sent, noError] = waitTask(
            m_fixture.api().meetings.sendMeetingMessage(question(QStringLiteral("msg-1"), id)));
        QVERIFY(sent && !noError);
        QCOMPARE(sent->senderId(), kAlice);
        // An unknown meeting is answered as a missing permission and not as a missing meeting, so
        // the code checked below is kPermissionDenied.
        const auto [none, refusal] = waitTask(m_fixture.api().meetings.sendMeetingMessage(
            question(QStringLiteral("msg-2"), QStringLiteral("no-such-meeting"))));
        QVERIFY(!none);
        QVERIFY(refusal && refusal->message.contains(QStringLiteral(
                               "you are not authorized to send messages to this meeting")));
        QCOMPARE(refusal->code, core::errc::kPermissionDenied);

        QVERIFY(waitTask(m_fixture.api().meetings.askAIForMeeting(
            id, question(QStringLiteral("ask-1"), id), ELLMM_GPT_5_MINI, kAlice)));
        // With the backend's own answer too, the question must be stored as "sent" once the call
        // has returned.
        const auto asked = storedMessage(m_fixture.db(), QStringLiteral("ask-1"));
        QVERIFY(asked);
        QCOMPARE(asked->state, QStringLiteral("sent"));

        // A separate meeting is used for leaving, because that removes the local row and the
        // deletion at the end needs the first meeting to be still there.
        const auto other = waitTask(m_fixture.api().meetings.createMeeting(
            {kAlice, QStringLiteral("bob")}, core::Instant::nowUtc()));
        QVERIFY(other);
        // Creating a meeting leaves no local row, so one is put in for leaveMeeting to remove;
        // without it the wait below would succeed at once and show nothing.
        storeMeeting(m_fixture.db(), other->id());
        QVERIFY(waitTask(m_fixture.api().meetings.leaveMeeting(other->id())));
        QVERIFY(waitUntil([&] { return !m_fixture.db().realm->find<db::RMeeting>(other->id()); }));
        // Leaving a second time is refused, as the first call has already taken effect in the
        // backend.
        QVERIFY(!waitTask(m_fixture.api().meetings.leaveMeeting(other->id())));

        QVERIFY(waitTask(m_fixture.api().meetings.deleteMeeting(id)));
        // Checked without a wait, unlike after leaving: deleteMeeting finishes its local delete
        // before it returns.
        QVERIFY(!m_fixture.db().realm->find<db::RMeeting>(id));
    }
};

QTEST_GUILESS_MAIN(MeetingWrappersTest)
#include "test_meeting_wrappers.moc"
