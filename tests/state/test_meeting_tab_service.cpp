// The meetings list service against the local backend: the query by user id and sign-in address,
// the mirror into the list and the database, the e-mail suggestion book, and the clean slate
// after sign-out.
#include "api_test_support.h"
#include "support/real_work.h"

#include "cloud/document_store.h"
#include "core/logger.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "state/meeting_tab_service.h"

#include <QSignalSpy>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using core::DocMap;
using core::DocValue;
using state::EmailSuggestion;
using state::MeetingTabService;

namespace {

core::Instant at(int minute) {
    return core::Instant::fromIso8601(
               QStringLiteral("2026-03-01T10:%1:00Z").arg(minute, 2, 10, QLatin1Char('0')))
        .value();
}

DocMap meetingDoc(const QStringList& participants, int updatedMinute, const QString& title = {}) {
    DocMap map;
    map.insert(QStringLiteral("participantIds"), DocValue(participants));
    map.insert(QStringLiteral("updatedAt"), DocValue(at(updatedMinute)));
    map.insert(QStringLiteral("createdAt"), DocValue(at(0)));
    map.insert(QStringLiteral("startAt"), DocValue(at(0)));
    map.insert(QStringLiteral("title"), title);
    map.insert(QStringLiteral("status"), QStringLiteral("MS_LIVE"));
    return map;
}

DocValue guestDoc(const QString& id, const QString& name, const QString& email) {
    DocMap map;
    map.insert(QStringLiteral("id"), id);
    map.insert(QStringLiteral("name"), name);
    map.insert(QStringLiteral("email"), email);
    return DocValue(map);
}

cloud::DocumentSnapshot snapshotDoc(const QString& id, const DocMap& data) {
    return cloud::DocumentSnapshot(QStringLiteral("meeting/") + id, true, data, at(0), at(0),
                                   false);
}

QStringList emails(const QList<EmailSuggestion>& records) {
    QStringList out;
    for (const EmailSuggestion& record : records)
        out.append(record.email());
    return out;
}

QStringList ids(const QList<models::JMeeting>& meetings) {
    QStringList out;
    for (const models::JMeeting& meeting : meetings)
        out.append(meeting.id());
    return out;
}

} // namespace

class MeetingTabServiceTest : public QObject {
    Q_OBJECT

private:
    ApiFixture m_fixture;

    MeetingTabService& tab() { return *m_fixture.root().state().meetingTab; }

    bool write(const QString& id, cloud::WriteMode mode, const DocMap& fields = {}) {
        return m_fixture.control()
            .writeDocument(QStringLiteral("meeting/") + id, mode, fields)
            .ok();
    }

