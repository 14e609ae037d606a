// The join requests of a meeting against the local backend: the host's listener fills the list
// with the pending requests, oldest first; a participant's listener is refused; decisions change
// the request documents and take the request off the list.
#include "api_test_support.h"
#include "support/real_work.h"

#include "api/meeting_grpc_interface.h"
#include "core/logger.h"
#include "models/meeting/meeting_join_request.h"
#include "state/meeting_tab_service.h"

#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using core::DocMap;
using core::DocValue;
using models::JMeetingJoinRequest;

namespace {

// Both ids are given to createMeeting as participants, so the refusals at the end of the long test
// show that taking part in a meeting is not enough to hear or decide its requests.
const QString kHost = QStringLiteral("jrhost");
const QString kGuest = QStringLiteral("jrguest");

// Fixed times on one day, so that the order of requests does not depend on the clock. The minute
// is padded to two digits: at(5) parses 2026-03-01T10:05:00Z. It must lie between 0 and 59,
// because the parsed value is taken unconditionally.
core::Instant at(int minute) {
    return core::Instant::fromIso8601(
               QStringLiteral("2026-03-01T10:%1:00Z").arg(minute, 2, 10, QLatin1Char('0')))
        .value();
}

// Keeps the order of the list, so one comparison checks both which requests are present and how
// they are sorted.
QStringList ids(const QList<JMeetingJoinRequest>& requests) {
    QStringList out;
    for (const JMeetingJoinRequest& request : requests)
        out.append(request.id());
    return out;
}

} // namespace

// The slots share one fixture, which Qt Test starts through initTestCase before the first of them
// and stops through cleanupTestCase after the last. Only the long test signs in and touches the
// backend's documents; the parsing test works on maps alone.
class JoinRequestsTest : public QObject {
    Q_OBJECT

    ApiFixture m_fixture;

    state::MeetingTabService& tab() { return *m_fixture.root().state().meetingTab; }
    api::MeetingGrpcInterface& meetings() { return m_fixture.root().api().meetings; }

    // Writes the request document through the fixture's control channel instead of the meeting
    // interface, so a test can add a request whoever is signed in. The minute becomes createdAt
    // and thereby the place in the list. The result is false when the write fails.
    bool ask(const QString& meetingId, const QString& requestId, const QString& participantId,
             int minute, const QString& status = QStringLiteral("pending")) {
        return m_fixture.control()
            .writeDocument(QStringLiteral("meeting/%1/join_request/%2").arg(meetingId, requestId),
                           cloud::WriteMode::Set,
                           {{QStringLiteral("participantId"), DocValue(participantId)},
                            {QStringLiteral("status"), DocValue(status)},
                            {QStringLiteral("createdAt"), DocValue(at(minute))}})
            .ok();
    }

    // Asks the server, so the answer is what the backend holds and not what a client cache
    // remembers. A failed read and a missing document both come back as nullopt.
    std::optional<DocMap> read(const QString& path) {
        auto snapshot = waitTask(m_fixture.app().firestore()->doc(path).get(cloud::Source::Server));
        if (!snapshot || !snapshot->exists())
            return std::nullopt;
        return snapshot->data();
    }

