// Wire messages, JSON forms, text forms and values made without a database.
#include "core/logger.h"
#include "models/announcement/announcement.h"
#include "models/meeting/guest_profile.h"
#include "models/meeting/live_transcription_chunk.h"
#include "models/meeting/meeting.h"
#include "models/meeting/meeting_message.h"
#include "models/meeting/participant_info.h"
#include "models/meeting/user_meeting_setting.h"
#include "models/user/user.h"
#include "wire/proto_utils.h"

#include "announcement.pb.h"
#include "common.pb.h"
#include "meeting.pb.h"
#include "user.pb.h"

#include "models_test_support.h"

#include <QtTest>

#include <google/protobuf/descriptor.h>

#include <optional>

using namespace mavunt;
using namespace mavunt::models;

namespace {

// With nanos left out the time falls on a whole second. Assigning even the all-zero result through
// a mutable_ accessor marks the field as sent, which is how the tests tell an epoch that was sent
// from a time that is absent.
google::protobuf::Timestamp timestamp(qint64 seconds, int nanos = 0) {
    google::protobuf::Timestamp ts;
    ts.set_seconds(seconds);
    ts.set_nanos(nanos);
    return ts;
}

// Looks the field up by its schema name and asks through reflection, so that a table of names can
// drive the presence tests. Repeated fields have no presence of their own and HasField may not be
// asked about them, so for those at least one element counts as present.
bool has(const google::protobuf::Message& message, const char* field) {
    const auto* descriptor = message.GetDescriptor()->FindFieldByName(field);
    // Aborts instead of returning false: a misspelt name would otherwise satisfy every check that
    // a field is absent.
    if (!descriptor)
        qFatal("no field %s", field);
    const auto* reflection = message.GetReflection();
    return descriptor->is_repeated() ? reflection->FieldSize(message, descriptor) > 0
                                     : reflection->HasField(message, descriptor);
}

// The smallest message the presence test uses: what is not set here must either be sent with its
// default or be missing from the wire. fullMessage() starts from this value, so a change here
// reaches both.
JMeetingMessage textMessage() {
    JMeetingMessage::Fields f;
    f.id = QStringLiteral("msg-1");
    f.meetingId = QStringLiteral("m1");
    f.senderId = QStringLiteral("u1");
    f.type = MT_TEXT;
    f.text = QString(); // always sent, even empty
    // The value is in microseconds and ends in 123456 past the second, so a conversion that kept
    // only milliseconds would lose the last 456.
    f.createdAt = test::utc(1714557600123456);
    return JMeetingMessage(std::move(f));
}

// Gives the optional fields values that differ from their defaults, so that one lost on the way
// shows up. copyWith hands the lambda a set of fields to edit and returns a new message. The wire,
// JSON and text tests all read this value, and several strings below are matched there literally.
JMeetingMessage fullMessage() {
    return textMessage().copyWith([](JMeetingMessage::Fields& f) {
        f.type = MT_AUDIO;
        f.text = QStringLiteral("hello");
        f.storagePath = QStringLiteral("gs://b/a.m4a");
        // textForms() searches the whole text for the word token to prove that links are hidden,
        // so no field that is printed openly may contain that word.
        f.downloadUrl = QStringLiteral("https://files.example/a.m4a?token=secret");
        f.transcriptStoragePath = QStringLiteral("gs://b/a.json");
        f.transcriptDownloadUrl = QStringLiteral("https://files.example/a.json?token=t");
        f.processedTranscriptStoragePath = QStringLiteral("gs://b/p.json");
        f.processedTranscriptDownloadUrl = QStringLiteral("https://files.example/p.json?token=t");
        f.transcriptStatus = PMeetingMessage_ETranscriptStatus_ETS_SUCCESS;
        f.mimeType = QStringLiteral("audio/mp4");
        f.fileSize = 5000000000; // beyond 32 bits
        f.durationSeconds = 61;
        f.thumbnailUrl = QStringLiteral("https://files.example/t.png");
        f.summaryStatus = PMeetingMessage_ESummaryStatus_ESS_SUCCESS;
        f.summary = JSummaryPayload(QStringLiteral("model"), QStringLiteral("# Notes"));
        JGuestProfile::Fields g;
        g.id = QStringLiteral("em:ann@example.com");
        g.email = QStringLiteral("ann@example.com");
        // The two times differ from the epoch and from each other, so a dropped or swapped time
        // changes the result.
        g.createdAt = test::utc(1000000);
        g.updatedAt = test::utc(2000000);
        f.guestProfile = JGuestProfile(g);
        // Set so that the checks for its absence on the wire mean something. JSON and text do keep
        // it, with FUEL_SHORT written as 1 in the JSON.
        f.emailFollowUp =
            JEmailFollowUp(QStringLiteral("s"), QStringLiteral("<p>b</p>"), FUEL_SHORT);
        // Must differ from "sent", the status a message gets when it is read from the wire;
        // otherwise the round trip could not show that this field stays behind.
        f.status = QStringLiteral("uploading");
        f.pcmPath = QStringLiteral("/data/a.pcm");
        f.filePath = QStringLiteral("/data/a.m4a");
        // One tag is enough for has() to report the repeated field as present, even though its
        // speaker number is 0.
        f.speakerTags = {JSpeakerTag(0, QStringLiteral("Kim"), QString())};
        f.visibilityType = PMeetingMessage_EVisibilityType_EVT_PRIVATE;
        f.llmModel = ELLMM_GPT_5_MINI;
        f.aiAnswer = QStringLiteral("42");
    });
}

} // namespace

