// Models through the database: round trips, stored profiles that a meeting links, the local
// columns of a message that only this device knows, and rows a model cannot be made from.
#include "models/announcement/announcement.h"
#include "models/meeting/live_transcription_chunk.h"
#include "models/meeting/meeting.h"
#include "models/meeting/meeting_message.h"
#include "models/meeting/user_meeting_setting.h"
#include "models/user/user.h"

#include "announcement.pb.h"
#include "common.pb.h"
#include "meeting.pb.h"

#include "models_test_support.h"

#include <QtTest>

using namespace mavunt;
using namespace mavunt::models;
using core::DocMap;
using core::DocValue;
using test::TempDatabase;

namespace {

// One string holding an array of two paths. recordingRow puts it in pcmTempPath and the message
// tests compare it as exact text, so storage has to hand it back unchanged, not parsed and
// rewritten.
const QString kSegments = QStringLiteral(R"(["/rec/a-000.pcm","/rec/a-001.pcm"])");

// The handle is built from the id, so "p1" gets "h_p1". The blocked flag is not set here; tests
// that need it set it on the stored row after toRealm.
JProfile profile(const QString& id, const QString& name) {
    JProfile::Fields f;
    f.id = id;
    f.name = name;
    // The time values in these helpers differ in their last digits, so two swapped time columns or
    // a rounded value can show up when whole models are compared.
    f.createdAt = test::utc(1700000000000001);
    f.gender = EG_FEMALE;
    f.handle = QStringLiteral("h_") + id;
    f.companyName = QStringLiteral("Acme");
    return JProfile(f);
}

// The caller chooses the id, with an "em:" or "nm:" prefix in these tests, while the email is the
// same for all guests. Two calls with one id and different names therefore stand for an update of
// the same guest.
JGuestProfile guest(const QString& id, const QString& name) {
    JGuestProfile::Fields f;
    f.id = id;
    f.name = name;
    f.email = QStringLiteral("ann@example.com");
    f.createdAt = test::utc(1700000000000002);
    f.updatedAt = test::utc(1700000000000003);
    return JGuestProfile(f);
}

// The id is fixed at "m1", so storing a second meeting made here, or a copy of one, updates the
// same row. The guest's id also appears in participantIds, and only the member profiles vary
// between callers.
JMeeting meetingWith(QList<JProfile> members) {
    JMeeting::Fields f;
    f.id = QStringLiteral("m1");
    f.hostUserId = QStringLiteral("u1");
    f.participantIds = {"u1", "em:ann@example.com"};
    f.startAt = test::utc(1700000000000010);
    f.endAt = test::utc(1700000000000020);
    f.status = EMS_ENDED;
    f.title = QStringLiteral("Weekly");
    f.tags = {"team"};
    f.createdAt = test::utc(1700000000000030);
    f.updatedAt = test::utc(1700000000000040);
    f.guestProfiles = {guest(QStringLiteral("em:ann@example.com"), QStringLiteral("Ann"))};
    f.languages = {"en", "ko"};
    f.translationEnabled = true;
    f.translationLanguages = {"ja"};
    f.userProfiles = std::move(members);
    f.anonymousParticipantIds = {"anon-1"};
    f.userSetTitle = QStringLiteral("Our weekly");
    return JMeeting(f);
}

// What a document listener makes: no local fields.
JMeetingMessage documentMessage(const QString& id) {
    auto result = JMeetingMessage::fromFirestore(
        {{QStringLiteral("id"), DocValue(id)},
         {QStringLiteral("meetingId"), DocValue("m1")},
         {QStringLiteral("type"), DocValue("MT_AUDIO")},
         {QStringLiteral("storagePath"), DocValue("gs://b/" + id + ".m4a")},
         {QStringLiteral("durationSeconds"), DocValue(qint64(61))}},
        StoredRows::none());
    // QVERIFY contains a plain return and cannot be used in a function that returns a value, so a
    // failed parse ends the test program here instead.
    if (!result)
        qFatal("%s", qPrintable(result.error().toString()));
    return result.value();
}

// A row as it stands during a recording. It has local paths and the state "uploading" but no
// storage path or duration, so after a model is stored over it each column shows which side its
// value came from.
db::RMeetingMessage recordingRow(const QString& id) {
    db::RMeetingMessage row(id, test::utc(1700000000000050));
    row.meetingId = QStringLiteral("m1");
    row.type = QStringLiteral("MT_AUDIO");
    row.state = QStringLiteral("uploading");
    row.pcmPath = QStringLiteral("/rec/a.pcm");
    row.pcmTempPath = kSegments;
    row.filePath = QStringLiteral("/rec/a.m4a");
    return row;
}

// Runs the body as one write transaction and reduces the status to a bool, so that callers can
// wrap the call in QVERIFY.
bool store(db::Database& database, const std::function<void(db::WriteTxn&)>& body) {
    const core::Status status = database.transaction(body);
    // QVERIFY reports only the failed expression, so the database's own error text has to be
    // logged before the status is dropped.
    if (!status)
        qWarning("%s", qPrintable(status.error().toString()));
    return status.ok();
}

} // namespace

