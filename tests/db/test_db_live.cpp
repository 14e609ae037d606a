#include "db/queries/meeting_message_queries.h"

#include "db_test_support.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace mavunt::db;
using mavunt::core::Instant;
using mavunt::db::test::at;
using mavunt::db::test::TempDatabase;

Q_DECLARE_METATYPE(QList<int>)

namespace {

RMeetingMessage message(const QString& id, qint64 t, const QString& meeting = "mt") {
    RMeetingMessage m(id, at(t));
    m.meetingId = meeting;
    return m;
}

CollectionChange changeAt(const QSignalSpy& spy, int i) {
    return spy.at(i).at(0).value<CollectionChange>();
}

// What a list model holds: it follows the changes the way QAbstractItemModel rows are moved.
struct Row {
    QString key;
    QString value;
    bool operator==(const Row&) const = default;
};

QList<Row> applyChange(QList<Row> rows, const CollectionChange& change, const QList<Row>& next) {
    for (auto it = change.deletions.crbegin(); it != change.deletions.crend(); ++it)
        rows.removeAt(*it);
    for (int index : change.insertions)
        rows.insert(index, next[index]);
    for (int index : change.modifications)
        rows[index] = next[index];
    return rows;
}

QList<Row> rowsOf(const QString& keys, const QString& modified = {}) {
    QList<Row> rows;
    for (QChar key : keys)
        rows.append({key, modified.contains(key) ? "new" : "old"});
    return rows;
}

std::vector<QByteArray> keysOf(const QList<Row>& rows) {
    std::vector<QByteArray> keys;
    for (const Row& row : rows)
        keys.push_back(row.key.toUtf8());
    return keys;
}

QList<Row> rowsOf(const LiveResults<RMeetingMessage>& live) {
    QList<Row> rows;
    for (const RMeetingMessage& m : live.rows())
        rows.append({m.id, m.text});
    return rows;
}

} // namespace