// Checks the model values against fixed expectations at their borders: protobuf in and out, JSON,
// log text and default settings. Qt Test calls each private slot as a test. A slot whose name ends
// in _data only fills the table for the slot of the same name, which then runs once per row and
// reads its columns with QFETCH, so names and column types must match on both sides. The slots
// share no members; each builds its own input.
class TestModelsWire : public QObject {
    Q_OBJECT

private slots:
    void userUpdatedAtAsNoTime_data();
    void userUpdatedAtAsNoTime();
    void userFromProto();
    void meetingFromProtoTimes();
    void messageToProtoPresence_data();
    void messageToProtoPresence();
    void messageWireRoundTrip();
    void guestProfileToProto();
    void nestedToProtoAlwaysSet();
    void chunkFromProto();
    void announcementFromProto_data();
    void announcementFromProto();
    void jsonForms();
    void textForms();
    void defaultSettings_data();
    void defaultSettings();
    void settingEquality();
    void signInProviderNames();
};

// ---- From the wire ----

void TestModelsWire::userUpdatedAtAsNoTime_data() {
    QTest::addColumn<bool>("set");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<int>("nanos");
    QTest::addColumn<bool>("present");
    // With set false the message is left without the field, and the seconds and nanos of this row
    // are not used.
    QTest::newRow("absent") << false << qint64(0) << 0 << false;
    QTest::newRow("epoch sent") << true << qint64(0) << 0 << false;
    // The limit is a whole millisecond: 999999 ns is 999 microseconds and counts as no time, while
    // the 1000000 ns of the next row is kept.
    QTest::newRow("below one millisecond") << true << qint64(0) << 999999 << false;
    QTest::newRow("one millisecond") << true << qint64(0) << 1000000 << true;
    // Guards against a test for values above zero: one second before the epoch is a real time and
    // must be kept.
    QTest::newRow("before the epoch") << true << qint64(-1) << 0 << true;
}

void TestModelsWire::userUpdatedAtAsNoTime() {
    QFETCH(bool, set);
    QFETCH(qint64, seconds);
    QFETCH(int, nanos);
    QFETCH(bool, present);
    PUser proto;
    proto.set_id("u1");
    if (set)
        *proto.mutable_updatedat() = timestamp(seconds, nanos);
    const JUser user = JUser::fromProto(proto, StoredRows::none());
    QCOMPARE(user.updatedAt().has_value(), present);
    if (present) {
        // Whole microseconds are expected: the row with 1000000 ns gives 0 + 1000 = 1000, and the
        // row before the epoch gives -1000000.
        QCOMPARE(user.updatedAt()->micros(), seconds * 1000000 + nanos / 1000);
        QVERIFY(user.updatedAt()->isUtc());
    }
}