// Qt Test runs the private slots as tests, and the slot ending in _data feeds rows to the slot
// with the same name. Each test writes the rows it reads, so none depends on another having run
// first.
class TestModelsStorage : public QObject {
    Q_OBJECT

private slots:
    void userRoundTrip();
    void userRowsAModelCannotTrust();
    void profileBlockedFlagIsLocal();
    void meetingRoundTrip();
    void storingMeetingKeepsStoredProfile();
    void meetingDocumentPrefersStoredProfile();
    void messageRoundTrip();
    void messageStoreKeepsLocalColumns_data();
    void messageStoreKeepsLocalColumns();
    void storedRowRuleForPaths();
    void chunkRoundTrip();
    void announcementAndSettingRows();
};

// ---- Users ----

void TestModelsStorage::userRoundTrip() {
    TempDatabase database;
    QVERIFY(database.isOpen());

    JUser::Fields f;
    f.id = QStringLiteral("u1");
    f.defaultProfile = profile(QStringLiteral("p1"), QStringLiteral("Kim"));
    f.createdAt = test::utc(1600000000123456);
    f.config = JConfig(true, ECS_ONLY_FOLLOWERS);
    f.followerCount = 12;
    f.followingCount = 3;
    f.friendCount = 1;
    f.updatedAt = test::utc(1600000001000001);
    f.email = QStringLiteral("kim@example.com");
    f.emailVerified = true;
    f.signInProviders = {ESP_GOOGLE, ESP_EMAIL};
    // A friend has to be present here, or the check that friends are left out of the stored row
    // would prove nothing.
    f.friends = {JUser()};
    f.status = EUS_VALID;
    f.fetchedAt = test::local(1714557600000007); // stamped in local time
    f.relationDegree = 1;
    f.followMessage = QStringLiteral("hi");
    const JUser user(f);

    QVERIFY(store(*database, [&](db::WriteTxn& txn) { txn.addOrUpdate(user.toRealm()); }));
    const auto row = database->find<db::RUser>(QStringLiteral("u1"));
    // find returns an optional, so this check must come before the row is dereferenced below.
    QVERIFY(row);
    const auto back = JUser::fromRealm(*row);
    QVERIFY(back.ok());

    // The same instants (read back in UTC); friends are never stored.
    const JUser expected = user.copyWith([](JUser::Fields& e) {
        e.friends.clear();
        e.fetchedAt = e.fetchedAt->toUtc();
    });
    QCOMPARE(back.value(), expected);
    // The default profile becomes a row of its own, linked from the user. A count of one also
    // shows that the friend dropped on the way left no profile row behind.
    QCOMPARE(database->count<db::RProfile>(), qint64(1));
}