    void handle(QList<cloud::DocumentSnapshot> docs) {
        waitTask(tab().handleSnapshot(cloud::QuerySnapshot(std::move(docs), {}, false)));
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase() {
        const QString error = m_fixture.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { m_fixture.stop(); }

    void listensMirrorsAndForgetsOnSignOut() {
        QVERIFY(m_fixture.signIn(QStringLiteral("tab1"), QStringLiteral("Tab.One@Example.com")));

        QVERIFY(write("tab1-a", cloud::WriteMode::Set,
                      meetingDoc({"tab1", "em:bob@example.com"}, 1, "A")));
        // Found only through the sign-in address with its capitals as they are.
        QVERIFY(write("tab1-b", cloud::WriteMode::Set,
                      meetingDoc({"em:Tab.One@Example.com", "nm:Ann"}, 2, "B")));
        DocMap deleted = meetingDoc({"tab1", "em:gone@example.com"}, 3, "C");
        deleted.insert(QStringLiteral("deletedAt"), DocValue(at(4)));
        QVERIFY(write("tab1-c", cloud::WriteMode::Set, deleted));
        QVERIFY(write("tab1-x", cloud::WriteMode::Set, meetingDoc({"someone"}, 5, "X")));

        core::LogCapture log;
        tab().startListeningToMeetings(QStringLiteral("tab1"));
        // The sign-in address is the user's own, and logged only as its kind.
        QVERIFY(log.contains(
            QStringLiteral("Listening to meetings for participant IDs: [tab1, em:***]")));
        QVERIFY(!log.contains(QStringLiteral("Tab.One@Example.com")));
        QTRY_COMPARE_WITH_TIMEOUT(ids(tab().meetings.get()), (QStringList{"tab1-b", "tab1-a"}),
                                  kRealWorkWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!tab().isLoading.get(), kRealWorkWaitMs);
        // A deleted meeting is shown to nobody, not even its participants: it is neither listed
        // nor mirrored.
        QVERIFY(!m_fixture.root().db().realm->find<db::RMeeting>(QStringLiteral("tab1-c")));
        QTRY_VERIFY_WITH_TIMEOUT(
            m_fixture.root().db().realm->find<db::RMeeting>(QStringLiteral("tab1-a")),
            kRealWorkWaitMs);
        const auto row = m_fixture.root().db().realm->find<db::RMeeting>(QStringLiteral("tab1-b"));
        QVERIFY(row);
        QCOMPARE(row->title, QStringLiteral("B"));
        QCOMPARE(row->status, QStringLiteral("MS_LIVE"));
        QCOMPARE(emails(tab().recentUsedFirst()),
                 (QStringList{"tab.one@example.com", "bob@example.com"}));
        QVERIFY(!tab().knownParticipantIds.get().contains(QStringLiteral("em:gone@example.com")));

        // A second start for the same user keeps the one listener: one more snapshot counts
        // each address once more, not twice.
        log.clear();
        tab().startListeningToMeetings(QStringLiteral("tab1"));
        QVERIFY(log.contains(QStringLiteral("Already listening to meetings for user: tab1")));
        const DocMap retitled{{QStringLiteral("title"), DocValue("A2")},
                              {QStringLiteral("updatedAt"), DocValue(at(6))}};
        QVERIFY(write("tab1-a", cloud::WriteMode::Merge, retitled));
        QTRY_COMPARE_WITH_TIMEOUT(ids(tab().meetings.get()), (QStringList{"tab1-a", "tab1-b"}),
                                  kRealWorkWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(tab().emailSuggestions.get().value("bob@example.com").count(), 2,
                                  kRealWorkWaitMs);
        QTest::qWait(200);
        QCOMPARE(tab().emailSuggestions.get().value("bob@example.com").count(), 2);

        // The current meeting follows the list; one that leaves the result keeps its row.
        tab().setCurrentMeeting(tab().meetings.get().front());
        QTRY_VERIFY_WITH_TIMEOUT(tab().isInSpecificMeeting(QStringLiteral("tab1-a")),
                                 kRealWorkWaitMs);
        QVERIFY(write("tab1-a", cloud::WriteMode::Merge,
                      {{QStringLiteral("participantIds"), DocValue(QStringList{"other"})},
                       {QStringLiteral("updatedAt"), DocValue(at(7))}}));
        QTRY_COMPARE_WITH_TIMEOUT(ids(tab().meetings.get()), QStringList{"tab1-b"},
                                  kRealWorkWaitMs);
        QVERIFY(m_fixture.root().db().realm->find<db::RMeeting>(QStringLiteral("tab1-a")));
        QVERIFY(tab().isInSpecificMeeting(QStringLiteral("tab1-a")));

        // Signing out leaves nothing of this account for the next one.
        waitTask(m_fixture.state().account.signOut(false));
        QVERIFY(!tab().isListening());
        QVERIFY(!tab().listeningUserId());
        QVERIFY(tab().meetings.get().isEmpty());
        QVERIFY(tab().emailSuggestions.get().isEmpty());
        QVERIFY(tab().knownParticipantIds.get().isEmpty());
        QVERIFY(!tab().currentMeeting.get());
        QVERIFY(tab().suggestEmails(QString()).isEmpty());
        // A meeting written afterwards reaches nobody.
        QVERIFY(write("tab1-d", cloud::WriteMode::Set, meetingDoc({"tab1"}, 8, "D")));
        QTest::qWait(300);
        QVERIFY(tab().meetings.get().isEmpty());
    }

    void anotherUserStartsWithAnEmptyBook() {
        QVERIFY(m_fixture.signIn(QStringLiteral("tab2")));
        tab().recordEmailUsed(QStringLiteral("friend@example.com"));
        tab().startListeningToMeetings(QStringLiteral("tab2"));
        QTRY_VERIFY_WITH_TIMEOUT(tab().isListening(), kRealWorkWaitMs);
        // The start-up signs in as somebody else without a sign-out in between.
        QVERIFY(m_fixture.signIn(QStringLiteral("tab3")));
        QVERIFY(!tab().isListening());
        QVERIFY(tab().emailSuggestions.get().isEmpty());
    }

    void emptySnapshotPublishesNothingAndWritesNothing() {
        QVERIFY(m_fixture.signIn(QStringLiteral("tab4")));
        handle({snapshotDoc("tab4-a", meetingDoc({"tab4"}, 1, "A"))});
        QTRY_COMPARE_WITH_TIMEOUT(tab().meetings.get().size(), 1, kRealWorkWaitMs);
        tab().setCurrentMeeting(tab().meetings.get().front());
        QTRY_VERIFY_WITH_TIMEOUT(tab().currentMeeting.get(), kRealWorkWaitMs);
        QVERIFY(waitTask(m_fixture.root().db().realmUtils.write([](db::WriteTxn& txn) {
                    txn.addOrUpdate(db::RMeeting(QStringLiteral("tab4-keep"), at(0), at(0), at(0)));
                })).ok());

        handle({});
        QTRY_VERIFY_WITH_TIMEOUT(tab().meetings.get().isEmpty(), kRealWorkWaitMs);
        QCOMPARE(tab().currentMeeting.get()->id(), QStringLiteral("tab4-a"));
        QVERIFY(m_fixture.root().db().realm->find<db::RMeeting>(QStringLiteral("tab4-a")));
        QVERIFY(m_fixture.root().db().realm->find<db::RMeeting>(QStringLiteral("tab4-keep")));
    }

    // A snapshot rewrites a stored meeting's own columns; its links to profiles and a deletion
    // noted on this device stay as the row holds them.
    void snapshotKeepsTheStoredLinksAndDeletion() {
        QVERIFY(m_fixture.signIn(QStringLiteral("tab7")));
        db::RMeeting stored(QStringLiteral("tab7-a"), at(0), at(0), at(0));
        stored.title = QStringLiteral("Old");
        stored.deletedAt = at(9);
        db::RGuestProfile guest;
        guest.id = QStringLiteral("g-stored");
        guest.name = QStringLiteral("Stored");
        stored.guestProfiles.append(guest);
        QVERIFY(waitTask(m_fixture.root().db().realmUtils.write([stored](db::WriteTxn& txn) {
                    txn.addOrUpdate(stored);
                })).ok());

        DocMap doc = meetingDoc({"tab7"}, 2, "New");
        doc.insert(QStringLiteral("guestProfiles"),
                   DocValue(core::DocArray{guestDoc("g-new", "New", "new@example.com")}));
        handle({snapshotDoc("tab7-a", doc)});
        const auto row = m_fixture.root().db().realm->find<db::RMeeting>(QStringLiteral("tab7-a"));
        QVERIFY(row);
        QCOMPARE(row->title, QStringLiteral("New"));
        QCOMPARE(row->updatedAt.micros(), at(2).micros());
        QCOMPARE(row->status, QStringLiteral("MS_LIVE"));
        QVERIFY(row->deletedAt);
        QCOMPARE(row->deletedAt->micros(), at(9).micros());
        QCOMPARE(row->guestProfiles.size(), 1);
        QCOMPARE(row->guestProfiles.front().id, QStringLiteral("g-stored"));
    }

    void displayNamesAndCounts() {
        QVERIFY(m_fixture.signIn(QStringLiteral("tab5")));
        // First met by address alone, then with a guest profile's name: the name is taken.
        handle({snapshotDoc("tab5-a", meetingDoc({"tab5", "em:Kim@Example.com"}, 1))});
        QCOMPARE(tab().emailSuggestions.get().value("kim@example.com").display(),
                 QStringLiteral("Kim@Example.com"));
        DocMap named = meetingDoc({"tab5", "em:Kim@Example.com", "g-lee"}, 2);
        named.insert(QStringLiteral("guestProfiles"),
                     DocValue(core::DocArray{guestDoc("g1", "Kim Park", "Kim@Example.com"),
                                             guestDoc("g-lee", "Lee", "lee@example.com")}));
        handle({snapshotDoc("tab5-a", named)});
        EmailSuggestion kim = tab().emailSuggestions.get().value("kim@example.com");
        QCOMPARE(kim.display(), QStringLiteral("Kim Park"));
        QCOMPARE(kim.count(), 2);
        QCOMPARE(kim.lastSeen().micros(), at(2).micros());
        QCOMPARE(tab().emailSuggestions.get().value("lee@example.com").display(),
                 QStringLiteral("Lee"));

        // A record that shows a name keeps it; an older snapshot never moves lastSeen back.
        named.insert(QStringLiteral("guestProfiles"),
                     DocValue(core::DocArray{guestDoc("g1", "Other", "Kim@Example.com")}));
        named.insert(QStringLiteral("updatedAt"), DocValue(at(0)));
        handle({snapshotDoc("tab5-a", named)});
        kim = tab().emailSuggestions.get().value("kim@example.com");
        QCOMPARE(kim.display(), QStringLiteral("Kim Park"));
        QCOMPARE(kim.lastSeen().micros(), at(2).micros());
        QCOMPARE(kim.count(), 3);
    }

    void suggestions() {
        QVERIFY(m_fixture.signIn(QStringLiteral("tab6"), QStringLiteral("Me@Example.com")));
        QList<cloud::DocumentSnapshot> docs;
        for (int i = 1; i <= 10; ++i) {
            docs.append(
                snapshotDoc(QStringLiteral("tab6-%1").arg(i),
                            meetingDoc({"tab6", QStringLiteral("em:p%1@example.com").arg(i)}, i)));
        }
        docs.append(snapshotDoc("tab6-me", meetingDoc({"tab6", "em:me@example.com"}, 30)));
        DocMap contains = meetingDoc({"tab6", "em:zed@example.com"}, 20);
        contains.insert(QStringLiteral("guestProfiles"),
                        DocValue(core::DocArray{guestDoc("g", "Zed AB", "zed@example.com")}));
        docs.append(snapshotDoc("tab6-zed", contains));
        docs.append(snapshotDoc("tab6-ab", meetingDoc({"tab6", "em:ab@example.com"}, 15)));
        handle(docs);

        // Empty query: the 8 most recent, never the user's own address.
        QCOMPARE(
            emails(tab().suggestEmails(QString())),
            (QStringList{"zed@example.com", "ab@example.com", "p10@example.com", "p9@example.com",
                         "p8@example.com", "p7@example.com", "p6@example.com", "p5@example.com"}));
        // Trimmed and lower-cased; "contains" ranks with "begins with", by recency alone.
        QCOMPARE(emails(tab().suggestEmails(QStringLiteral("  AB "))),
                 (QStringList{"zed@example.com", "ab@example.com"}));
        QCOMPARE(emails(tab().suggestEmails(QStringLiteral("example"))).size(), 8);

        // Used now: first of all, keyed in lower case, shown as typed.
        tab().recordEmailUsed(QStringLiteral(" New.Person@Example.com"));
        const EmailSuggestion used = tab().recentUsedFirst().front();
        QCOMPARE(used.email(), QStringLiteral("new.person@example.com"));
        QCOMPARE(used.display(), QStringLiteral(" New.Person@Example.com"));
        QCOMPARE(used.count(), 1);
        QVERIFY(used.lastUsed());
        tab().recordEmailUsed(QStringLiteral("p1@example.com"));
        QCOMPARE(emails(tab().suggestEmails(QString())).mid(0, 2),
                 (QStringList{"p1@example.com", "new.person@example.com"}));
        QCOMPARE(tab().emailSuggestions.get().value("p1@example.com").count(), 1);
    }
};

QTEST_GUILESS_MAIN(MeetingTabServiceTest)
#include "test_meeting_tab_service.moc"