void TestModelsWire::userFromProto() {
    PUser proto;
    proto.set_id("u1");
    proto.set_followercount(12);
    proto.set_relationdegree(2);
    // All 64 bits set is 18446744073709551615. A plain cast to qint64 would give -1, but the test
    // expects the largest signed value, 9223372036854775807.
    proto.set_friendcount(~quint64(0)); // beyond the signed range
    // A number outside the enum is treated in two ways: as a single status it becomes
    // EUS_UNSPECIFIED, while in the provider list the unknown 42 is left out. Three providers go
    // in, and two come out in their old order.
    proto.set_status(static_cast<EUserStatus>(99));
    proto.add_signinproviders(ESP_GOOGLE);
    proto.add_signinproviders(static_cast<ESignInProvider>(42));
    proto.add_signinproviders(ESP_EMAIL);
    proto.set_agreedtermsofserviceversion("v3");
    proto.mutable_defaultprofile()->set_id("p1");
    proto.mutable_defaultprofile()->set_gender(EG_MALE);

    const JUser user = JUser::fromProto(proto, StoredRows::none());
    // createdAt was not sent and reads as the epoch, since it always holds a time; updatedAt and
    // fetchedAt are optional and stay without a value instead.
    QCOMPARE(user.createdAt(), core::Instant::epoch());
    QCOMPARE(user.followerCount(), qint64(12));
    QCOMPARE(user.relationDegree(), qint64(2));
    QCOMPARE(user.friendCount(), std::numeric_limits<qint64>::max());
    QCOMPARE(user.status(), EUS_UNSPECIFIED);
    QCOMPARE(user.signInProviders(), std::vector<ESignInProvider>({ESP_GOOGLE, ESP_EMAIL}));
    // No config was sent either, so the user gets one with these defaults rather than none.
    QCOMPARE(user.config(), JConfig(false, ECS_ALL));
    QCOMPARE(user.defaultProfile().gender(), EG_MALE);
    QVERIFY(!user.defaultProfile().blocked());
    QVERIFY(!user.fetchedAt() && user.friends().empty());

    const JUser stamped = user.withFetchedAt(test::now());
    QCOMPARE(stamped.fetchedAt(), std::optional(test::now()));
    QVERIFY(!user.fetchedAt()); // the original value is unchanged
}

void TestModelsWire::meetingFromProtoTimes() {
    PMeeting proto;
    proto.set_id("m1");
    proto.set_status(MS_LIVE);
    *proto.mutable_startat() = timestamp(100);
    *proto.mutable_deletedat() = timestamp(0); // sent, even at the epoch
    proto.add_guestprofiles()->set_id("nm:Ann");
    proto.add_userprofiles()->set_id("p1");
    proto.set_lastsummrizedbatch(4);

    const JMeeting m = JMeeting::fromProto(proto, StoredRows::none());
    // 100 seconds on the wire are 100 * 1000000 = 100000000 microseconds in the model.
    QCOMPARE(m.startAt(), test::utc(100000000));
    QCOMPARE(m.createdAt(), core::Instant::epoch());
    QCOMPARE(m.updatedAt(), core::Instant::epoch());
    // Optional times that were not sent have no value, unlike createdAt and updatedAt above, which
    // fall back to the epoch.
    QVERIFY(!m.endAt());
    QVERIFY(!m.invitationLinkExpiresAt());
    // Here presence on the wire decides, not the number: a deletion time sent as zero is still a
    // deletion time. JUser::updatedAt follows the opposite rule and reads zero as no time.
    QCOMPARE(m.deletedAt(), std::optional(core::Instant::epoch()));
    QCOMPARE(m.status(), MS_LIVE);
    QCOMPARE(m.guestProfiles().size(), 1);
    QCOMPARE(m.userProfiles().size(), 1);
    QCOMPARE(m.userSetTitle(), QString());
    QVERIFY(!m.isCustomTitle());
}