// Works on rows in memory, without a database. The second row is reused: it is first read without
// a config block and then again with one, so the order of the steps matters.
void TestModelsStorage::userRowsAModelCannotTrust() {
    // No default profile: an error, not a crash.
    db::RUser orphan(QStringLiteral("u2"), test::utc(1));
    const auto missing = JUser::fromRealm(orphan);
    QVERIFY(!missing.ok());
    QCOMPARE(missing.error().code, mavunt::core::errc::kMissingDefaultProfile);

    // No config block reads as notifications on, and storing that writes the block.
    db::RUser row(QStringLiteral("u3"), test::utc(1));
    row.defaultProfile = profile(QStringLiteral("p3"), QStringLiteral("Lee")).toRealm();
    row.status = QString();
    // A provider name the enum lacks is skipped, not turned into a placeholder. Three stored names
    // give two values, still in their stored order.
    row.signInProviders = {"ESP_GOOGLE", "ESP_NOPE", "ESP_EMAIL"};
    const JUser user = JUser::fromRealm(row).value();
    QCOMPARE(user.config(), JConfig(true, ECS_ALL));
    QCOMPARE(user.status(), EUS_UNSPECIFIED);
    QCOMPARE(user.signInProviders(), std::vector<ESignInProvider>({ESP_GOOGLE, ESP_EMAIL}));
    QVERIFY(user.toRealm().config);
    QVERIFY(user.toRealm().config->systemNoti);

    // A block that exists is read as it is: systemNoti was left unset and reads as off, whereas a
    // missing block reads as on. The unknown chat status falls back to ECS_ALL.
    db::RConfig block;
    block.chatAllowStatus = QStringLiteral("ECS_SOMETIMES");
    row.config = block;
    QCOMPARE(JUser::fromRealm(row)->config(), JConfig(false, ECS_ALL));
}

// The blocked flag is not part of what the proto supplies here. fromProto gets it by looking up
// the profile's id among the stored rows, so the same proto gives different answers depending on
// the rows passed in.
void TestModelsStorage::profileBlockedFlagIsLocal() {
    TempDatabase database;
    db::RProfile blocked = profile(QStringLiteral("p1"), QStringLiteral("Kim")).toRealm();
    blocked.blocked = true;
    QVERIFY(store(*database, [&](db::WriteTxn& txn) { txn.addOrUpdate(blocked); }));

    PUser proto;
    proto.set_id("u1");
    proto.mutable_defaultprofile()->set_id("p1");
    QVERIFY(JUser::fromProto(proto, *database).defaultProfile().blocked());
    // There is no row for "p2", so the lookup finds nothing and the flag stays off.
    proto.mutable_defaultprofile()->set_id("p2");
    QVERIFY(!JUser::fromProto(proto, *database).defaultProfile().blocked());
    // Without a database nothing is stored, so nothing is blocked.
    proto.mutable_defaultprofile()->set_id("p1");
    QVERIFY(!JUser::fromProto(proto, StoredRows::none()).defaultProfile().blocked());
}

// ---- Meetings ----

void TestModelsStorage::meetingRoundTrip() {
    TempDatabase database;
    const JMeeting meeting = meetingWith({profile(QStringLiteral("p1"), QStringLiteral("Kim"))});
    // storeFrom writes the meeting together with the profiles and guests it links, so no separate
    // store of "p1" is needed before the read below.
    QVERIFY(store(*database, [&](db::WriteTxn& txn) { JMeeting::storeFrom(txn, meeting); }));
    const auto row = database->find<db::RMeeting>(QStringLiteral("m1"));
    QVERIFY(row);
    QCOMPARE(JMeeting::fromRealm(*row), meeting);

    // Unset optional texts read as empty text.
    db::RMeeting bare(QStringLiteral("m2"), test::utc(1), test::utc(2), test::utc(3));
    const JMeeting fromBare = JMeeting::fromRealm(bare);
    // A null and an empty QString compare equal, so these checks accept either form.
    QCOMPARE(fromBare.language(), QString());
    QCOMPARE(fromBare.userSetTitle(), QString());
    QCOMPARE(fromBare.status(), EMS_UNSPECIFIED);
}