class DbLiveTest : public QObject {
    Q_OBJECT

private slots:
    void emitsOncePerCommitAfterTheCommit() {
        TempDatabase db;
        auto live = db->live(queries::messagesOfMeeting("mt"));
        QSignalSpy spy(live.get(), &LiveResultsBase::changed);
        QVERIFY(live->isEmpty());

        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      txn.addOrUpdate(message("m1", 10));
                      QCoreApplication::processEvents();
                      QCOMPARE(spy.count(), 0);
                  }).ok());
        QCOMPARE(spy.count(), 0); // delivered on the event loop, not inside the commit
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(changeAt(spy, 0), (CollectionChange{{}, {0}, {}}));
        QCOMPARE(live->size(), 1);

        auto changed = message("m1", 10);
        changed.text = "edited";
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(changed); }).ok());
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(changeAt(spy, 1), (CollectionChange{{}, {}, {0}}));
        QCOMPARE(live->at(0).text, QString("edited"));

        // Nothing for another class, for rows outside the query, for an identical store, or
        // for a rolled-back transaction.
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      txn.addOrUpdate(RUser("u1", at(0)));
                      txn.addOrUpdate(message("x", 5, "elsewhere"));
                      txn.addOrUpdate(changed);
                  }).ok());
        QVERIFY(!db->transaction([&](WriteTxn& txn) {
                       txn.addOrUpdate(message("m2", 20));
                       txn.fail(mavunt::core::Error::make(mavunt::core::errc::kCancelled));
                   }).ok());
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 2);

        // Two commits within one event-loop turn come as one change.
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(message("m3", 30)); }).ok());
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(message("m0", 0)); }).ok());
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 3);
        QCOMPARE(changeAt(spy, 2), (CollectionChange{{}, {0, 2}, {}}));

        QVERIFY(
            db->transaction([&](WriteTxn& txn) { txn.removeByKey<RMeetingMessage>("m1"); }).ok());
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 4);
        QCOMPARE(changeAt(spy, 3), (CollectionChange{{1}, {}, {}}));
        QCOMPARE(live->size(), 2);
    }

    // A meeting reads its guests through links, so a change to a guest modifies the meeting.
    void changesToLinkedObjectsModifyTheOwner() {
        TempDatabase db;
        RMeeting meeting("mt", at(0), at(0), at(0));
        meeting.guestProfiles = {RGuestProfile("g1", at(0), at(0))};
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(meeting); }).ok());
        auto live = db->live<RMeeting>();
        QSignalSpy spy(live.get(), &LiveResultsBase::changed);
        QVERIFY(live->dependencies().contains("RGuestProfile"));

        auto m = message("m1", 1);
        m.guestProfile = RGuestProfile("g1", at(0), at(0));
        m.guestProfile->name = "Renamed";
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(m); }).ok());
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(changeAt(spy, 0), (CollectionChange{{}, {}, {0}}));
        QCOMPARE(live->at(0).guestProfiles.value(0).name, QString("Renamed"));

        // Deleting the guest takes it out of the meeting's list.
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.removeByKey<RGuestProfile>("g1"); }).ok());
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(changeAt(spy, 1), (CollectionChange{{}, {}, {0}}));
        QVERIFY(live->at(0).guestProfiles.isEmpty());
    }

    void oneObjectFollowedByKey() {
        TempDatabase db;
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(RUser("u1", at(0))); }).ok());
        auto live = db->live(Query<RUser>::byKey("u1"));
        QSignalSpy spy(live.get(), &LiveResultsBase::changed);
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      QVERIFY(txn.modify<RUser>("u1", [](RUser& u) {
                          u.config = RConfig{};
                          u.config->systemNoti = true;
                      }));
                      QVERIFY(!txn.modify<RUser>("nobody", [](RUser&) {}));
                  }).ok());
        // A read after the commit sees it at once; the live result after the event loop.
        QVERIFY(db->find<RUser>("u1")->config->systemNoti);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
        QVERIFY(live->at(0).config->systemNoti);
    }

    void diff_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("modified");
        QTest::addColumn<int>("moved"); // rows reported as deleted and inserted again
        QTest::newRow("nothing") << "abc"
                                 << "abc"
                                 << "" << 0;
        QTest::newRow("insert in the middle") << "abc"
                                              << "abxc"
                                              << "" << 0;
        QTest::newRow("delete and insert") << "abcd"
                                           << "xbdy"
                                           << "" << 0;
        QTest::newRow("modify") << "abc"
                                << "abc"
                                << "bc" << 0;
        QTest::newRow("last to front") << "abcd"
                                       << "dabc"
                                       << "" << 1;
        QTest::newRow("swap with a change") << "ab"
                                            << "ba"
                                            << "ab" << 1;
        QTest::newRow("reverse") << "abcde"
                                 << "edcba"
                                 << "" << 4;
        QTest::newRow("interleaved") << "abcdef"
                                     << "bxadfce"
                                     << "f" << 3;
        QTest::newRow("from empty") << ""
                                    << "ab"
                                    << "" << 0;
        QTest::newRow("to empty") << "ab"
                                  << ""
                                  << "" << 0;
    }

    // Applying the change to the old rows, as a list model would, gives the new rows.
    void diff() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, modified);
        QFETCH(int, moved);
        const QList<Row> oldRows = rowsOf(before);
        const QList<Row> newRows = rowsOf(after, modified);
        const CollectionChange change =
            diffRows(keysOf(oldRows), keysOf(newRows),
                     [&](int i, int j) { return oldRows[i] == newRows[j]; });
        QCOMPARE(applyChange(oldRows, change, newRows), newRows);
        int gone = 0;
        for (QChar c : before)
            gone += after.contains(c) ? 0 : 1;
        QCOMPARE(change.deletions.size(), gone + moved);
        QVERIFY(std::is_sorted(change.insertions.begin(), change.insertions.end()));
    }

    // A sorted live result followed through inserts, re-sorting updates and deletes.
    void aModelCanFollowTheChanges() {
        TempDatabase db;
        auto live = db->live(queries::messagesOfMeeting("mt"));
        QList<Row> mirror;
        connect(live.get(), &LiveResultsBase::changed, this,
                [&](const CollectionChange& c) { mirror = applyChange(mirror, c, rowsOf(*live)); });
        const auto write = [&](const std::function<void(WriteTxn&)>& body) {
            QVERIFY(db->transaction(body).ok());
            QCoreApplication::processEvents();
            QCOMPARE(mirror, rowsOf(*live));
        };
        write([](WriteTxn& txn) {
            for (int i = 0; i < 6; ++i)
                txn.addOrUpdate(message(QString("m%1").arg(i), i * 10));
        });
        write([](WriteTxn& txn) {
            auto m = message("m0", 45); // moves to the middle
            m.text = "late";
            txn.addOrUpdate(m);
            txn.addOrUpdate(message("m5", -1)); // moves to the front
            txn.removeByKey<RMeetingMessage>("m2");
        });
        write([](WriteTxn& txn) {
            txn.removeWhere(Query<RMeetingMessage>::where(R"("createdAt" > ?)", {at(20)}));
            txn.addOrUpdate(message("m9", 15));
        });
        QCOMPARE(live->size(), 3);
    }

    void resultsOutliveTheDatabase() {
        TempDatabase db;
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(message("m1", 1)); }).ok());
        auto live = db->live<RMeetingMessage>();
        QVERIFY(live->isAttached());
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(message("m2", 2)); }).ok());
        db->close(); // the pending delivery is dropped
        QCoreApplication::processEvents();
        QVERIFY(!live->isAttached());
        QCOMPARE(live->size(), 1);
        db.close();
        live->refreshNow();
        QCOMPARE(live->size(), 1);
    }
};

QTEST_GUILESS_MAIN(DbLiveTest)
#include "test_db_live.moc"