// ---- To the wire ----

void TestModelsWire::messageToProtoPresence_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("inTextMessage");

    // These are sent even at their default. textMessage() sets neither status nor the visibility,
    // and its text is empty, yet the receiver must find all of them.
    for (const char* always : {"id", "meetingId", "senderId", "type", "text", "transcriptStatus",
                               "summaryStatus", "visibilityType", "createdAt"})
        QTest::newRow(always) << QString::fromLatin1(always) << true;
    // These are left out while unset. The false applies to textMessage() only, because
    // fullMessage() must carry the fields of both lists. A new optional wire field needs a row
    // here and a value in fullMessage().
    for (const char* whenSet :
         {"storagePath", "downloadUrl", "transcriptStoragePath", "transcriptDownloadUrl",
          "processedTranscriptStoragePath", "processedTranscriptDownloadUrl", "mimeType",
          "fileSize", "durationSeconds", "thumbnailUrl", "summary", "guestProfile", "speakerTags",
          "llmModel", "aiAnswer"})
        QTest::newRow(whenSet) << QString::fromLatin1(whenSet) << false;
}

void TestModelsWire::messageToProtoPresence() {
    QFETCH(QString, field);
    QFETCH(bool, inTextMessage);
    // Keeps the converted bytes alive, because constData() only points into them.
    const QByteArray name = field.toLatin1();
    QCOMPARE(has(textMessage().toProto(), name.constData()), inTextMessage);
    QVERIFY(has(fullMessage().toProto(), name.constData()));
    // Never on the wire, whatever the value holds.
    QVERIFY(!has(fullMessage().toProto(), "emailFollowUp"));
    // Both names must exist in the message schema, because has() aborts on an unknown one rather
    // than reporting it as absent.
    QVERIFY(!has(fullMessage().toProto(), "thumbnailStoragePath"));
}

void TestModelsWire::messageWireRoundTrip() {
    const JMeetingMessage sent = fullMessage();
    PMeetingMessage proto = sent.toProto();
    // The size must survive in 64 bits; cut to 32 bits it would read 705032704.
    QCOMPARE(proto.filesize(), qint64(5000000000));
    // toProto() leaves the follow-up out, so one is put in by hand. Without it, the check below
    // could not show that fromProto() ignores a follow-up that does arrive.
    proto.mutable_emailfollowup()->set_subject("from the server");

    const JMeetingMessage back = JMeetingMessage::fromProto(proto, StoredRows::none());
    // The local fields and the follow-up e-mail do not travel.
    const JMeetingMessage expected = sent.copyWith([](JMeetingMessage::Fields& f) {
        f.emailFollowUp.reset();
        // A message read from the wire starts as "sent", whatever status the sender held locally.
        f.status = QStringLiteral("sent");
        f.pcmPath.clear();
        f.filePath.clear();
    });
    QCOMPARE(back, expected);
}

void TestModelsWire::guestProfileToProto() {
    // Only id and name are set, so the remaining text fields must be missing from the wire, while
    // the two times go out at their epoch default.
    JGuestProfile::Fields f;
    f.id = QStringLiteral("nm:Ann");
    f.name = QStringLiteral("Ann");
    const PGuestProfile proto = JGuestProfile(f).toProto();
    QVERIFY(has(proto, "id") && has(proto, "name"));
    QVERIFY(has(proto, "createdAt") && has(proto, "updatedAt")); // epoch, still sent
    for (const char* empty :
         {"userId", "email", "linkedinId", "profileImgUrl", "companyName", "companyPosition"})
        QVERIFY2(!has(proto, empty), empty);
    // The missing text fields must come back equal to ones that were never set, or a guest would
    // change by being sent and read again.
    QCOMPARE(JGuestProfile::fromProto(proto), JGuestProfile(f));
}