// Covers the write path: a profile that already has a row is linked as it stands, a profile
// without one is added from the meeting, and a guest is overwritten.
void TestModelsStorage::storingMeetingKeepsStoredProfile() {
    TempDatabase database;
    db::RProfile stored = profile(QStringLiteral("p1"), QStringLiteral("Stored name")).toRealm();
    stored.blocked = true;
    QVERIFY(store(*database, [&](db::WriteTxn& txn) { txn.addOrUpdate(stored); }));

    const JMeeting meeting = meetingWith({profile(QStringLiteral("p1"), QStringLiteral("Doc name")),
                                          profile(QStringLiteral("p2"), QStringLiteral("New"))});
    QVERIFY(store(*database, [&](db::WriteTxn& txn) { JMeeting::storeFrom(txn, meeting); }));

    // Compares the whole row, so both the name "Stored name" and the blocked flag must survive. A
    // store that copied the meeting's profile would leave "Doc name" with the flag off.
    QCOMPARE(database->find<db::RProfile>(QStringLiteral("p1")), std::optional(stored));
    QCOMPARE(database->find<db::RProfile>(QStringLiteral("p2"))->name, QStringLiteral("New"));
    const auto row = database->find<db::RMeeting>(QStringLiteral("m1"));
    // The size is checked before the indexed read that follows.
    QCOMPARE(row->userProfiles.size(), 2);
    QCOMPARE(row->userProfiles[0], stored);

    // A guest carried by the meeting takes the meeting's values.
    const JMeeting renamed = meeting.copyWith([](JMeeting::Fields& f) {
        // The guest keeps its id and changes only its name, so the store has to update the
        // existing guest row.
        f.guestProfiles = {guest(QStringLiteral("em:ann@example.com"), QStringLiteral("Ann Lee"))};
    });
    QVERIFY(store(*database, [&](db::WriteTxn& txn) { JMeeting::storeFrom(txn, renamed); }));
    QCOMPARE(database->find<db::RGuestProfile>(QStringLiteral("em:ann@example.com"))->name,
             QStringLiteral("Ann Lee"));
}

// Covers the read path with the same preference for the stored profile, applied while the document
// is turned into a model and before anything is written.
void TestModelsStorage::meetingDocumentPrefersStoredProfile() {
    TempDatabase database;
    db::RProfile stored = profile(QStringLiteral("p1"), QStringLiteral("Stored name")).toRealm();
    stored.blocked = true;
    QVERIFY(store(*database, [&](db::WriteTxn& txn) { txn.addOrUpdate(stored); }));

    const DocMap doc{
        {QStringLiteral("userProfiles"),
         DocValue(core::DocArray{DocValue(DocMap{{QStringLiteral("id"), DocValue("p1")},
                                                 {QStringLiteral("name"), DocValue("Doc name")}}),
                                 DocValue(DocMap{{QStringLiteral("id"), DocValue("p9")},
                                                 {QStringLiteral("name"), DocValue("Other")}})})}};
    // The meeting's id is passed beside the document, which has no id field of its own here.
    const auto meeting = JMeeting::fromFirestore(QStringLiteral("m1"), doc, *database);
    QVERIFY(meeting.ok());
    // The document has only an id and a name for "p1", yet the result equals the full stored
    // profile, with its handle, company and blocked flag. "p9" has no row, so the next line
    // expects the document's name.
    QCOMPARE(meeting->userProfiles()[0], JProfile::fromRealm(stored));
    QCOMPARE(meeting->userProfiles()[1].name(), QStringLiteral("Other"));
}

