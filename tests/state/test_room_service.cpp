// The room's stored side on a real database: the live message list of each tab follows the rows
// through inserts, visibility flips and deletions (its change steps rebuild what it lists), the
// message reads and writes the rooms use, and the recordings' folder.
#include "state/room_service.h"

#include "db/db_test_support.h"
#include "db/engine/database.h"
#include "db/queries/meeting_message_queries.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "db/write_queue.h"
#include "support/wait_for.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

const QString kMeeting = QStringLiteral("m1");
const QString kAlice = QStringLiteral("alice");
const QString kBob = QStringLiteral("bob");

class Fixture {
public:
    Fixture() {
        auto opened = db::Database::open(m_dir.filePath(QStringLiteral("test.db")),
                                         db::test::testKey(), db::mavuntSchema());
        if (opened)
            realm = std::move(opened.value());
        queue = std::make_unique<db::WriteQueue>();
    }

    // A row of the meeting, `second` seconds into it.
    void store(const QString& id, const QString& visibility, const QString& sender, int second,
               const QString& state = QStringLiteral("sent"),
               const QString& type = QStringLiteral("MT_TEXT")) {
        db::RMeetingMessage row(id, core::Instant::fromMicros(qint64(second) * 1000000));
        row.meetingId = kMeeting;
        row.senderId = sender;
        row.visibilityType = visibility;
        row.state = state;
        row.type = type;
        QVERIFY(realm->transaction([&](db::WriteTxn& txn) { txn.addOrUpdate(row); }).ok());
    }

    void setVisibility(const QString& id, const QString& visibility) {
        QVERIFY(realm
                    ->transaction([&](db::WriteTxn& txn) {
                        txn.modify<db::RMeetingMessage>(
                            db::PrimaryKey(id),
                            [&](db::RMeetingMessage& row) { row.visibilityType = visibility; });
                    })
                    .ok());
    }

    void remove(const QString& id) {
        QVERIFY(realm
                    ->transaction([&](db::WriteTxn& txn) {
                        txn.removeByKey<db::RMeetingMessage>(db::PrimaryKey(id));
                    })
                    .ok());
    }

    std::unique_ptr<state::MessageListSource> list(bool privateTab, const QString& user = kAlice) {
        return state::liveMessageList(realm->live(db::queries::messagesOfMeeting(kMeeting)),
                                      privateTab, user);
    }

    QTemporaryDir m_dir;
    QTemporaryDir docs;
    std::unique_ptr<db::Database> realm;
    std::unique_ptr<db::WriteQueue> queue;
    db::RealmUtils realmUtils{realm, queue};
    state::RoomService rooms{realmUtils, nullptr, docs.path()};
};

QStringList idsOf(const QList<state::RoomMessageItem>& items) {
    QStringList ids;
    for (const state::RoomMessageItem& item : items)
        ids.append(item.message.id());
    return ids;
}

QStringList idsOf(const state::MessageListSource& source) {
    return idsOf(source.slice(0, source.count()));
}

// What a list keeps of a source: its ids, changed only by the source's steps.
class Mirror {
public:
    explicit Mirror(state::MessageListSource& source) : ids(idsOf(source)) {
        QObject::connect(&source, &state::MessageListSource::changed, &source,
                         [this](const std::vector<state::MessageListStep>& steps) {
                             ++changes;
                             for (const state::MessageListStep& step : steps) {
                                 switch (step.kind) {
                                 case state::MessageListStep::Kind::remove:
                                     ids.removeAt(step.index);
                                     break;
                                 case state::MessageListStep::Kind::insert:
                                     ids.insert(step.index, step.item.message.id());
                                     break;
                                 case state::MessageListStep::Kind::change:
                                     ids[step.index] = step.item.message.id();
                                     break;
                                 }
                             }
                         });
    }
    QStringList ids;
    int changes = 0;
};

} // namespace

class TestRoomService : public QObject {
    Q_OBJECT

private slots:
    // Each tab lists its own messages; a value this program does not know is in neither list.
    void tabsFilterTheRows() {
        Fixture f;
        QVERIFY(f.realm);
        f.store(QStringLiteral("shared"), QStringLiteral("EVT_SHARED"), kBob, 1);
        f.store(QStringLiteral("mine"), QStringLiteral("EVT_PRIVATE"), kAlice, 2);
        f.store(QStringLiteral("bobs"), QStringLiteral("EVT_PRIVATE"), kBob, 3);
        f.store(QStringLiteral("odd"), QStringLiteral("EVT_SOMETHING_NEW"), kAlice, 4);
        auto pub = f.list(false);
        auto own = f.list(true);
        QCOMPARE(idsOf(*pub), QStringList{QStringLiteral("shared")});
        QCOMPARE(idsOf(*own), QStringList{QStringLiteral("mine")});
        // Another user's Private tab.
        own->setUserId(kBob);
        QCOMPARE(idsOf(*own), QStringList{QStringLiteral("bobs")});
    }

    // Slices are clipped to the list; indexOf finds a listed message only.
    void slicesAndPlaces() {
        Fixture f;
        QVERIFY(f.realm);
        for (int i = 0; i < 10; ++i)
            f.store(QStringLiteral("s%1").arg(i), QStringLiteral("EVT_SHARED"), kAlice, i);
        f.store(QStringLiteral("p"), QStringLiteral("EVT_PRIVATE"), kAlice, 20);
        auto pub = f.list(false);
        QCOMPARE(pub->count(), 10);
        QCOMPARE(idsOf(pub->slice(-3, 5)), (QStringList{"s0", "s1"}));
        QCOMPARE(idsOf(pub->slice(8, 5)), (QStringList{"s8", "s9"}));
        QVERIFY(pub->slice(12, 5).isEmpty());
        QCOMPARE(pub->indexOf(QStringLiteral("s7")), 7);
        QCOMPARE(pub->indexOf(QStringLiteral("p")), -1);
        QCOMPARE(pub->indexOf(QStringLiteral("nothing")), -1);
    }