void TestModelsWire::nestedToProtoAlwaysSet() {
    // False is what an unset bool reads as, so only a presence check can tell whether it was
    // really sent.
    const PConfig config = JConfig(false, ECS_ALL).toProto();
    QVERIFY(has(config, "systemNoti") && has(config, "chatAllowStatus"));

    // Speaker 0 and two empty strings must all be written out, so that a receiver can tell them
    // from missing fields.
    const auto tag = JSpeakerTag(0, QString(), QString()).toProto();
    QVERIFY(has(tag, "speakerId") && has(tag, "name") && has(tag, "participantId"));

    const auto summary = JSummaryPayload().toProto();
    QVERIFY(has(summary, "aiModel") && has(summary, "markdownBody"));

    // A speaker number beyond the wire's 32 bits is sent as the nearest one that fits.
    QCOMPARE(JSpeakerTag(qint64(1) << 40, {}, {}).toProto().speakerid(),
             std::numeric_limits<qint32>::max());
}

void TestModelsWire::chunkFromProto() {
    PLiveTranscriptionChunk proto;
    proto.set_id("c1");
    // Deliberately unlike the id passed to fromProto(): the chunk must take its meeting from the
    // argument, not from the message.
    proto.set_meetingid("other-meeting");
    // 1.5 is exact in binary, so it stays equal when the wire's float is compared with a double;
    // 1.1f would not.
    proto.set_startduration(1.5f);
    (*proto.mutable_texts())["ko"] = "안녕";

    const auto chunk = JLiveTranscriptionChunk::fromProto(proto, QStringLiteral("m1"));
    QCOMPARE(chunk.meetingId(), QStringLiteral("m1"));
    QCOMPARE(chunk.createdAt(), core::Instant::epoch());
    // This is an optional bool, so the ! asks whether a value is there, not whether it is false.
    // Sending false explicitly, as done further down, must give a value.
    QVERIFY(!chunk.isRecordingEnded());
    QVERIFY(!chunk.updatedAt());
    QCOMPARE(chunk.speaker(), qint64(0));
    QCOMPARE(chunk.speakerV2(), QString());
    QCOMPARE(chunk.startDuration(), 1.5);
    QCOMPARE(chunk.texts().value(QStringLiteral("ko")), QStringLiteral("안녕"));

    proto.set_isrecordingended(false);
    *proto.mutable_updatedat() = timestamp(5);
    const auto withFlags = JLiveTranscriptionChunk::fromProto(proto, QStringLiteral("m1"));
    QCOMPARE(withFlags.isRecordingEnded(), std::optional(false));
    QCOMPARE(withFlags.updatedAt(), std::optional(test::utc(5000000)));
}

void TestModelsWire::announcementFromProto_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("ok");
    // An id is valid only as exactly 24 hex digits, in either case. The rows below miss by one
    // digit, by one letter past f, and by being empty.
    QTest::newRow("24 digits") << "65f1a2b3c4d5e6f708192a3b" << true;
    QTest::newRow("upper case") << "65F1A2B3C4D5E6F708192A3B" << true;
    QTest::newRow("23 digits") << "65f1a2b3c4d5e6f708192a3" << false;
    QTest::newRow("not hex") << "65f1a2b3c4d5e6f708192a3g" << false;
    QTest::newRow("empty") << "" << false;
}

void TestModelsWire::announcementFromProto() {
    QFETCH(QString, id);
    QFETCH(bool, ok);
    PAnnouncement proto;
    proto.set_id(id.toStdString());
    proto.set_title("Release");
    proto.set_externallink("https://example.com");
    auto* popup = proto.add_popup();
    popup->set_title("Page 1");
    popup->add_imageurls("https://example.com/a.png");

    const auto announcement = JAnnouncement::fromProto(proto);
    QCOMPARE(announcement.ok(), ok);
    // A rejected id yields no announcement, so nothing below may be read in that case.
    if (!ok)
        return;
    // The hex form comes back in lower case, so the upper case row ends up with the same text as
    // the first one.
    QCOMPARE(announcement->id().toHex(), id.toLower());
    QVERIFY(!announcement->isRead());
    QCOMPARE(announcement->popup(), QList<JAnnouncementPopup>({JAnnouncementPopup("Page 1", {})}));
    QVERIFY(announcement->withIsRead(true).isRead());
}