// ---- Messages ----

void TestModelsStorage::messageRoundTrip() {
    TempDatabase database;
    JMeetingMessage::Fields f;
    f.id = QStringLiteral("msg-1");
    f.meetingId = QStringLiteral("m1");
    f.type = MT_EMAIL_FOLLOWUP;
    f.createdAt = test::utc(1700000000000060);
    f.summary = JSummaryPayload(QStringLiteral("model"), QStringLiteral("# Notes"));
    f.guestProfile = guest(QStringLiteral("nm:Ann"), QStringLiteral("Ann"));
    f.emailFollowUp = JEmailFollowUp(QStringLiteral("s"), QStringLiteral("<p/>"), FUEL_MEDIUM);
    // The second tag has no user id, so the round trip covers a speaker who is not linked to a
    // user as well as one who is.
    f.speakerTags = {JSpeakerTag(1, QStringLiteral("Kim"), QStringLiteral("u1")),
                     JSpeakerTag(2, QStringLiteral("Guest"), QString())};
    f.status = QStringLiteral("uploading");
    f.transcriptStatus = PMeetingMessage_ETranscriptStatus_ETS_EMPTY;
    f.llmModel = ELLMM_CLAUDE_SONNET_4_5;
    const JMeetingMessage message(f);

    QVERIFY(store(*database, [&](db::WriteTxn& txn) { JMeetingMessage::storeFrom(txn, message); }));
    const auto row = database->find<db::RMeetingMessage>(QStringLiteral("msg-1"));
    QVERIFY(row);
    // The model's status field is kept in the column called state. Checking the row directly pins
    // that mapping, which a round trip alone would not show.
    QCOMPARE(row->state, QStringLiteral("uploading"));
    QCOMPARE(JMeetingMessage::fromRealm(*row), message);

    // A stored name the enum lacks reads as its first value.
    db::RMeetingMessage odd = *row;
    // Only the copy in memory is changed. The first value of this enum is EVT_SHARED, not an
    // unspecified one, so an unknown visibility reads as shared while an unknown type reads as
    // MT_UNSPECIFIED.
    odd.visibilityType = QStringLiteral("EVT_FRIENDS");
    odd.type = QStringLiteral("MT_POLL");
    QCOMPARE(JMeetingMessage::fromRealm(odd).visibilityType(),
             PMeetingMessage_EVisibilityType_EVT_SHARED);
    QCOMPARE(JMeetingMessage::fromRealm(odd).type(), MT_UNSPECIFIED);
}

// The model columns are what the incoming model carries. The stored columns are what the row must
// hold after the store, not what it held before; the earlier values come from recordingRow.
void TestModelsStorage::messageStoreKeepsLocalColumns_data() {
    QTest::addColumn<QString>("modelPcmPath");
    QTest::addColumn<QString>("modelFilePath");
    QTest::addColumn<QString>("storedPcmPath");
    QTest::addColumn<QString>("storedFilePath");
    QTest::newRow("model without paths keeps the stored ones")
        << QString() << QString() << "/rec/a.pcm"
        << "/rec/a.m4a";
    QTest::newRow("model paths replace the stored ones") << "/rec/merged.pcm"
                                                         << "/rec/out.m4a"
                                                         << "/rec/merged.pcm"
                                                         << "/rec/out.m4a";
}

