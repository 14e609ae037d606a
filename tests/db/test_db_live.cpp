/*
 * Writes to a temporary database and checks what live query results report and hold afterwards. A
 * commit only schedules a delivery; once the event loop runs, the live result updates its rows and
 * emits one CollectionChange with deleted, inserted and modified indexes. The tests therefore
 * commit, call processEvents, and then compare the signal or the rows. Several of them also replay
 * the change on a mirror list, which must end up equal to the live rows. The remaining tests cover
 * the diff on plain keys, sorting and limits, and what is left after the database closes.
 */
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

// Meeting "mt" is the one the queries here ask for, so passing another meeting makes a row that
// those live results must ignore.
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

// The order of the three steps matters. Deletions are indexes into the old rows and go from last
// to first, so that a removal does not shift those still to come. Insertions are indexes into the
// new rows and go in ascending order, and modifications use final positions, so they come last.
// For "abcd" to "xbdy", deletions {0, 2} leave "bd", then insertions {0, 3} give "xbd" and "xbdy".
QList<Row> applyChange(QList<Row> rows, const CollectionChange& change, const QList<Row>& next) {
    for (auto it = change.deletions.crbegin(); it != change.deletions.crend(); ++it)
        rows.removeAt(*it);
    for (int index : change.insertions)
        rows.insert(index, next[index]);
    for (int index : change.modifications)
        rows[index] = next[index];
    return rows;
}

// Each character becomes one row with that character as its key. Keys listed in modified get the
// value "new": "abc" with "bc" gives a=old, b=new, c=new.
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