// ---- JSON and text forms ----

void TestModelsWire::jsonForms() {
    JUser::Fields f;
    f.id = QStringLiteral("u1");
    f.followerCount = 12;
    f.relationDegree = 2;
    f.signInProviders = {ESP_EMAIL};
    const QJsonObject user = JUser(f).toJson();
    // Counts the keys, including those that hold null, so a field added to or removed from
    // toJson() must be matched here.
    QCOMPARE(user.size(), 20);
    // The follower counts are written as strings and relationDegree as a number, although the
    // model holds both as 64-bit integers. A reader has to expect both forms.
    QCOMPARE(user.value("followerCount"), QJsonValue("12"));
    QCOMPARE(user.value("followingCount"), QJsonValue("0"));
    QCOMPARE(user.value("relationDegree"), QJsonValue(2));
    // A key that is missing reads as undefined, not null, so this also demands that both keys are
    // written.
    QVERIFY(user.value("updatedAt").isNull() && user.value("fetchedAt").isNull());
    QCOMPARE(user.value("createdAt"), QJsonValue("1970-01-01T00:00:00.000Z"));
    QCOMPARE(user.value("signInProviders"), QJsonValue(QJsonArray{"ESP_EMAIL"}));
    QCOMPARE(user.value("status"), QJsonValue("EUS_UNSPECIFIED"));
    QCOMPARE(user.value("defaultProfile").toObject().size(), 17);
    QCOMPARE(user.value("config").toObject(),
             QJsonObject({{"systemNoti", false}, {"chatAllowStatus", "ECS_ALL"}}));

    // The length is written as its number, 2 here and 1 for FUEL_SHORT, unlike the user's enums,
    // which are written by name.
    const QJsonObject email = JEmailFollowUp("s", "b", FUEL_MEDIUM).toJson();
    QCOMPARE(email.value("emailLength"), QJsonValue(2));

    const QJsonObject message = fullMessage().toJson();
    QCOMPARE(message.size(), 29);
    // Unlike the user's counts, the file size stays a JSON number.
    QCOMPARE(message.value("fileSize"), QJsonValue(qint64(5000000000)));
    QCOMPARE(message.value("emailFollowUp").toObject().value("emailLength"), QJsonValue(1));
    QVERIFY(textMessage().toJson().value("summary").isNull());

    const JUserMeetingSetting setting("u1", {"en"}, "en", false, {"ko"}, {});
    // Only the key names are compared, so the two forms may still differ in how they write the
    // values.
    QCOMPARE(setting.toJson().keys(), setting.toFirestore().keys());

    const ParticipantInfo participant("em:ann@example.com", std::nullopt, std::nullopt);
    QVERIFY(participant.toJson().value("userProfile").isNull());
}

void TestModelsWire::textForms() {
    QVERIFY(JUser().toString().startsWith("JUser(id: , defaultProfile: JProfile(id: "));
    QVERIFY(JProfile().toString().startsWith("JProfile(id: "));
    QCOMPARE(JConfig(true, ECS_NO_ONE).toString(),
             QStringLiteral("JConfig(systemNoti: true, chatAllowStatus: ECS_NO_ONE)"));

    // Download links carry their access token: a logged message never shows one.
    const QString text = fullMessage().toString();
    QVERIFY(text.startsWith("JMeetingMessage(id: msg-1, meetingId: m1, "));
    // One search covers all three links that carry a token.
    QVERIFY(!text.contains("token"));
    QVERIFY(text.contains("downloadUrl: <redacted>"));
    QVERIFY(text.contains("storagePath: gs://b/a.m4a"));
    QVERIFY(text.contains("emailFollowUp: JEmailFollowUp(subject: s, "));

    // Phone numbers, their hashes and e-mail addresses identify a person: never in a log.
    PUser proto;
    // Each private value below contains the word secret, so a single search finds a leak from any
    // of them, including those inside the default profile. The id must not contain it.
    proto.set_id("u9");
    proto.set_phonenumber("+82-10-secret");
    proto.set_phonenumberhash("hash-secret");
    proto.set_email("ada-secret@example.com");
    proto.mutable_defaultprofile()->set_publicphonenumber("+1-555-secret");
    proto.mutable_defaultprofile()->set_email("card-secret@example.com");
    const QString user = JUser::fromProto(proto, StoredRows::none()).toString();
    QVERIFY2(!user.contains("secret"), qPrintable(user));
    // The field name must stay visible with its value replaced, so the text still shows that the
    // field exists.
    QVERIFY(user.contains("phoneNumber: <redacted>"));
    QVERIFY(user.contains("JUser(id: u9, "));
    PGuestProfile guestProto;
    guestProto.set_email("guest-secret@example.com");
    const QString guest = JGuestProfile::fromProto(guestProto).toString();
    QVERIFY2(!guest.contains("secret"), qPrintable(guest));
}