    // Keeps the failures apart in a comparison: an empty string means that the document was read
    // but its status is not text, while "(unreadable)" means that there was no document to look
    // at.
    QString statusOf(const QString& meetingId, const QString& requestId) {
        const auto fields =
            read(QStringLiteral("meeting/%1/join_request/%2").arg(meetingId, requestId));
        return fields ? fields->value(QStringLiteral("status")).toString().value_or(QString())
                      : QStringLiteral("(unreadable)");
    }

private slots:
    void initTestCase() {
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { m_fixture.stop(); }

    // A request needs a textual participantId to be read at all. Once it is read, only the status
    // "pending" leaves it undecided.
    void readsRequestDocuments_data() {
        QTest::addColumn<DocMap>("data");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("decided");
        const DocValue who(QStringLiteral("em:a@b.com"));
        QTest::newRow("pending") << DocMap{{"participantId", who}, {"status", DocValue("pending")}}
                                 << true << false;
        QTest::newRow("approved") << DocMap{{"participantId", who},
                                            {"status", DocValue("approved")}}
                                  << true << true;
        // A request whose state cannot be told never waits for a decision.
        QTest::newRow("no status") << DocMap{{"participantId", who}} << true << true;
        QTest::newRow("status not text")
            << DocMap{{"participantId", who}, {"status", DocValue(qint64(1))}} << true << true;
        // Without a participant no request comes back, so the last column of this row and the next
        // is a filler that is never compared.
        QTest::newRow("nobody asks") << DocMap{{"status", DocValue("pending")}} << false << false;
        QTest::newRow("participant not text")
            << DocMap{{"participantId", DocValue(qint64(7))}, {"status", DocValue("pending")}}
            << false << false;
    }

    void readsRequestDocuments() {
        QFETCH(DocMap, data);
        QFETCH(bool, readable);
        QFETCH(bool, decided);
        // The two ids are passed beside the data because the document's fields do not carry them.
        const auto read =
            JMeetingJoinRequest::fromFirestore(QStringLiteral("r"), QStringLiteral("m"), data);
        QCOMPARE(bool(read), readable);
        if (read) {
            QCOMPARE(read->isDecided(), decided);
            QCOMPARE(read->meetingId(), QStringLiteral("m"));
        }
    }

    // One meeting runs through all the steps, and each step builds on the statuses left by the one
    // before: early ends approved, late rejected, and middle stays pending for the guest's attempt
    // at the end.
    void theHostHearsAndDecidesTheRequests() {
        QVERIFY(m_fixture.signIn(kHost));
        const auto created = waitTask(meetings().createMeeting({kHost, kGuest}, at(0)));
        QVERIFY(created);
        const QString id = created->id();
        // Written in the order 5, 2, 1, so the expected list can only come from sorting by
        // createdAt. The rejected request is the oldest and would stand first if decided requests
        // were let through.
        QVERIFY(ask(id, "late", "em:late@example.com", 5));
        QVERIFY(ask(id, "early", "li:early", 2));
        QVERIFY(ask(id, "done", "em:done@example.com", 1, QStringLiteral("rejected")));

        QVERIFY(tab().startJoinRequestListener(id));
        QCOMPARE(tab().joinRequestMeetingId(), id);
        // The listener delivers after the call has returned, so the list is polled until it
        // matches or the time runs out.
        QTRY_COMPARE_WITH_TIMEOUT(ids(tab().joinRequests.get()), (QStringList{"early", "late"}),
                                  kRealWorkWaitMs);
        QCOMPARE(tab().joinRequests.get().front().participantId(), QStringLiteral("li:early"));

        // A request written later joins the list in its place.
        QVERIFY(ask(id, "middle", "em:mid@example.com", 3));
        QTRY_COMPARE_WITH_TIMEOUT(ids(tab().joinRequests.get()),
                                  (QStringList{"early", "middle", "late"}), kRealWorkWaitMs);

        // Approving lets the requester in and takes the request off the list; declining too.
        QVERIFY(waitTask(meetings().decideMeetingJoin(true, QStringLiteral("early"),
                                                      QStringLiteral("li:early"), id)));
        QVERIFY(waitTask(meetings().decideMeetingJoin(false, QStringLiteral("late"),
                                                      QStringLiteral("em:late@example.com"), id)));
        // One wait covers both decisions: the list shrinks to middle only when early and late are
        // both gone.
        QTRY_COMPARE_WITH_TIMEOUT(ids(tab().joinRequests.get()), QStringList{"middle"},
                                  kRealWorkWaitMs);
        QCOMPARE(statusOf(id, "early"), QStringLiteral("approved"));
        QCOMPARE(statusOf(id, "late"), QStringLiteral("rejected"));
        const auto meeting = read(QStringLiteral("meeting/") + id);
        QVERIFY(meeting);
        const auto participants = meeting->value("participantIds").toStringList();
        // A failed QVERIFY leaves the test function, so the next line can dereference participants
        // without asking again.
        QVERIFY(participants && participants->contains("li:early"));
        QVERIFY(!participants->contains("em:late@example.com"));

        // A decided request is not decided again.
        QVERIFY(!waitTask(meetings().decideMeetingJoin(false, QStringLiteral("early"),
                                                       QStringLiteral("li:early"), id)));
        // The refused call asked for a rejection, so a status that still reads approved shows that
        // the first decision stands.
        QCOMPARE(statusOf(id, "early"), QStringLiteral("approved"));

        // Another meeting's listener replaces this one; stopping clears the list.
        tab().stopJoinRequestListener();
        // These checks do not wait, so stopping has to clear the list and the meeting id before it
        // returns.
        QVERIFY(tab().joinRequests.get().isEmpty());
        QVERIFY(tab().joinRequestMeetingId().isEmpty());

        // A participant who is not the host is refused the listener and the decision.
        QVERIFY(m_fixture.signIn(kGuest));
        // The capture begins before the listener starts, so the error cannot be logged unseen.
        core::LogCapture log;
        // Starting succeeds for the guest as well; the refusal arrives later as an error of the
        // running listener, which is why the log is polled next.
        QVERIFY(tab().startJoinRequestListener(id));
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Error listening to join requests: ")),
                                 kRealWorkWaitMs);
        QVERIFY(ask(id, "later", "em:later@example.com", 6));
        // There is no event to wait for when nothing should happen, so a fixed pause gives a
        // wrongly delivered request time to show up.
        QTest::qWait(300);
        QVERIFY(tab().joinRequests.get().isEmpty());
        QVERIFY(!waitTask(meetings().decideMeetingJoin(true, QStringLiteral("middle"),
                                                       QStringLiteral("em:mid@example.com"), id)));
        QVERIFY(m_fixture.signIn(kHost));
        QCOMPARE(statusOf(id, "middle"), QStringLiteral("pending"));
        tab().stopJoinRequestListener();
    }
};

// The test needs an event loop but no GUI. The moc output is included below because the Q_OBJECT
// class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(JoinRequestsTest)
#include "test_join_requests.moc"
