/*
 * Tests the store from end to end on encrypted database files, with some tests going straight to
 * the connection beneath it. The usual path is to change objects inside a write transaction, check
 * that it succeeded, and read them back by key, by query or by count. The tests on links tell
 * embedded objects, which go with their owner, from linked ones, which are shared by key. Others
 * cover the ready-made queries, rollback, encryption, refused files, locking and the search
 * indexes. Several tests close the database and open its file a second way, and they must close it
 * first.
 */
#include "db/engine/connection.h"
#include "db/engine/substring_tokenizer.h"
#include "db/queries/announcement_queries.h"
#include "db/queries/chunk_queries.h"
#include "db/queries/meeting_message_queries.h"
#include "db/queries/user_queries.h"

#include "db_test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <chrono>
#include <stdexcept>
#include <thread>

using namespace mavunt::db;
using mavunt::core::Instant;
using mavunt::db::test::at;
using mavunt::db::test::TempDatabase;
using mavunt::db::test::testKey;

namespace {

// A whole second, used wherever the time does not matter. Objects that share it cannot be told
// apart by creation time, so tests that check sorting set their own times.
const Instant kT = at(1714557600000000);

// The prefix has 20 hex digits and the number is padded to four, which makes 24: oid(10) ends in
// 000a. A number above 65535 would need five digits, and the unchecked dereference would then act
// on a failed parse.
ObjectId oid(int n) {
    return *ObjectId::fromHex(QString("65f1a2b3c4d5e6f70819%1").arg(n, 4, 16, QChar('0')));
}

// The handle is derived from the id, so that p2 has the handle p2-handle and the queries by handle
// have something to look for.
RProfile profile(const QString& id, const QString& name = "Ann") {
    RProfile p(id, name, "EG_UNSPECIFIED", kT);
    p.handle = id + "-handle";
    return p;
}

// Keeps the order of the rows, because most callers check the sorting of a query. It fits only
// classes whose id is a text.
template <class T> QStringList ids(const std::vector<T>& rows) {
    QStringList out;
    for (const T& row : rows)
        out.append(row.id);
    return out;
}

QStringList idsOf(const QList<RProfile>& rows) {
    QStringList out;
    for (const RProfile& row : rows)
        out.append(row.id);
    return out;
}

// A file that cannot be opened gives an empty array, just as an empty file does, so a caller that
// needs the content must check the size.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The tests that store anything make their own TempDatabase or in-memory connection, so no rows
// pass from one test to the next.
class DbStoreTest : public QObject {
    Q_OBJECT

private slots:
    // Objects built from their constructor arguments alone must come back equal. That covers every
    // default and every absent optional, which are easily mixed up with empty text or zero in a
    // table.
    void bareObjectsSurviveStorage() {
        TempDatabase db;
        const RMeetingMessage message("m1", kT);
        const RMeeting meeting("mt", kT, kT, kT);
        const RUser user("u1", kT);
        const RAnnouncement announcement(oid(1));
        const RMessage chat(oid(2), "r", kT, "p");
        // A failed QVERIFY inside the lambda returns from the lambda only. The test is marked as
        // failed, but the transaction goes on to finish with what was done up to then.
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      QVERIFY(txn.addOrUpdate(message));
                      QVERIFY(txn.addOrUpdate(meeting));
                      QVERIFY(txn.addOrUpdate(user));
                      QVERIFY(txn.addOrUpdate(announcement));
                      QVERIFY(txn.addOrUpdate(chat));
                  }).ok());
        QCOMPARE(db->find<RMeetingMessage>("m1"), message);
        QCOMPARE(db->find<RMeeting>("mt"), meeting);
        QCOMPARE(db->find<RUser>("u1"), user);
        QCOMPARE(db->find<RAnnouncement>(oid(1)), announcement);
        QCOMPARE(db->find<RMessage>(oid(2)), chat);
        // An unknown key gives an empty result, not a default object.
        QVERIFY(!db->find<RUser>("nobody"));
    }

    // Stores rich objects and then poorer ones under the same keys. If the old parts were merged
    // or left behind, they would show up in the second read.
    void restoringReplacesCollectionsWhole() {
        TempDatabase db;
        RMeetingMessage message("m1", kT);
        message.speakerTags = {{1, "Ann", "p1"}, {2, "Bo", ""}};
        message.summary = RSummaryPayload{"m", "old"};
        RLiveTranscriptionChunk chunk("c1", "mt", "m1", kT);
        chunk.texts = {{"en", "hello"}, {"ko", "안녕"}};
        RUser user("u1", kT);
        user.config = RConfig{true, false, false, false, "ECS_NONE", false};
        user.signInProviders = {"ESP_EMAIL", "ESP_GOOGLE"};
        RAnnouncement announcement(oid(1));
        announcement.popup = {{"a", "1", {"x"}}, {"b", "2", {}}};
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      txn.addOrUpdate(message);
                      txn.addOrUpdate(chunk);
                      txn.addOrUpdate(user);
                      txn.addOrUpdate(announcement);
                  }).ok());

        // Two tags become one. The old second tag has to vanish, and not only the first be
        // overwritten.
        message.speakerTags = {{3, "Cy", ""}};
        message.summary.reset();
        chunk.texts.clear();
        // The embedded config is replaced by one with defaults only, so the flag that was true and
        // ECS_NONE must both be gone.
        user.config = RConfig{};
        user.signInProviders = {"ESP_APPLE"};
        announcement.popup = {{"c", "3", {}}};
        announcement.isRead = true;
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      txn.addOrUpdate(message);
                      txn.addOrUpdate(chunk);
                      txn.addOrUpdate(user);
                      txn.addOrUpdate(announcement);
                  }).ok());

        QCOMPARE(db->find<RMeetingMessage>("m1"), message);
        QVERIFY(db->find<RLiveTranscriptionChunk>("c1")->texts.isEmpty());
        QCOMPARE(db->find<RUser>("u1"), user);
        QCOMPARE(db->find<RAnnouncement>(oid(1)), announcement);
        // The second store was an update of m1 and did not add a second row.
        QCOMPARE(db->count<RMeetingMessage>(), 1);
    }

    // Both meetings carry a guest with the key g1. There is one row for that guest, so the latest
    // write is what every owner reads.
    void linkedObjectsAreSharedByKey() {
        TempDatabase db;
        RGuestProfile guest("g1", kT, kT);
        guest.name = "first";
        RMeeting a("a", kT, kT, kT);
        // The list takes a copy of the guest, so the name is still "first" in this meeting when
        // the variable is renamed on the next line.
        a.guestProfiles = {guest};
        guest.name = "second";
        RMeeting b("b", kT, kT, kT);
        b.guestProfiles = {guest};
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      // The order of the two writes decides the name: a stores the guest as
                      // "first", and b then overwrites the same row with "second".
                      txn.addOrUpdate(a);
                      txn.addOrUpdate(b);
                  }).ok());
        QCOMPARE(db->count<RGuestProfile>(), 1);
        // The meeting itself was not written again. Its link leads to the shared row, so it reads
        // the name that the other meeting brought along.
        QCOMPARE(db->find<RMeeting>("a")->guestProfiles.value(0).name, QString("second"));
        QCOMPARE(db->find<RMeeting>("b")->guestProfiles.value(0).name, QString("second"));

        // A message carrying the guest updates it for every meeting that links to it.
        RMeetingMessage message("m1", kT);
        guest.name = "third";
        message.guestProfile = guest;
        message.summary = RSummaryPayload{"m", "body"};
        message.speakerTags = {{1, "Ann", ""}};
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(message); }).ok());
        QCOMPARE(db->find<RMeeting>("a")->guestProfiles.value(0).name, QString("third"));

        // Deleting the message takes its embedded objects along and keeps the guest.
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.remove(message); }).ok());
        QVERIFY(!db->find<RMeetingMessage>("m1"));
        QCOMPARE(db->find<RGuestProfile>("g1")->name, QString("third"));
        QCOMPARE(db->find<RMeeting>("b")->guestProfiles.size(), 1);
        // Stored again bare, the message has none of its old embedded objects.
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      // If the summary or the tag had stayed behind under the key m1, this bare
                      // message would pick it up again and differ from a new one.
                      txn.addOrUpdate(RMeetingMessage("m1", kT));
                  }).ok());
        QCOMPARE(db->find<RMeetingMessage>("m1"), RMeetingMessage("m1", kT));
    }

    // Re-storing a profile must not drop it from the lists and links that point at it; deleting
    // it must remove it from them.
    void profileLinksFollowDeletionOnly() {
        TempDatabase db;
        RMeeting meeting("mt", kT, kT, kT);
        // There are three profiles so that the middle one can be changed: an update that removed
        // it and added it again could drop it from the list or move it to the end.
        meeting.userProfiles = {profile("p1"), profile("p2"), profile("p3")};
        RUser user("u1", kT);
        user.defaultProfile = profile("p2");
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      txn.addOrUpdate(meeting);
                      txn.addOrUpdate(user);
                  }).ok());

        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      // An update must keep the row in place. Deleting and inserting it would set
                      // off the same clearing of links that a real deletion does.
                      txn.addOrUpdate(profile("p2", "renamed"));
                  }).ok());
        QCOMPARE(idsOf(db->find<RMeeting>("mt")->userProfiles), QStringList({"p1", "p2", "p3"}));
        QCOMPARE(db->find<RMeeting>("mt")->userProfiles[1].name, QString("renamed"));
        QCOMPARE(db->find<RUser>("u1")->defaultProfile->name, QString("renamed"));

        QVERIFY(
            db->transaction([&](WriteTxn& txn) { QVERIFY(txn.removeByKey<RProfile>("p2")); }).ok());
        // The gap is closed, and the two that remain keep their order.
        QCOMPARE(idsOf(db->find<RMeeting>("mt")->userProfiles), QStringList({"p1", "p3"}));
        // Deleting the profile empties the user's link to it. The user itself must not be deleted
        // along with it, which the next line checks.
        QVERIFY(!db->find<RUser>("u1")->defaultProfile);
        QVERIFY(db->find<RUser>("u1"));

        // Deleting all profiles at once must clear the links just as deleting one by key does.
        QVERIFY(db->transaction([&](WriteTxn& txn) { QVERIFY(txn.removeAll<RProfile>()); }).ok());
        QVERIFY(db->find<RMeeting>("mt")->userProfiles.isEmpty());
        QCOMPARE(db->count<RMeeting>(), 1);

        // Deleting the owner leaves the linked objects.
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      // The variable still holds p2 although the database has dropped it, so both
                      // are stored again and then only the user is removed, all within one
                      // transaction.
                      txn.addOrUpdate(user.defaultProfile.value());
                      txn.addOrUpdate(user);
                      txn.removeByKey<RUser>("u1");
                  }).ok());
        QVERIFY(db->find<RProfile>("p2"));
    }

    // A room links to a message, which links to files and holds embedded objects. Storing the room
    // alone must store the whole tree.
    void chatLinksAndEmbeddedObjects() {
        TempDatabase db;
        RMessage message(oid(1), "r1", kT, "p");
        message.files = {RFile(oid(10), "p", "u1", "image/png", kT),
                         RFile(oid(11), "p", "u2", "image/png", kT)};
        message.replyTo = RReplyTo("s", "p", kT);
        message.systemMessage = RSystemMessage{"x", {"a"}};
        RRoom room("r1", "group", kT);
        room.recentMsg = message;
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(room); }).ok());
        // The comparison reaches through the room to the message and on to its files, reply and
        // system text.
        QCOMPARE(db->find<RRoom>("r1")->recentMsg, message);

        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.removeByKey<RFile>(oid(10)); }).ok());
        // Of the two files, the deleted one leaves the message's list, and the message stays.
        QCOMPARE(db->find<RMessage>(oid(1))->files.size(), 1);

        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.removeByKey<RMessage>(oid(1)); }).ok());
        // The room survives with an empty link. The count below finds one file, oid(11): it was
        // linked and not embedded, so it outlives its message.
        QVERIFY(!db->find<RRoom>("r1")->recentMsg);
        QCOMPARE(db->count<RFile>(), 1);
    }

    void instantsRoundTripToTheMicrosecondInUtc_data() {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("utc");
        QTest::newRow("local with micros") << Q_INT64_C(1714557600123456) << false;
        QTest::newRow("utc with micros") << Q_INT64_C(1714557600000001) << true;
        // The second time of the chunk is one microsecond later, which is exactly 0 in this row.
        // It must come back as a time and not be taken for an absent one.
        QTest::newRow("before the epoch") << Q_INT64_C(-1) << false;
        // One microsecond later, as the second time is, comes the very last microsecond of the
        // year 9999.
        QTest::newRow("far future") << Q_INT64_C(253402300799999998) << true;
    }

    void instantsRoundTripToTheMicrosecondInUtc() {
        QFETCH(qint64, micros);
        QFETCH(bool, utc);
        // With a zone nine hours from UTC, a conversion that wrongly goes through local time is
        // off by 32,400 seconds and cannot pass by chance. The setting holds for the whole
        // process, so the tests after this one run with it too.
        qputenv("TZ", "Asia/Seoul");
        TempDatabase db;
        RLiveTranscriptionChunk chunk("c1", "m", "mm", Instant::fromMicros(micros, utc));
        chunk.updatedAt = Instant::fromMicros(micros + 1, utc);
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(chunk); }).ok());
        const auto read = db->find<RLiveTranscriptionChunk>("c1");
        QCOMPARE(read->createdAt.micros(), micros);
        // The flag is true in the rows that stored a local time as well, since only the count of
        // microseconds is kept.
        QVERIFY(read->createdAt.isUtc());
        QCOMPARE(read->updatedAt->micros(), micros + 1);
        QVERIFY(read->updatedAt->isUtc());
    }

    // Each row gives a search term and the ids of the chunks that must be found. Chunks found
    // beyond those fail the row too, so the texts include near misses.
    void containsIgnoresCaseAndWildcards_data() {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("found");
        // The second hit comes through the speaker label and not the text. The chunk with HÉLLO is
        // not among the hits: case is ignored, accents are not.
        QTest::newRow("lower finds mixed case") << "hello" << QStringList{"mixed", "speaker"};
        QTest::newRow("accents fold with their case") << "héllo" << QStringList{"accent"};
        // The last letter of the term is the final form of sigma, while the stored capital has
        // only one form. Both must fold to the same letter for this to match.
        QTest::newRow("greek final sigma") << "σίσυφος" << QStringList{"greek"};
        // An ASCII term in a text with a letter that folds to ASCII.
        QTest::newRow("kelvin sign folds to k") << "kelvin" << QStringList{"kelvin"};
        QTest::newRow("ascii term, other case") << "A_B" << QStringList{"underscore"};
        // As a wildcard the sign would match every text. Only "100% sure" may be found, and not
        // "100 percent".
        QTest::newRow("percent is a plain character") << "%" << QStringList{"percent"};
        // As a wildcard for one character the term would also match "axb", which is stored for
        // that reason.
        QTest::newRow("underscore is a plain character") << "a_b" << QStringList{"underscore"};
        QTest::newRow("quote and backslash") << R"('\)" << QStringList{"quote"};
        QTest::newRow("no match") << "absent" << QStringList{};
    }

    void containsIgnoresCaseAndWildcards() {
        QFETCH(QString, term);
        QFETCH(QStringList, found);
        TempDatabase db;
        const QList<std::pair<QString, QString>> texts = {
            {"mixed", "say HeLLo there"}, {"accent", "HÉLLO"},      {"greek", "ΣΊΣΥΦΟΣ"},
            {"percent", "100% sure"},     {"plain", "100 percent"}, {"underscore", "A_B"},
            {"nounderscore", "axb"},      {"quote", R"(it'\s)"},    {"kelvin", "5 \u212Aelvin"}};
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      for (const auto& [id, text] : texts) {
                          RLiveTranscriptionChunk chunk(id, "m", "mm", kT);
                          chunk.text = text;
                          txn.addOrUpdate(chunk);
                      }
                      // This chunk has no text at all and can be found only by its speaker.
                      RLiveTranscriptionChunk labelled("speaker", "m", "mm", kT);
                      labelled.speakerV2 = "Mr HELLO";
                      txn.addOrUpdate(labelled);
                  }).ok());
        // The query's order is not what is tested here, and all chunks share one creation time, so
        // both lists are sorted before they are compared.
        QStringList actual = ids(db->objects(queries::chunksContaining(term)));
        actual.sort();
        found.sort();
        QCOMPARE(actual, found);
    }

    void chunkQueriesFilterAndSort() {
        TempDatabase db;
        // Takes the id, the recording's message, the creation time, the start in the audio and
        // whether the chunk is final. In the rows below, the order by time and the order by audio
        // differ, so a query that sorts by the wrong one fails.
        const auto chunk = [](const QString& id, const QString& message, qint64 t, double start,
                              bool final) {
            RLiveTranscriptionChunk c(id, "mt", message, at(t));
            c.startDuration = start;
            c.isFinal = final;
            return c;
        };
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      txn.addOrUpdate(chunk("a", "m1", 30, 2.0, true));
                      txn.addOrUpdate(chunk("b", "m1", 10, 3.0, false));
                      txn.addOrUpdate(chunk("c", "m2", 20, 1.0, true));
                      txn.addOrUpdate(chunk("d", "m1", 20, 0.5, true));
                      // Belongs to another meeting and has the earliest time, so it would come
                      // first in a list that forgot to filter by meeting.
                      txn.addOrUpdate(RLiveTranscriptionChunk("other", "mt2", "m9", at(5)));
                  }).ok());
        using namespace queries;
        // Sorted by creation time: b at 10, c and d both at 20, a at 30. The chunks c and d tie,
        // and the expected list fixes their order too.
        QCOMPARE(ids(db->objects(chunksOfMeeting("mt"))), QStringList({"b", "c", "d", "a"}));
        // Newest first and strictly before the limit: a is at exactly 30 and is left out. The tied
        // pair is still c, d and is not turned round with the rest.
        QCOMPARE(ids(db->objects(chunksOfMeetingBefore("mt", at(30)))),
                 QStringList({"c", "d", "b"}));
        QCOMPARE(ids(db->objects(interimChunksOfMeeting("mt"))), QStringList({"b"}));
        QCOMPARE(ids(db->objects(finalChunksOfMeetingNewestFirst("mt"))),
                 QStringList({"a", "c", "d"}));
        // Sorted by the start in the audio: d at 0.5, c at 1.0, a at 2.0. The interim chunk b is
        // left out.
        QCOMPARE(ids(db->objects(finalChunksOfMeetingByAudio("mt"))), QStringList({"d", "c", "a"}));
        QCOMPARE(ids(db->objects(finalChunksOfRecordingByAudio("mt", "m1"))),
                 QStringList({"d", "a"}));
        // Narrowed to the recording m1, which drops c. Interim chunks are included here, and the
        // order is by creation time: 10, 20, 30.
        QCOMPARE(ids(db->objects(chunksOfRecording("mt", "m1"))), QStringList({"b", "d", "a"}));
        QCOMPARE(ids(db->objects(chunksOfRecordingByAudio("mt", "m1"))),
                 QStringList({"d", "a", "b"}));
        QCOMPARE(ids(db->objects(chunksOfMeetingByAudio("mt"))), QStringList({"d", "c", "a", "b"}));
    }

    // Each message is named after the query it is there for. The others serve as counterexamples,
    // so a condition dropped from a query brings in an extra id.
    void messageQueries() {
        TempDatabase db;
        const auto message = [](const QString& id, const QString& meeting, qint64 t) {
            RMeetingMessage m(id, at(t));
            m.meetingId = meeting;
            return m;
        };
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      auto audio = message("audio", "mt", 20);
                      audio.type = "MT_AUDIO";
                      auto failed = message("failed", "mt", 10);
                      failed.state = "failed";
                      auto recover = message("recover", "mt", 30);
                      recover.pcmTempPath = R"(["/a.pcm"])";
                      auto uploaded = message("uploaded", "mt", 40);
                      // Has a temporary recording path like the one before, but a storage path as
                      // well, so it must not be offered for recovery.
                      uploaded.pcmTempPath = "/b.pcm";
                      uploaded.storagePath = "gs://b/x";
                      auto repair = message("repair", "other", 50);
                      repair.type = "MT_AUDIO";
                      repair.durationSeconds = 1;
                      repair.filePath = "/r.m4a";
                      // A copy of repair that differs in its key and its duration: with 1 the
                      // recording is up for repair, with 2 it is not. Without the new id it would
                      // simply overwrite the other one.
                      auto longAudio = repair;
                      longAudio.id = "long";
                      longAudio.durationSeconds = 2;
                      txn.addOrUpdateAll(
                          std::vector{audio, failed, recover, uploaded, repair, longAudio});
                  }).ok());
        using namespace queries;
        QCOMPARE(ids(db->objects(messagesOfMeeting("mt"))),
                 QStringList({"failed", "audio", "recover", "uploaded"}));
        // The state sent is the default of a new message, so none of the three sets it. The last
        // two share the time 50 and are expected in the order in which they were stored; by id,
        // long would come before repair.
        QCOMPARE(ids(db->objects(messagesByTypeAndState("MT_AUDIO", "sent"))),
                 QStringList({"audio", "repair", "long"}));
        QCOMPARE(ids(db->objects(messageById("recover"))), QStringList({"recover"}));
        // Only the number of rows is checked, so this test promises nothing about the order of
        // that query.
        QCOMPARE(ids(db->objects(allMessagesOfMeeting("mt"))).size(), 4);
        QCOMPARE(ids(db->objects(unsentMessagesOfMeeting("mt"))), QStringList({"failed"}));
        QCOMPARE(ids(db->objects(audioMessagesOfMeeting("mt"))), QStringList({"audio"}));
        QCOMPARE(ids(db->objects(recordingsToRecover())), QStringList({"recover"}));
        QCOMPARE(ids(db->objects(recordingsToRepair())), QStringList({"repair"}));
    }

    void userAndAnnouncementQueries() {
        TempDatabase db;
        RUser ann("u1", kT);
        ann.phoneNumberHash = "h1";
        ann.defaultProfile = profile("p1");
        RUser bo("u2", kT);
        bo.defaultProfile = profile("p2");
        // This profile is not the default of any user. It is there for the query by the blocked
        // flag and as a handle that must not lead to a user.
        RProfile blocked = profile("p3");
        blocked.blocked = true;
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      txn.addOrUpdateAll(std::vector{ann, bo});
                      txn.addOrUpdate(blocked);
                      txn.addOrUpdateAll(std::vector{RAnnouncement(oid(1)), RAnnouncement(oid(2))});
                  }).ok());
        using namespace queries;
        QCOMPARE(ids(db->objects(usersByPhoneNumberHash("h1"))), QStringList({"u1"}));
        QCOMPARE(ids(db->objects(userById("u2"))), QStringList({"u2"}));
        QCOMPARE(ids(db->objects(usersByDefaultProfileHandle("p2-handle"))), QStringList({"u2"}));
        // A profile with this handle exists, but the query asks for users, and none has it as the
        // default profile.
        QVERIFY(db->objects(usersByDefaultProfileHandle("p3-handle")).empty());
        QCOMPARE(ids(db->objects(profilesByBlocked(true))), QStringList({"p3"}));
        QCOMPARE(ids(db->objects(profilesByBlocked(false))), QStringList({"p1", "p2"}));

        // Of the 2,002 ids in the final list, only oid(2) is stored. The stored oid(1) is not
        // asked for and must not come back.
        QList<ObjectId> wanted = {oid(2), oid(3)};
        for (int i = 100; i < 2100; ++i) // more ids than SQLite takes as separate arguments
            wanted.append(oid(i));
        const auto stored = db->objects(announcementsWithIds(wanted));
        QCOMPARE(stored.size(), size_t(1));
        QCOMPARE(stored.front().id, oid(2));
        // An empty list of ids finds nothing. It does not mean that there is no filter.
        QVERIFY(db->objects(announcementsWithIds({})).empty());
    }

    // Goes through the ways a transaction can fail. After each failure the count shows that the
    // write made before it is gone too.
    void failedTransactionsRollBack() {
        TempDatabase db;
        // An exception thrown in the body does not reach the caller. It is turned into an error
        // that carries the exception's text, and the user added before it is rolled back.
        const auto threw = db->transaction([](WriteTxn& txn) {
            txn.addOrUpdate(RUser("u1", kT));
            throw std::runtime_error("boom");
        });
        QVERIFY(!threw.ok());
        QCOMPARE(threw.error().code, mavunt::core::errc::kTransactionBodyThrew);
        QVERIFY(threw.error().message.contains("boom"));
        QCOMPARE(db->count<RUser>(), 0);

        const auto failed = db->transaction([](WriteTxn& txn) {
            txn.addOrUpdate(RUser("u1", kT));
            // Marks the transaction as failed without leaving the body, which runs on to its end.
            // Further writes answer false, and the error given here is the one that the caller
            // receives.
            txn.fail(mavunt::core::Error::make(mavunt::core::errc::kAborted, "nope"));
            QVERIFY(!txn.addOrUpdate(RUser("u2", kT))); // refused after the failure
        });
        QCOMPARE(failed.error().code, mavunt::core::errc::kAborted);
        QCOMPARE(failed.error().message, QString("nope"));
        QCOMPARE(db->count<RUser>(), 0);

        const auto nested = db->transaction([&](WriteTxn& txn) {
            txn.addOrUpdate(RUser("u1", kT));
            QCOMPARE(db->count<RUser>(), 1); // reads inside see the transaction's changes
            // The inner transaction is refused, but the outer one is not harmed by it and still
            // commits its user.
            const auto inner = db->transaction([](WriteTxn&) {});
            QCOMPARE(inner.error().code, mavunt::core::errc::kNestedTransaction);
        });
        QVERIFY(nested.ok());
        QCOMPARE(db->count<RUser>(), 1);

        db->close();
        QCOMPARE(db->transaction([](WriteTxn&) {}).error().code,
                 mavunt::core::errc::kDatabaseClosed);
        // On a closed database, reads give an empty result, and only transactions report an error.
        // A caller that needs to tell closed from not found has to ask isOpen().
        QVERIFY(!db->find<RUser>("u1"));
        QVERIFY(db->objects<RUser>().empty());

        // Closed by its own body: the body finishes, then the transaction rolls back and fails.
        QVERIFY(db.reopen());
        const auto closedInside = db->transaction([&](WriteTxn& txn) {
            txn.addOrUpdate(RUser("u2", kT));
            // The close takes effect only when the body is done, so the write after it still
            // succeeds. Its success does not mean that it will be kept.
            db->close();
            QVERIFY(txn.addOrUpdate(RUser("u3", kT)));
        });
        QCOMPARE(closedInside.error().code, mavunt::core::errc::kDatabaseClosed);
        QVERIFY(!db->isOpen());
        QVERIFY(db.reopen());
        // Only u1 from the earlier commit is left. Both u2 and u3, written before and after the
        // close, are gone.
        QCOMPARE(ids(db->objects<RUser>()), QStringList({"u1"}));
    }

    // Stores a recognisable sentence in two places, searches the raw bytes of the files for it,
    // and then tries to open the file with wrong keys.
    void fileHoldsNoPlaintextAndNeedsTheKey() {
        TempDatabase db;
        const QString secret = "Quarterly figures for Zanzibar-7731";
        RMeetingMessage message("m1", kT);
        message.text = secret;
        RMessage chat(oid(1), "r", kT, "p");
        chat.body = secret; // also goes through the full-text index
        QVERIFY(db->transaction([&](WriteTxn& txn) {
                      txn.addOrUpdate(message);
                      txn.addOrUpdate(chat);
                  }).ok());
        // While open, the write-ahead log holds the pages.
        for (const char* suffix : {"", "-wal"})
            QVERIFY(!fileBytes(db.path() + suffix).contains(secret.toUtf8()));
        // The database is closed before the main file is read, so that the pages in the log have
        // gone into it.
        db.close();
        const QByteArray bytes = fileBytes(db.path());
        // An unreadable file would give empty bytes and pass the searches below, so the size is
        // checked first.
        QVERIFY(bytes.size() > 0);
        QVERIFY(!bytes.contains(secret.toUtf8()));
        // A plain SQLite file begins with this text. The next line looks for a table name, which
        // would show that the schema could be read.
        QVERIFY(!bytes.contains("SQLite format 3"));
        QVERIFY(!bytes.contains("RMeetingMessage"));

        const auto wrong = Database::open(db.path(), testKey('\x11'), mavuntSchema());
        QVERIFY(!wrong.ok());
        // With the wrong key the first page does not decrypt, so it looks just like a file that is
        // not a database. A damaged file gives the same code in the next test.
        QCOMPARE(wrong.error().code, mavunt::core::errc::kNotADatabase);
        QVERIFY(!Database::open(db.path(), QByteArray(31, 'k'), mavuntSchema()).ok());

        // Opening with the right key still works, so the refused attempts have left the file as it
        // was.
        QVERIFY(db.reopen());
        QCOMPARE(db->find<RMeetingMessage>("m1")->text, secret);
    }

    void damagedFileAndOtherSchemaVersionAreRefused() {
        TempDatabase db;
        db.close();
        Schema newer = mavuntSchema();
        // The file was made with version 151. A schema that differs only in this number must be
        // refused and must not convert the file silently.
        newer.version = 152;
        const auto other = Database::open(db.path(), testKey(), newer);
        QVERIFY(!other.ok());
        QCOMPARE(other.error().code, mavunt::core::errc::kSchemaMismatch);

        QFile file(db.path());
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.seek(0);
        // Overwrites the first 512 bytes. SQLCipher keeps its salt at the start of the file, so
        // even the right key no longer opens it.
        file.write(QByteArray(512, '\x7f'));
        // Closing writes out what QFile still buffers. Without it, the open below could find the
        // file undamaged.
        file.close();
        QCOMPARE(Database::open(db.path(), testKey(), mavuntSchema()).error().code,
                 mavunt::core::errc::kNotADatabase);

        QVERIFY(Database::removeFiles(db.path()).ok());
        QVERIFY(!QFile::exists(db.path()));
        // With the files gone, reopening creates a new database, so removing them is a way back
        // from a damaged file.
        QVERIFY(db.reopen());
    }

    // The statement cache is bounded: more texts than it holds push the least recently used
    // out, never one that is being stepped, and a text pushed out is prepared again.
    void statementCacheStaysBoundedAndKeepsWhatIsInUse() {
        auto conn = Connection::openUnencrypted(QStringLiteral(":memory:"));
        QVERIFY(conn.ok());
        Connection& c = *conn.value();
        QVERIFY(c.exec(QStringLiteral("CREATE TABLE t (n INTEGER)")).ok());
        QVERIFY(c.exec(QStringLiteral("INSERT INTO t VALUES (1), (2), (3)")).ok());
        auto held = c.prepare(QStringLiteral("SELECT n FROM t ORDER BY n"));
        QVERIFY(held);
        // The step puts this statement in the middle of its result. It stays there, on row 1,
        // while the loop below fills the cache.
        QCOMPARE(held->step(), Statement::Step::Row);
        const auto value = [&c](int i) {
            // The number is written into the SQL and not bound, so every i gives a different text
            // and takes a cache entry of its own. The answer is i + 1, or -1 if the statement
            // could not be prepared or gave no row.
            auto stmt = c.prepare(QStringLiteral("SELECT %1 + n FROM t WHERE n = 1").arg(i));
            return stmt && stmt->step() == Statement::Step::Row ? stmt->int64(0) : -1;
        };
        // Twice as many texts as the cache holds, so the earliest ones must have been pushed out
        // by the end.
        for (int i = 0; i < int(Connection::kMaxCached) * 2; ++i)
            QCOMPARE(value(i), qint64(i + 1));
        QCOMPARE(value(0), qint64(1)); // pushed out long ago
        // The held statement was neither finalised nor reset under its holder.
        QCOMPARE(held->int64(0), qint64(1));
        // A reset would start over at 1. Getting 2 shows that the statement went on from where it
        // stood.
        QCOMPARE(held->step(), Statement::Step::Row);
        QCOMPARE(held->int64(0), qint64(2));
    }

    // A value bound as a temporary is gone before the statement runs: the statement keeps its
    // own copy. The freed bytes are written over before the step, as the next allocations of
    // the same size would.
    void temporariesBoundStayTheirValue() {
        auto conn = Connection::openUnencrypted(QStringLiteral(":memory:"));
        QVERIFY(conn.ok());
        Connection& c = *conn.value();
        const QString text = QStringLiteral("meeting/3c23bf7c-585c-4a91-8033-9742c2218b7b/");
        auto one = c.prepare(QStringLiteral("SELECT ?1, length(?1)"), false);
        QVERIFY(one);
        // The SqlValue lives only until the end of this line, while the step that reads it comes
        // much later.
        QVERIFY(one->bind(1, SqlValue(text)));
        auto all = c.prepare(QStringLiteral("SELECT ?1, ?2"), false);
        QVERIFY(all);
        QVERIFY(all->bindAll({SqlValue(text), SqlValue::utf8(text.toUtf8().toUpper())}));
        // The text has 45 characters, so the sizes run from 16 to 176 in steps of four, with eight
        // blocks of each: 328 in all. They stay in the vector, because a freed block would only be
        // handed out again in place of another one.
        std::vector<QByteArray> overwrite;
        for (int size = 16; size < 4 * text.size(); size += 4) {
            for (int i = 0; i < 8; ++i)
                overwrite.emplace_back(size, 'x');
        }
        QCOMPARE(one->step(), Statement::Step::Row);
        QCOMPARE(one->text(0), text);
        // The text is plain ASCII, so its length in SQL characters equals its QString size of 45.
        QCOMPARE(one->int64(1), qint64(text.size()));
        QCOMPARE(all->step(), Statement::Step::Row);
        QCOMPARE(all->text(0), text);
        QCOMPARE(all->bytes(1), text.toUtf8().toUpper());
    }

    // Another connection of the program holds the file's lock for a moment (as the last one to
    // close does for its checkpoint): opening waits it out; a lock kept past the wait fails as
    // a locked file, never as a wrong key.
    void aMomentaryLockIsWaitedOut() {
        TempDatabase db;
        db.close();
        // The first hold ends well within the waiting time and the second lasts 1.5 seconds beyond
        // it, so one opening must succeed and the other must fail.
        for (const int holdMs : {150, Connection::kBusyTimeoutMs + 1500}) {
            auto holder = Connection::open(db.path(), testKey());
            QVERIFY(holder.ok());
            // In this mode SQLite keeps the lock until the connection is closed. The lock
            // therefore ends when the thread below destroys the connection, and the transaction is
            // never committed, so the probe table does not stay in the file.
            QVERIFY(holder.value()->exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")).ok());
            QVERIFY(holder.value()->exec(QStringLiteral("BEGIN EXCLUSIVE")).ok());
            QVERIFY(
                holder.value()->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS probe(x)")).ok());
            // The thread uses holder and holdMs by reference, so it must end before this pass of
            // the loop does.
            std::thread release([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                holder.value().reset();
            });
            auto opened = Connection::open(db.path(), testKey());
            // Joined before the checks: a failed QCOMPARE returns at once, and destroying a thread
            // that was not joined would end the whole program.
            release.join();
            QCOMPARE(opened.ok(), holdMs < Connection::kBusyTimeoutMs);
            if (!opened.ok())
                QCOMPARE(opened.error().code, mavunt::core::errc::kOpenFailed);
        }
    }

    void tablesAndIndexesOnDisk() {
        TempDatabase db;
        db.close();
        auto conn = Connection::open(db.path(), testKey());
        QVERIFY(conn.ok());
        // Gives the first column of every row, sorted, so the expected lists below must be in
        // alphabetical order. SQL that cannot be prepared gives an empty list.
        const auto names = [&](const QString& sql) {
            QStringList out;
            auto stmt = conn.value()->prepare(sql, false);
            while (stmt && stmt->step() == Statement::Step::Row)
                out.append(stmt->text(0));
            out.sort();
            return out;
        };
        QCOMPARE(names("PRAGMA user_version"), QStringList({"151"}));
        // The property indexes, besides the internal ones of keys and join tables.
        QCOMPARE(names("SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                       "'sqlite_autoindex%' AND name NOT LIKE '%.target'"),
                 QStringList({"RLiveTranscriptionChunk.createdAt", "RMeetingMessage.state",
                              "RMessage.createdAt", "RMessage.roomId", "RMessage.state"}));
        QVERIFY(names("SELECT name FROM sqlite_master WHERE type = 'table'")
                    .contains("RMessage__body_fts"));
        // A dot in a table name marks a join table. There is one for each list of linked objects,
        // and embedded lists must not show up here.
        QCOMPARE(
            names("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE '%.%'"),
            QStringList({"RMeeting.guestProfiles", "RMeeting.userProfiles", "RMessage.files"}));
        // SQLite normally leaves foreign keys off and the setting belongs to the connection, so
        // this shows that opening switches it on.
        QCOMPARE(names("PRAGMA foreign_keys"), QStringList({"1"}));
        QVERIFY(!names("PRAGMA cipher_version").isEmpty()); // SQLCipher, not plain SQLite
    }

    // The search table is separate from the messages and must follow each insert, update and
    // removal. Each step is a transaction of its own.
    void fullTextIndexFollowsTheMessages() {
        TempDatabase db;
        RMessage message(oid(1), "r", kT, "p");
        message.body = "quarterly budget review";
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(message); }).ok());
        // The same message gets a new body. The words of the old one must leave the index, or a
        // search would find a message that no longer contains them.
        message.body = "holiday plans";
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(message); }).ok());
        const auto match = [&](const QString& word) {
            // The search table's docid equals the rowid of the message, so a stale entry is
            // noticed only while that row exists. After the removal the count is 0 in any case, as
            // there is no message left to count.
            return db->count(Query<RMessage>::where(
                R"(rowid IN (SELECT docid FROM "RMessage__body_fts" WHERE "body" MATCH ?))",
                {word}));
        };
        QCOMPARE(match("budget"), 0);
        QCOMPARE(match("holiday"), 1);
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.remove(message); }).ok());
        QCOMPARE(match("holiday"), 0);
    }

    // Takes the index away from a file that already has data and opens it again. Opening must
    // create the index and also fill it from the rows that are there.
    void substringIndexIsFilledInAFileThatHadNone() {
        TempDatabase db;
        RLiveTranscriptionChunk chunk("c-1", "m-1", "msg", kT);
        chunk.text = "the Quarterly numbers";
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(chunk); }).ok());
        // Shows that the term is found before the index is dropped, so that a later miss can be
        // put down to the rebuilding.
        QCOMPARE(db->count(queries::chunksContaining("QUARTERLY")), 1);
        db.close();
        {
            // A file written before the index: its table and triggers are not there.
            auto conn = Connection::open(db.path(), testKey());
            QVERIFY(conn);
            // The triggers go along with the table, since one left behind would still try to write
            // to it. The connection closes at the end of this block, before the database is opened
            // again.
            for (const char* suffix : {"_bu", "_bd", "_au", "_ai"})
                QVERIFY((*conn)
                            ->exec(QStringLiteral(
                                       R"(DROP TRIGGER "RLiveTranscriptionChunk__substring_fts%1")")
                                       .arg(QLatin1String(suffix)))
                            .ok());
            QVERIFY((*conn)->exec(R"(DROP TABLE "RLiveTranscriptionChunk__substring_fts")").ok());
        }
        QVERIFY(db.reopen());
        // The term begins inside one word and ends inside the next, so an index of whole words
        // would not find it.
        QCOMPARE(db->count(queries::chunksContaining("rly num")), 1);
        // Two characters are fewer than the three that make up one entry of the index, so a short
        // term is looked up as the beginning of an entry.
        QCOMPARE(db->count(queries::chunksContaining("ly")), 1);
        QCOMPARE(db->count(queries::chunksContaining("kumquat")), 0);
        // And it follows later changes.
        chunk.text = "kumquat";
        QVERIFY(db->transaction([&](WriteTxn& txn) { txn.addOrUpdate(chunk); }).ok());
        // The old text is gone from the index and the new one is found, so the triggers were set
        // up again and not just the table.
        QCOMPARE(db->count(queries::chunksContaining("rly num")), 0);
        QCOMPARE(db->count(queries::chunksContaining("KUMQ")), 1);
    }

    void substringMatchKeepsTheTermOutOfTheQuerySyntax() {
        // Hex behind the query mark: no quote, star or word of the term reaches FTS's parser.
        QCOMPARE(substringMatch(QString()), QString());
        // The term is folded to lower case, so Ab becomes the bytes 61 and 62. With fewer than
        // three characters it cannot fill an entry, and the star asks for the entries that begin
        // with it.
        QCOMPARE(substringMatch(QStringLiteral("Ab")), QStringLiteral("\"\x01"
                                                                      "6162*\""));
        // Four characters give two overlapping groups of three: 61 22 2a and 22 2a 63. The quote
        // and the star of the term appear only as 22 and 2a, and no star is added at the end
        // because the groups are complete.
        QCOMPARE(substringMatch(QStringLiteral("a\"*c")), QStringLiteral("\"\x01"
                                                                         "61222a 222a63\""));
    }
};

// As in the schema test, a console application is enough, and the moc output has to follow the
// class that it belongs to.
QTEST_GUILESS_MAIN(DbStoreTest)
#include "test_db_store.moc"