// ---- Meeting settings ----

void TestModelsWire::defaultSettings_data() {
    QTest::addColumn<std::optional<QString>>("locale");
    QTest::addColumn<QString>("language");
    // Only the language part of the locale is kept: zh-Hant becomes zh, and the last row shows
    // that an underscore also ends the language.
    QTest::newRow("script subtag") << std::optional<QString>("zh-Hant") << "zh";
    QTest::newRow("upper case") << std::optional<QString>("EN") << "en";
    QTest::newRow("no locale") << std::optional<QString>() << "en";
    QTest::newRow("empty code") << std::optional<QString>("") << "en";
    // The old codes iw and in are replaced by he and id. The next row needs both steps: in-ID
    // loses its region, then in becomes id.
    QTest::newRow("deprecated iw") << std::optional<QString>("iw") << "he";
    QTest::newRow("deprecated in with region") << std::optional<QString>("in-ID") << "id";
    QTest::newRow("Qt spelling") << std::optional<QString>("pt_BR") << "pt";
}

void TestModelsWire::defaultSettings() {
    QFETCH(std::optional<QString>, locale);
    QFETCH(QString, language);
    // Must exist before the call below, because the locale line is logged while the settings are
    // being made.
    core::LogCapture log;
    const auto setting = JUserMeetingSetting::defaultSettings("u1", locale);
    // The one language fills three places: both lists and the single language between them.
    // Without a usable locale all three are en.
    QCOMPARE(setting, JUserMeetingSetting("u1", {language}, language, false, {language}, {}));
    QVERIFY(log.contains("Device locale: " + language));
}

void TestModelsWire::settingEquality() {
    const JUserMeetingSetting a("u1", {"en"}, "en", true, {"ko", "ja"}, {});
    const JUserMeetingSetting b("u1", {"en"}, "en", true, {"ja", "ko"}, {});
    // The order of the languages counts: the same two codes the other way round make a different
    // setting.
    QVERIFY(a != b);
    QCOMPARE(a, JUserMeetingSetting("u1", {"en"}, "en", true, {"ko", "ja"}, {}));
    // Equal settings must hash alike to work as hash keys. That the hashes of a and b differ is
    // not checked, since a hash may collide.
    QCOMPARE(qHash(a), qHash(JUserMeetingSetting("u1", {"en"}, "en", true, {"ko", "ja"}, {})));
}

void TestModelsWire::signInProviderNames() {
    // Names that match no provider, the empty one included, are skipped without failing the rest:
    // four strings give two providers.
    QCOMPARE(convertStringsToESignInProviders({"ESP_GOOGLE", "", "ESP_FACEBOOK", "ESP_EMAIL"}),
             std::vector<ESignInProvider>({ESP_GOOGLE, ESP_EMAIL}));
    QCOMPARE(convertESignInProvidersToStrings({ESP_APPLE, ESP_UNSPECIFIED}),
             QStringList({"ESP_APPLE", "ESP_UNSPECIFIED"}));
}

// Runs with a QCoreApplication, so no display is needed. The moc file included below must stay,
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestModelsWire)
#include "test_models_wire.moc"