// Checks that storeFrom merges with the row present at write time. A model built before that row
// existed cannot know its local columns, so a plain overwrite would lose the recording's paths and
// segments.
void TestModelsStorage::messageStoreKeepsLocalColumns() {
    QFETCH(QString, modelPcmPath);
    QFETCH(QString, modelFilePath);
    QFETCH(QString, storedPcmPath);
    QFETCH(QString, storedFilePath);

    TempDatabase database;
    // The model is made first (as a listener does, outside the write queue) ...
    const JMeetingMessage update =
        documentMessage(QStringLiteral("rec-1")).copyWith([&](JMeetingMessage::Fields& f) {
            f.pcmPath = modelPcmPath;
            f.filePath = modelFilePath;
        });
    // Confirms the starting point: the model has no segment list, so one found in the row later
    // can only have come from the checkpoint.
    QVERIFY(update.pcmTempPath().isEmpty());
    // ... then the recording engine checkpoints its segments before the model is stored.
    QVERIFY(store(*database, [](db::WriteTxn& txn) { txn.addOrUpdate(recordingRow("rec-1")); }));

    QVERIFY(store(*database, [&](db::WriteTxn& txn) { JMeetingMessage::storeFrom(txn, update); }));
    const auto row = database->find<db::RMeetingMessage>(QStringLiteral("rec-1"));
    // The segment list is kept in both data rows, even when the model brings new values for the
    // two other paths.
    QCOMPARE(row->pcmTempPath, kSegments);
    QCOMPARE(row->pcmPath, storedPcmPath);
    QCOMPARE(row->filePath, storedFilePath);
    // Everything else comes from the model.
    QCOMPARE(row->storagePath, QStringLiteral("gs://b/rec-1.m4a"));
    QCOMPARE(row->durationSeconds, qint64(61));
    // The row held "uploading" before the store. The document gave no status, so "sent" is the
    // value the model takes on when it is made from a document.
    QCOMPARE(row->state, QStringLiteral("sent"));

    // A value read back from the row carries the segment list as well.
    QCOMPARE(JMeetingMessage::fromRealm(*row).pcmTempPath(), kSegments);
}

// When a message is made from a proto or a document, pcmPath and filePath are filled from the
// stored row with the same id. Other local columns are not taken over.
void TestModelsStorage::storedRowRuleForPaths() {
    TempDatabase database;
    QVERIFY(store(*database, [](db::WriteTxn& txn) { txn.addOrUpdate(recordingRow("rec-1")); }));

    PMeetingMessage proto;
    proto.set_id("rec-1");
    const JMeetingMessage fromProto = JMeetingMessage::fromProto(proto, *database);
    QCOMPARE(fromProto.pcmPath(), QStringLiteral("/rec/a.pcm"));
    QCOMPARE(fromProto.filePath(), QStringLiteral("/rec/a.m4a"));
    // The stored state is "uploading", but it is not copied; the model reads "sent" as any message
    // made this way does in these tests.
    QCOMPARE(fromProto.status(), QStringLiteral("sent"));
    // The segment list is left out of the model on purpose of the rule above: it is read by
    // fromRealm and preserved by storeFrom, so an older copy cannot replace newer segments.
    QVERIFY(fromProto.pcmTempPath().isEmpty());

    const auto fromDoc =
        JMeetingMessage::fromFirestore({{QStringLiteral("id"), DocValue("rec-1")}}, *database);
    QCOMPARE(fromDoc->pcmPath(), QStringLiteral("/rec/a.pcm"));
    QCOMPARE(fromDoc->filePath(), QStringLiteral("/rec/a.m4a"));

    // Without a matching row the paths stay empty, and the lookup is not treated as an error.
    proto.set_id("not-stored");
    QVERIFY(JMeetingMessage::fromProto(proto, *database).pcmPath().isEmpty());
    QVERIFY(JMeetingMessage::fromProto(proto, *database).filePath().isEmpty());

    // Inside a write body the transaction's own changes are what is read.
    QVERIFY(store(*database, [](db::WriteTxn& txn) {
        db::RMeetingMessage row = recordingRow("rec-2");
        // Differs from the helper's "/rec/a.m4a", so the check below can only pass if the lookup
        // sees the row added a line later in this still open transaction.
        row.filePath = QStringLiteral("/rec/b.m4a");
        txn.addOrUpdate(row);
        PMeetingMessage p;
        p.set_id("rec-2");
        // Passing txn instead of the database is what makes uncommitted rows visible. On a
        // mismatch QCOMPARE returns from this lambda only: the failure is recorded, but the
        // transaction body simply ends.
        QCOMPARE(JMeetingMessage::fromProto(p, txn).filePath(), QStringLiteral("/rec/b.m4a"));
    }));
}