// Only the id and the text are compared through these rows; a changed createdAt shows up as a
// different position, not as a different value.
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
        // The live result is created before the first write, so that m1 arrives as a change and
        // not as part of the initial rows.
        auto live = db->live(queries::messagesOfMeeting("mt"));
        QSignalSpy spy(live.get(), &LiveResultsBase::changed);
        QVERIFY(live->isEmpty());

        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      txn.addOrUpdate(message("m1", 10));
                      // Running the event loop inside the open transaction shows that nothing is
                      // queued before the commit; without this call the zero below would prove
                      // less.
                      QCoreApplication::processEvents();
                      QCOMPARE(spy.count(), 0);
                  }).ok());
        QCOMPARE(spy.count(), 0); // delivered on the event loop, not inside the commit
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
        // The fields are deletions, insertions and modifications, in that order.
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
                      // The same content as already stored, so this write must not count as a
                      // modification.
                      txn.addOrUpdate(changed);
                  }).ok());
        // fail() makes the transaction return an error and m2 is rolled back; the later index
        // checks would be off by one if it had stayed.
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
        // Both indexes refer to the final order m0, m1, m3, although m3 was committed first.
        QCOMPARE(changeAt(spy, 2), (CollectionChange{{}, {0, 2}, {}}));

        QVERIFY(
            db->transaction([&](WriteTxn& txn) { txn.removeByKey<RMeetingMessage>("m1"); }).ok());
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 4);
        // Deletions count in the rows before the change, where m1 stood between m0 and m3.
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
        // The dependency on the guest class is what lets a commit that writes no meeting still
        // reach this live result.
        QVERIFY(live->dependencies().contains("RGuestProfile"));

        // Only a message is stored here; its linked guest has the same key "g1" as the one in the
        // meeting, so storing the message also renames the meeting's guest.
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
        // The meeting itself stays, so losing a guest is reported as a modification of row 0 and
        // not as a deletion.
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
                          // A user starts without a config, so one must be assigned before its
                          // fields can be set.
                          u.config = RConfig{};
                          u.config->systemNoti = true;
                      }));
                      // A missing key makes modify return false without failing the transaction,
                      // whose result must still be ok.
                      QVERIFY(!txn.modify<RUser>("nobody", [](RUser&) {}));
                  }).ok());
        // A read after the commit sees it at once; the live result after the event loop.
        QVERIFY(db->find<RUser>("u1")->config->systemNoti);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
        QVERIFY(live->at(0).config->systemNoti);
    }

    // The moved column pins how few rows the diff may move. A reordered row costs one deletion and
    // one insertion, so the best result keeps the longest run of keys already in the right order.
    // "abcde" reversed keeps one key and moves 4; in "interleaved" the six old keys come as b a d
    // f c e, of which three, such as b d f, can stay, so 3 move.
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
        // Both rows are modified as well as swapped: one is moved, and the one that stays must
        // still be reported as modified for its new value to arrive.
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
        // Keys alone decide which rows are the same; the callback gets an old and a new index and
        // decides whether a row that was kept has changed content.
        const CollectionChange change =
            diffRows(keysOf(oldRows), keysOf(newRows),
                     [&](int i, int j) { return oldRows[i] == newRows[j]; });
        QCOMPARE(applyChange(oldRows, change, newRows), newRows);
        // Keys absent from the new rows must be deleted in any case, so the deletions beyond them
        // are the moves. "abcd" to "xbdy" loses a and c, which gives 2 + 0.
        int gone = 0;
        for (QChar c : before)
            gone += after.contains(c) ? 0 : 1;
        QCOMPARE(change.deletions.size(), gone + moved);
        // applyChange inserts from front to back, so each index is right only if the smaller ones
        // have been filled already.
        QVERIFY(std::is_sorted(change.insertions.begin(), change.insertions.end()));
    }

    // A sorted live result followed through inserts, re-sorting updates and deletes.
    void aModelCanFollowTheChanges() {
        TempDatabase db;
        auto live = db->live(queries::messagesOfMeeting("mt"));
        QList<Row> mirror;
        // The live result already holds its new rows when the signal arrives, so the slot can take
        // inserted and modified values from it by index.
        connect(live.get(), &LiveResultsBase::changed, this,
                [&](const CollectionChange& c) { mirror = applyChange(mirror, c, rowsOf(*live)); });
        // Delivery is forced after each commit, so every write is compared on its own and a wrong
        // index cannot be hidden by a later change.
        const auto write = [&](const std::function<void(WriteTxn&)>& body) {
            QVERIFY(db->transaction(body).ok());
            QCoreApplication::processEvents();
            QCOMPARE(mirror, rowsOf(*live));
        };
        write([](WriteTxn& txn) {
            for (int i = 0; i < 6; ++i)
                txn.addOrUpdate(message(QString("m%1").arg(i), i * 10));
        });
        // The order goes from m0 m1 m2 m3 m4 m5 to m5 m1 m3 m4 m0: 45 falls after m4 at 40, and -1
        // comes before m1 at 10.
        write([](WriteTxn& txn) {
            auto m = message("m0", 45); // moves to the middle
            m.text = "late";
            txn.addOrUpdate(m);
            txn.addOrUpdate(message("m5", -1)); // moves to the front
            txn.removeByKey<RMeetingMessage>("m2");
        });
        // The filter removes m3, m4 and m0 at 30, 40 and 45. With m9 at 15 the result is m5, m1,
        // m9, hence the size of 3 below.
        write([](WriteTxn& txn) {
            txn.removeWhere(Query<RMeetingMessage>::where(R"("createdAt" > ?)", {at(20)}));
            txn.addOrUpdate(message("m9", 15));
        });
        QCOMPARE(live->size(), 3);
    }

    // Sorts on integer columns run in the program, not in SQLite: the order must be SQLite's,
    // ties in table order, a limit applied after the sort, for queries and for live results.
    void integerSortsKeepSqlitesOrder_data() {
        QTest::addColumn<bool>("byDurationFirst");
        QTest::addColumn<bool>("newestFirst");
        QTest::addColumn<int>("limit");
        QTest::newRow("time") << false << false << -1;
        QTest::newRow("time, newest first") << false << true << -1;
        QTest::newRow("time, newest 7") << false << true << 7;
        QTest::newRow("duration, then time newest first") << true << true << -1;
        QTest::newRow("duration, then time, first 11") << true << false << 11;
    }
    void integerSortsKeepSqlitesOrder() {
        QFETCH(bool, byDurationFirst);
        QFETCH(bool, newestFirst);
        QFETCH(int, limit);
        TempDatabase db;
        // Equal times and durations in every order, so that ties decide much of it.
        std::vector<RMeetingMessage> stored;
        for (int i = 0; i < 30; ++i) {
            // Times repeat every 10 rows, so each occurs three times, and durations cycle through
            // -1, 1, 0. Sorting by time alone therefore meets ties of three, while duration and
            // time together differ for all 30 rows. The ids are padded to two digits so that their
            // text order is also the order of insertion.
            auto m = message(QString("m%1").arg(i, 2, 10, QChar('0')), (i * 7) % 10);
            m.durationSeconds = (i * 5) % 3 - 1; // negative too
            stored.push_back(m);
        }
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdateAll(stored); }).ok());

        auto query = queries::allMessagesOfMeeting("mt");
        // The first sortedBy call gives the leading column and later calls break its ties, so the
        // duration has to be added before the time.
        if (byDurationFirst)
            query.sortedBy("durationSeconds");
        query.sortedBy("createdAt", newestFirst ? SortOrder::Descending : SortOrder::Ascending);
        if (limit >= 0)
            query.limitedTo(limit);

        std::vector<RMeetingMessage> expected = stored; // in table order
        // A stable sort leaves equal rows in table order, also when descending, because the
        // comparison is turned round and not the finished list. The newest 7 are thus m07 m17 m27
        // at time 9, m04 m14 m24 at 8 and m01 at 7, and the cut inside the last tie shows whether
        // the limit and the tie order agree.
        std::stable_sort(expected.begin(), expected.end(), [&](const auto& a, const auto& b) {
            if (byDurationFirst && a.durationSeconds != b.durationSeconds)
                return a.durationSeconds < b.durationSeconds;
            return newestFirst ? a.createdAt > b.createdAt : a.createdAt < b.createdAt;
        });
        // Cut after sorting; the limits used are below 30, so this only ever shortens the list.
        if (limit >= 0)
            expected.resize(size_t(limit));
        const auto idsOf = [](const std::vector<RMeetingMessage>& rows) {
            QStringList ids;
            for (const auto& m : rows)
                ids.append(m.id);
            return ids;
        };
        QCOMPARE(idsOf(db->objects(query)), idsOf(expected));

        // The live result's keys come the same way, after a commit that touches one row.
        auto live = db->live(query);
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      // Only the text changes, so no sort column is touched and the ids must come
                      // back in the same order.
                      auto m = stored[3];
                      m.text = "edited";
                      txn.addOrUpdate(m);
                  }).ok());
        QCoreApplication::processEvents();
        QCOMPARE(idsOf(live->rows()), idsOf(db->objects(query)));
    }

    // After each commit a live result re-reads only its keys and the rows written, keeps the
    // others where they stand and rebuilds the stretch between: its rows must be the query's,
    // and a model following its changes must end up with them too.
    void aLongResultFollowsEditsAnywhere_data() {
        QTest::addColumn<QString>("edit");
        // These names also select the branch in the test. A name that matches no branch there ends
        // in the last one, which writes to another meeting, so a new edit needs both an entry here
        // and a branch of its own.
        for (const char* edit :
             {"insert at the end", "insert at the front", "insert in the middle", "insert a tie",
              "delete the first", "delete the last", "delete in the middle",
              "modify near the front", "modify near the end", "move to the front",
              "move to the end", "swap neighbours", "several at once", "nothing of ours"})
            QTest::newRow(edit) << QString::fromLatin1(edit);
    }
    // Runs each edit in both sort directions, so that one applied at the last row when ascending
    // hits the first row when descending.
    void aLongResultFollowsEditsAnywhere() {
        QFETCH(QString, edit);
        for (const bool newestFirst : {false, true}) {
            TempDatabase db;
            std::vector<RMeetingMessage> stored;
            // Times are ten apart, from m0 at 0 to m39 at 390, which leaves room to place a row
            // between two neighbours.
            for (int i = 0; i < 40; ++i)
                stored.push_back(message(QString("m%1").arg(i), i * 10));
            QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdateAll(stored); }).ok());
            auto query = queries::allMessagesOfMeeting("mt").sortedBy(
                "createdAt", newestFirst ? SortOrder::Descending : SortOrder::Ascending);
            auto live = db->live(query);
            // Changes are relative to the rows already delivered, so the mirror must start from
            // the current ones and not from an empty list.
            QList<Row> mirror = rowsOf(*live);
            connect(live.get(), &LiveResultsBase::changed, this, [&](const CollectionChange& c) {
                mirror = applyChange(mirror, c, rowsOf(*live));
            });

            QVERIFY(db->transaction([&](WriteTxn& txn) {
                          // Both helpers start from the row as first stored and alter one field,
                          // so calling them twice for one row would lose the first alteration.
                          const auto moved = [&](int i, qint64 t) {
                              auto m = stored[size_t(i)];
                              m.createdAt = at(t);
                              txn.addOrUpdate(m);
                          };
                          const auto edited = [&](int i) {
                              auto m = stored[size_t(i)];
                              m.text = "edited";
                              txn.addOrUpdate(m);
                          };
                          // The times pick the spot: 205 falls between m20 and m21, 200 ties with
                          // m20, and 135 takes m12 just past m13 at 130, which swaps the two.
                          if (edit == "insert at the end")
                              txn.addOrUpdate(message("new", 1000));
                          else if (edit == "insert at the front")
                              txn.addOrUpdate(message("new", -5));
                          else if (edit == "insert in the middle")
                              txn.addOrUpdate(message("new", 205));
                          else if (edit == "insert a tie")
                              txn.addOrUpdate(message("new", 200));
                          else if (edit == "delete the first")
                              txn.removeByKey<RMeetingMessage>("m0");
                          else if (edit == "delete the last")
                              txn.removeByKey<RMeetingMessage>("m39");
                          else if (edit == "delete in the middle")
                              txn.removeByKey<RMeetingMessage>("m17");
                          else if (edit == "modify near the front")
                              edited(1);
                          else if (edit == "modify near the end")
                              edited(38);
                          else if (edit == "move to the front")
                              moved(25, -1);
                          else if (edit == "move to the end")
                              moved(5, 999);
                          else if (edit == "swap neighbours")
                              moved(12, 135);
                          else if (edit == "several at once") {
                              // These edits lie far apart, so much of the list between them is
                              // unchanged but shifted: m3 goes, m20 lands between m0 and m1, m30
                              // changes in place, "new" at 301 comes next to it, and "newer" goes
                              // to the end.
                              txn.removeByKey<RMeetingMessage>("m3");
                              edited(30);
                              moved(20, 5);
                              txn.addOrUpdate(message("new", 301));
                              txn.addOrUpdate(message("newer", 2000));
                          } else
                              txn.addOrUpdate(message("elsewhere", 100, "other"));
                      }).ok());
            QCoreApplication::processEvents();
            // Whole rows are compared with a fresh query here, while the mirror below checks ids
            // and texts as the signal delivered them.
            QVERIFY(live->rows() == db->objects(query));
            QCOMPARE(mirror, rowsOf(*live));
        }
    }

    void resultsOutliveTheDatabase() {
        TempDatabase db;
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(message("m1", 1)); }).ok());
        auto live = db->live<RMeetingMessage>();
        QVERIFY(live->isAttached());
        // No event loop turn follows before the close, so m2 is committed but not yet delivered.
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(message("m2", 2)); }).ok());
        db->close(); // the pending delivery is dropped
        QCoreApplication::processEvents();
        QVERIFY(!live->isAttached());
        // The live result keeps the rows it last held, which is m1 alone, although m2 is in the
        // file.
        QCOMPARE(live->size(), 1);
        db.close();
        // With the database gone, even an explicit refresh must leave the old rows in place
        // instead of clearing them.
        live->refreshNow();
        QCOMPARE(live->size(), 1);
    }
};

// This main creates a QCoreApplication, whose event loop the processEvents calls need to deliver
// the changes.
QTEST_GUILESS_MAIN(DbLiveTest)
#include "test_db_live.moc"