    // Inserts, visibility flips both ways, a change of a listed row and deletions: applying the
    // steps of each change gives what the list holds after it, in both tabs.
    void stepsFollowTheRows() {
        Fixture f;
        QVERIFY(f.realm);
        f.store(QStringLiteral("a"), QStringLiteral("EVT_SHARED"), kAlice, 1);
        f.store(QStringLiteral("b"), QStringLiteral("EVT_PRIVATE"), kAlice, 2);
        f.store(QStringLiteral("c"), QStringLiteral("EVT_SHARED"), kBob, 3);
        auto pub = f.list(false);
        auto own = f.list(true);
        Mirror pubMirror(*pub);
        Mirror ownMirror(*own);
        const auto settled = [&](const QStringList& pubIds, const QStringList& ownIds) {
            QTRY_COMPARE(idsOf(*pub), pubIds);
            QTRY_COMPARE(idsOf(*own), ownIds);
            QCOMPARE(pubMirror.ids, pubIds);
            QCOMPARE(ownMirror.ids, ownIds);
        };
        settled({"a", "c"}, {"b"});

        f.store(QStringLiteral("d"), QStringLiteral("EVT_SHARED"), kAlice, 0);
        f.store(QStringLiteral("e"), QStringLiteral("EVT_PRIVATE"), kAlice, 5);
        settled({"d", "a", "c"}, {"b", "e"});

        f.setVisibility(QStringLiteral("b"), QStringLiteral("EVT_SHARED"));
        f.setVisibility(QStringLiteral("c"), QStringLiteral("EVT_PRIVATE"));
        settled({"d", "a", "b"}, {"e"});

        // A change of a listed row reaches the list as a change, not a new item.
        const int before = pubMirror.changes;
        f.store(QStringLiteral("a"), QStringLiteral("EVT_SHARED"), kAlice, 1,
                QStringLiteral("failed"));
        QTRY_VERIFY(pubMirror.changes > before);
        QCOMPARE(pub->slice(1, 1).value(0).message.status(), QStringLiteral("failed"));

        f.remove(QStringLiteral("d"));
        f.remove(QStringLiteral("e"));
        f.remove(QStringLiteral("c"));
        settled({"a", "b"}, {});
    }

    // What the rooms read and write: a stored message comes back as a message, its visibility
    // changes through the write queue, the failed notes of a user are found, and a missing row
    // is none.
    void messageReadsAndWrites() {
        Fixture f;
        QVERIFY(f.realm);
        models::JMeetingMessage::Fields fields;
        fields.id = state::RoomService::newMessageId();
        fields.meetingId = kMeeting;
        fields.senderId = kAlice;
        fields.type = MT_TEXT;
        fields.text = QStringLiteral("hello");
        fields.visibilityType = PMeetingMessage_EVisibilityType_EVT_SHARED;
        fields.status = QStringLiteral("sending");
        QVERIFY(!fields.id.isEmpty());
        QVERIFY(fields.id != state::RoomService::newMessageId());
        const models::JMeetingMessage note(fields);
        QVERIFY(waitTask(f.rooms.storeMessage(note)).ok());
        const auto found = f.rooms.findMessage(note.id());
        QVERIFY(found);
        QCOMPARE(found->text(), QStringLiteral("hello"));
        QCOMPARE(found->status(), QStringLiteral("sending"));
        QVERIFY(!f.rooms.findMessage(QStringLiteral("none")));

        QVERIFY(
            waitTask(f.rooms.setVisibility(note.id(), PMeetingMessage_EVisibilityType_EVT_PRIVATE))
                .ok());
        QCOMPARE(f.rooms.findMessage(note.id())->visibilityType(),
                 PMeetingMessage_EVisibilityType_EVT_PRIVATE);

        f.store(QStringLiteral("f1"), QStringLiteral("EVT_SHARED"), kAlice, 1,
                QStringLiteral("failed"));
        f.store(QStringLiteral("f2"), QStringLiteral("EVT_SHARED"), kBob, 2,
                QStringLiteral("failed"));
        f.store(QStringLiteral("f3"), QStringLiteral("EVT_SHARED"), kAlice, 3,
                QStringLiteral("failed"), QStringLiteral("MT_AUDIO"));
        f.store(QStringLiteral("f4"), QStringLiteral("EVT_SHARED"), kAlice, 4,
                QStringLiteral("failed"));
        QCOMPARE(f.rooms.failedNoteIds(kMeeting, kAlice), (QStringList{"f1", "f4"}));
        QVERIFY(!f.rooms.transcriptContext(kMeeting));
    }

    // A recording's file is named in the meeting's folder, which is made; an id that cannot
    // name a folder is refused and makes nothing.
    void recordingFiles() {
        Fixture f;
        const auto file = f.rooms.newRecordingFile(kMeeting);
        QVERIFY(file);
        const QString folder = f.docs.path() + QStringLiteral("/audio/meetings/") + kMeeting;
        QVERIFY(QDir(folder).exists());
        QVERIFY(file.value().startsWith(folder + QStringLiteral("/recording_")));
        QVERIFY(file.value().endsWith(QStringLiteral(".ogg")));
        QVERIFY(!f.rooms.newRecordingFile(QStringLiteral("../escape")));
        QVERIFY(!QDir(f.docs.path() + QStringLiteral("/audio/escape")).exists());
        QVERIFY(!QDir(f.docs.path() + QStringLiteral("/audio/meetings/../escape")).exists());
    }
};

QTEST_GUILESS_MAIN(TestRoomService)
#include "test_room_service.moc"