// ---- Chunks, announcements and settings ----

void TestModelsStorage::chunkRoundTrip() {
    TempDatabase database;
    PLiveTranscriptionChunk proto;
    proto.set_id("c1");
    proto.set_meetingmessageid("rec-1");
    proto.set_text("hello");
    proto.set_isfinal(true);
    // 2.5 has an exact binary form, so a change between float and double on the way to the row and
    // back cannot alter it.
    proto.set_endduration(2.5f);
    proto.mutable_createdat()->set_seconds(1700000000);
    // Set so that the check for an empty updatedAt column below has a value to lose.
    proto.mutable_updatedat()->set_seconds(1700000001);
    (*proto.mutable_texts())["ko"] = "안녕";
    // The meeting's id is a separate argument, as the proto is given only the id of its message.
    const auto chunk = JLiveTranscriptionChunk::fromProto(proto, QStringLiteral("m1"));

    QVERIFY(store(*database, [&](db::WriteTxn& txn) { txn.addOrUpdate(chunk.toRealm()); }));
    const auto row = database->find<db::RLiveTranscriptionChunk>(QStringLiteral("c1"));
    QVERIFY(row);
    QVERIFY(!row->updatedAt);
    QVERIFY(!row->isRecordingEnded && !row->remoteSynced);

    const auto back = JLiveTranscriptionChunk::fromRealm(*row);
    // Two fields do not come back as they were: updatedAt is dropped, and isRecordingEnded reads
    // as false. The expected value is adjusted for these alone, so any other difference fails the
    // comparison.
    const auto expected = chunk.copyWith([](JLiveTranscriptionChunk::Fields& f) {
        f.updatedAt.reset();
        f.isRecordingEnded = false;
    });
    QCOMPARE(back, expected);
}

void TestModelsStorage::announcementAndSettingRows() {
    TempDatabase database;
    PAnnouncement proto;
    proto.set_id("65f1a2b3c4d5e6f708192a3b");
    proto.set_title("Release");
    proto.set_startdate("2024-05-01");
    proto.add_popup()->set_content("Read me");
    // The read mark is added after parsing, as it is not set from the proto here. Comparing the
    // model read back with this one shows that the mark is stored too.
    const JAnnouncement read = JAnnouncement::fromProto(proto).value().withIsRead(true);

    QVERIFY(store(*database, [&](db::WriteTxn& txn) { txn.addOrUpdate(read.toRealm()); }));
    const auto row = database->find<db::RAnnouncement>(read.id());
    QVERIFY(row);
    QCOMPARE(JAnnouncement::fromRealm(*row), read);
    // The popup was given content but no images, so its list must come back empty.
    QVERIFY(row->popup[0].imageUrls.isEmpty());

    // The arguments are positional and the last two are both string lists, so swapping them would
    // still compile. The different values "ko" and "budget" let the checks below tell the two
    // columns apart.
    const JUserMeetingSetting setting("u1", {"en"}, "en", true, {"ko"}, {"budget"});
    QVERIFY(store(*database, [&](db::WriteTxn& txn) { txn.addOrUpdate(setting.toRealm()); }));
    const auto settingRow = database->find<db::RUserMeetingSetting>(QStringLiteral("u1"));
    QCOMPARE(settingRow->translationLanguages, QStringList({"ko"}));
    QCOMPARE(settingRow->contextualKeywords, QStringList({"budget"}));
}

// Starts the tests with a core application and no GUI, so no display is needed. The moc file is
// included after it because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestModelsStorage)
#include "test_models_storage.moc"
