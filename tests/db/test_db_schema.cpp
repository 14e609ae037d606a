/*
 * Tests the table of database classes and the Extended JSON reader and writer that work from it,
 * all in memory and without opening a database. The first tests pin the table itself: class order,
 * property counts, required keys and indexes. The later ones push objects through the writer,
 * compare the result with written-out JSON, and read it back into an equal object. Most checks go
 * through a class descriptor and not a C++ type, so a change to one property in the schema can
 * fail several tests here. The last few cover access to properties by name and the conversions of
 * object ids and integers.
 */
#include "db/engine/ejson.h"
#include "db/model_utils.h"
#include "db/schema/schema.h"

#include "db_test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

using namespace mavunt::db;
using mavunt::core::Instant;
using mavunt::db::test::at;

namespace {

// The time is 2024-05-01T10:00:00.123456Z. Its last three digits, 456, are below a millisecond, so
// a round trip that cuts to milliseconds does not compare equal.
const Instant kT = at(1714557600123456);
// The parse result is dereferenced unchecked, so the literal has to stay at exactly 24 hex digits.
const ObjectId kOid = *ObjectId::fromHex(u"65f1a2b3c4d5e6f708192a3b");

// The lookup result is dereferenced without a check, so the name must be one that the schema
// holds. A misspelt name in a data row ends in a null dereference and not in a failed comparison.
const ClassDescriptor& cls(const QString& name) {
    return *mavuntSchema().find(name);
}

// The value a property reads as when nothing was given: the empty text, zero, false, an empty
// collection, absent.
QJsonValue zeroOf(const PropertyDescriptor& p) {
    // Collections are settled before the optional flag and the kind are looked at. A list of texts
    // must read as [] and would otherwise fall through to the empty text.
    if (p.collection == CollectionKind::List || p.collection == CollectionKind::Set)
        return QJsonArray();
    if (p.collection == CollectionKind::Map)
        return QJsonObject();
    // An optional property is written as an explicit null and is not left out. The key count in
    // defaults() relies on this.
    if (p.optional)
        return QJsonValue::Null;
    switch (p.kind) {
    case PropertyKind::String:
        return QString();
    // Integers are written as an object such as {"$numberLong":"0"}, so a plain JSON 0 would not
    // compare equal. Asking the writer for its own zero keeps this helper in step with that form.
    case PropertyKind::Int:
        return ejson::writeInt(0);
    case PropertyKind::Double:
        return ejson::writeDouble(0);
    case PropertyKind::Bool:
        return false;
    // The remaining kinds have no zero here, so a plain property of such a kind must be listed in
    // the row's expected object. Undefined is also what QJsonObject gives for an absent key, so
    // the key count in defaults() is what catches a property that was not written.
    default:
        return QJsonValue::Undefined;
    }
}

// The text is wrapped in an array so that a bare value such as "m1" can be parsed as well as an
// object. Malformed text gives an empty document, whose first element reads as Undefined, so a
// typing error in a row shows up as a reader failure and not as a parse error.
QJsonValue parseValue(const QByteArray& text) {
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]");
    return doc.array().first();
}

} // namespace

// Qt Test runs the private slots one by one. A slot whose name ends in _data fills the table for
// the slot of the same name without that ending, which then runs once for each row. The tests
// share only the two constants above.
class DbSchemaTest : public QObject {
    Q_OBJECT

private slots:
    // Compares the whole list of names, so adding, removing or moving a class means editing it
    // here. The embedded flag is checked along the way for each class.
    void schemaListsTheClassesInOrder() {
        const QStringList expected = {"RNotification",
                                      "RUser",
                                      "RProfile",
                                      "RRoom",
                                      "RParticipant",
                                      "RMessage",
                                      "RConfig",
                                      "RContact",
                                      "RDevice",
                                      "RFile",
                                      "RReplyTo",
                                      "RSystemMessage",
                                      "RAnnouncement",
                                      "RAnnouncementPopup",
                                      "RBusinessCard",
                                      "RBusinessCardInformation",
                                      "RPeriodicEvent",
                                      "ROpenGraphCache",
                                      "RGuestProfile",
                                      "RMeeting",
                                      "RLastMessagePreview",
                                      "RMeetingMessage",
                                      "RSummaryPayload",
                                      "REmailFollowUp",
                                      "RLiveTranscriptionChunk",
                                      "RSpeakerTag",
                                      "RUserMeetingSetting"};
        // These nine classes have no key of their own in the database sense: they live inside the
        // object that holds them. Adding a class to the schema as embedded means adding it to both
        // lists.
        const QStringList embedded = {"RConfig",
                                      "RReplyTo",
                                      "RSystemMessage",
                                      "RAnnouncementPopup",
                                      "RBusinessCardInformation",
                                      "RLastMessagePreview",
                                      "RSummaryPayload",
                                      "REmailFollowUp",
                                      "RSpeakerTag"};
        QStringList names;
        for (const ClassDescriptor* c : mavuntSchema().classes) {
            names.append(c->name);
            // The comparison works both ways: a class in the list must be embedded, and a class
            // outside it must not be.
            QCOMPARE(c->isEmbedded(), embedded.contains(c->name));
        }
        QCOMPARE(names, expected);
        // A database file is tied to this number: the store refuses to open a file under a schema
        // with another version. Raising it is therefore a change to existing files and not only to
        // this test.
        QCOMPARE(mavuntSchema().version, 151);
        QVERIFY(mavuntSchema().validate().ok());
    }

    // Property count and the required properties (constructor arguments and Extended JSON keys)
    // of every class.
    void propertyCountsAndRequiredKeys() {
        // Each row holds the class, the count of all its properties, and the names of the required
        // ones in table order. For RConfig the list is empty, so an RConfig can be built and read
        // from nothing.
        const QList<std::tuple<QString, int, QStringList>> table = {
            {"RNotification", 9, {"id", "type", "createdAt"}},
            {"RUser", 19, {"id", "createdAt"}},
            {"RProfile", 17, {"id", "name", "gender", "createdAt"}},
            {"RRoom", 9, {"id", "type", "createdAt"}},
            {"RParticipant", 5, {"id", "profileId", "roomId", "joinedAt"}},
            {"RMessage", 10, {"id", "roomId", "createdAt", "senderProfileId"}},
            {"RConfig", 6, {}},
            {"RContact", 6, {"id", "createdAt"}},
            {"RDevice", 9, {"id", "type", "appVersion", "createdAt", "updatedAt"}},
            {"RFile", 10, {"id", "profileId", "uri", "mime", "createdAt"}},
            {"RReplyTo", 6, {"serverMsgId", "senderProfileId", "msgCreatedAt"}},
            {"RSystemMessage", 2, {}},
            {"RAnnouncement", 9, {"id"}},
            {"RAnnouncementPopup", 3, {}},
            {"RBusinessCard", 7, {"id", "createdAt", "updatedAt"}},
            {"RBusinessCardInformation", 13, {}},
            {"RPeriodicEvent", 11, {"id", "uploaderId", "type", "startAt", "endAt"}},
            {"ROpenGraphCache", 8, {"url", "createdAt"}},
            {"RGuestProfile", 10, {"id", "createdAt", "updatedAt"}},
            {"RMeeting", 20, {"id", "startAt", "createdAt", "updatedAt"}},
            {"RLastMessagePreview", 5, {"messageId", "createdAt"}},
            {"RMeetingMessage", 29, {"id", "createdAt"}},
            {"RSummaryPayload", 2, {}},
            {"REmailFollowUp", 3, {}},
            {"RLiveTranscriptionChunk", 15, {"id", "meetingId", "meetingMessageId", "createdAt"}},
            {"RSpeakerTag", 3, {}},
            {"RUserMeetingSetting", 6, {"userId"}},
        };
        // There are as many rows as the schema has classes, so that a new class cannot go without
        // a row here.
        QCOMPARE(table.size(), 27);
        for (const auto& [name, count, required] : table) {
            const ClassDescriptor& c = cls(name);
            QCOMPARE(int(c.properties.size()), count);
            QStringList actual;
            for (const PropertyDescriptor& p : c.properties) {
                // Required covers the constructor arguments. The reader also insists on a few
                // collections that are not marked so, such as the files of RMessage, and those are
                // covered by the rows of reader_data().
                if (p.required)
                    actual.append(p.name);
            }
            // The lists are compared in order, so swapping two required properties in the table
            // fails even when the set of names stays the same. The message names the class,
            // because the loop runs through all of them under one test.
            QVERIFY2(actual == required, qPrintable(name));
        }
    }

    // The five indexes of the stored schema, the chunks' creation time, which the room's AI
    // context reads newest first (without it, that read scans every chunk of the meeting), and
    // the chunks' text and speaker, which the meeting list's search looks inside.
    void exactlyTheseIndexes() {
        // The key is class and property joined by a dot, as in RMessage.body. A map makes the
        // comparison independent of the order of classes and properties.
        QMap<QString, IndexKind> indexes;
        for (const ClassDescriptor* c : mavuntSchema().classes) {
            for (const PropertyDescriptor& p : c->properties) {
                // Everything that has an index is collected, not just the expected names, so an
                // index added anywhere in the schema fails the comparison until it is listed
                // below.
                if (p.index != IndexKind::None)
                    indexes.insert(c->name + "." + p.name, p.index);
            }
        }
        // The kinds lead to different things on disk: the five Regular entries become ordinary SQL
        // indexes, while FullText and Substring are kept in search tables of their own.
        const QMap<QString, IndexKind> expected = {
            {"RMeetingMessage.state", IndexKind::Regular},
            {"RMessage.roomId", IndexKind::Regular},
            {"RMessage.createdAt", IndexKind::Regular},
            {"RMessage.state", IndexKind::Regular},
            {"RMessage.body", IndexKind::FullText},
            {"RLiveTranscriptionChunk.createdAt", IndexKind::Regular},
            {"RLiveTranscriptionChunk.text", IndexKind::Substring},
            {"RLiveTranscriptionChunk.speakerV2", IndexKind::Substring},
        };
        QCOMPARE(indexes, expected);
    }

    // Each row writes an object built from its constructor arguments alone and lists just the
    // values that are not zero. What is left out of the third column is still checked, against
    // zeroOf().
    void defaults_data() {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QJsonObject>("written");
        QTest::addColumn<QJsonObject>("expected");

        // Eight of the 29 properties are listed here, so the other 21 must come out as their zero
        // value.
        QTest::newRow("RMeetingMessage")
            << "RMeetingMessage" << ejson::write(RMeetingMessage("m1", kT))
            << QJsonObject{{"id", "m1"},
                           {"createdAt", ejson::writeDate(kT)},
                           {"state", "sent"},
                           {"type", "MT_UNSPECIFIED"},
                           {"visibilityType", "EVT_SHARED"},
                           {"transcriptStatus", "ETS_UNSPECIFIED"},
                           {"summaryStatus", "ESS_UNSPECIFIED"},
                           {"llmModel", "ELLMM_UNSPECIFIED"}};
        QTest::newRow("RMeeting") << "RMeeting" << ejson::write(RMeeting("m1", kT, kT, kT))
                                  << QJsonObject{{"id", "m1"},
                                                 {"startAt", ejson::writeDate(kT)},
                                                 {"createdAt", ejson::writeDate(kT)},
                                                 {"updatedAt", ejson::writeDate(kT)},
                                                 {"status", "EMS_UNSPECIFIED"}};
        // The relation degree starts at 4 and not at 0, so it has to be listed although the
        // constructor does not take it.
        QTest::newRow("RUser") << "RUser" << ejson::write(RUser("u1", kT))
                               << QJsonObject{{"id", "u1"},
                                              {"createdAt", ejson::writeDate(kT)},
                                              {"status", "EUS_UNSPECIFIED"},
                                              {"relationDegree", ejson::writeInt(4)}};
        QTest::newRow("RAnnouncement") << "RAnnouncement" << ejson::write(RAnnouncement(kOid))
                                       << QJsonObject{{"id", ejson::writeObjectId(kOid)}};
        QTest::newRow("RMessage") << "RMessage" << ejson::write(RMessage(kOid, "r1", kT, "p1"))
                                  << QJsonObject{{"id", ejson::writeObjectId(kOid)},
                                                 {"roomId", "r1"},
                                                 {"createdAt", ejson::writeDate(kT)},
                                                 {"senderProfileId", "p1"},
                                                 {"state", "done"}};
        // The class takes no constructor arguments, so the one listed value comes from the
        // member's own default.
        QTest::newRow("RConfig") << "RConfig" << ejson::write(RConfig())
                                 << QJsonObject{{"chatAllowStatus", "ECS_ALL"}};
        QTest::newRow("RBusinessCardInformation")
            << "RBusinessCardInformation" << ejson::write(RBusinessCardInformation())
            << QJsonObject{{"language", "en"}};
        QTest::newRow("REmailFollowUp") << "REmailFollowUp" << ejson::write(REmailFollowUp())
                                        << QJsonObject{{"emailLength", "FUEL_UNSPECIFIED"}};
        QTest::newRow("RLastMessagePreview")
            << "RLastMessagePreview" << ejson::write(RLastMessagePreview("m1", kT))
            << QJsonObject{{"messageId", "m1"},
                           {"createdAt", ejson::writeDate(kT)},
                           {"type", "MT_UNSPECIFIED"}};
        // The five listed values are the constructor arguments. The other four properties, the set
        // of user ids among them, must be empty, zero or null.
        QTest::newRow("RDevice") << "RDevice" << ejson::write(RDevice("d1", "t", "1.0", kT, kT))
                                 << QJsonObject{{"id", "d1"},
                                                {"type", "t"},
                                                {"appVersion", "1.0"},
                                                {"createdAt", ejson::writeDate(kT)},
                                                {"updatedAt", ejson::writeDate(kT)}};
    }

    // Every property not listed reads as the empty text, zero, false, empty or absent.
    void defaults() {
        QFETCH(QString, className);
        QFETCH(QJsonObject, written);
        QFETCH(QJsonObject, expected);
        const ClassDescriptor& c = cls(className);
        // The count comes first because the loop below asks for properties by name: it would not
        // notice an extra key, nor an absent one whose expected value is Undefined.
        QCOMPARE(written.keys().size(), int(c.properties.size()));
        for (const PropertyDescriptor& p : c.properties) {
            // A listed value wins over the zero value, even where the two would be equal.
            const QJsonValue want = expected.contains(p.name) ? expected.value(p.name) : zeroOf(p);
            // A JSON value cannot be printed on its own, so the message wraps it in an object
            // under the key v.
            QVERIFY2(written.value(p.name) == want,
                     qPrintable(p.name + ": " +
                                QJsonDocument(QJsonObject{{"v", written.value(p.name)}}).toJson()));
        }
    }

    // QJsonObject sorts its keys, so the order of properties can only be seen in the text that
    // writeText() makes. The test looks at the beginning, at two nested objects and at the end of
    // that text, and then parses it to show that it says the same as write().
    void textWriterKeepsTableOrder() {
        RMeetingMessage message("m1", kT);
        message.guestProfile = RGuestProfile("g1", kT, kT);
        message.speakerTags = {{2, "Bo", ""}};
        const QByteArray text = ejson::writeText(message);
        QVERIFY2(
            text.startsWith(R"({"id":"m1","meetingId":"","senderId":"","type":"MT_UNSPECIFIED",)"),
            text.constData());
        // The linked guest is written whole inside the message, and its keys follow the table of
        // its own class.
        QVERIFY(text.contains(R"("guestProfile":{"id":"g1","userId":"",)"));
        QVERIFY(text.contains(R"("speakerTags":[{"speakerId":{"$numberLong":"2"},"name":"Bo",)"));
        QVERIFY(text.endsWith(R"("llmModel":"ELLMM_UNSPECIFIED","aiAnswer":""})"));
        const QJsonDocument doc = QJsonDocument::fromJson(text);
        // The comparison of parsed objects ignores key order, so it checks content alone. Reading
        // back on the next line closes the circle from object to text to object.
        QCOMPARE(doc.object(), ejson::write(message));
        QCOMPARE(ejson::read<RMeetingMessage>(doc.object()).value(), message);
    }

    // Rows with an empty error must read and then write out as the expected object. The others
    // must fail with a message that contains the fragment, and their expected object is not looked
    // at.
    void reader_data() {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("error"); // a fragment of the message; empty when it reads
        QTest::addColumn<QJsonObject>("expected");

        const QByteArray t = R"({"$date":{"$numberLong":"1714557600123"}})";
        // The same moment as the text above: 1714557600123 milliseconds are 1714557600123000
        // microseconds. kT would not do here, because its extra 456 microseconds are not in the
        // input.
        const Instant tMillis = at(1714557600123000);

        QTest::newRow("message from id and createdAt")
            << "RMeetingMessage" << QByteArray(R"({"id":"m1","createdAt":)" + t + "}") << ""
            << ejson::write(RMeetingMessage("m1", tMillis));
        // The array holds an object that would itself be incomplete. The error must be about the
        // outer form, which shows that the reader does not look inside an array for an object.
        QTest::newRow("message from an array")
            << "RMeetingMessage" << QByteArray(R"([{"id":"m1"}])")
            << "RMeetingMessage: not a JSON object" << QJsonObject();
        QTest::newRow("message from text") << "RMeetingMessage" << QByteArray(R"("m1")")
                                           << "RMeetingMessage: not a JSON object" << QJsonObject();
        // Three of the four required keys are given, so the error has to name exactly the one left
        // out.
        QTest::newRow("meeting without updatedAt")
            << "RMeeting"
            << QByteArray(R"({"id":"m1","startAt":)" + t + R"(,"createdAt":)" + t + "}")
            << R"(RMeeting: missing key "updatedAt")" << QJsonObject();
        QTest::newRow("meeting from its four keys")
            << "RMeeting"
            << QByteArray(R"({"id":"m1","startAt":)" + t + R"(,"createdAt":)" + t +
                          R"(,"updatedAt":)" + t + "}")
            << "" << ejson::write(RMeeting("m1", tMillis, tMillis, tMillis));
        QTest::newRow("announcement from id")
            << "RAnnouncement" << QByteArray(R"({"id":{"$oid":"65f1a2b3c4d5e6f708192a3b"}})") << ""
            << ejson::write(RAnnouncement(kOid));
        QTest::newRow("announcement without id")
            << "RAnnouncement" << QByteArray(R"({"title":"x"})")
            << R"(RAnnouncement: missing key "id")" << QJsonObject();
        QTest::newRow("notification without createdAt")
            << "RNotification"
            << QByteArray(R"({"id":{"$oid":"65f1a2b3c4d5e6f708192a3b"},"type":"x"})")
            << R"(RNotification: missing key "createdAt")" << QJsonObject();
        QTest::newRow("chunk without meetingMessageId")
            << "RLiveTranscriptionChunk"
            << QByteArray(R"({"id":"c","meetingId":"m","createdAt":)" + t + R"(,"text":"x"})")
            << R"(missing key "meetingMessageId")" << QJsonObject();
        QTest::newRow("chunk from its four keys")
            << "RLiveTranscriptionChunk"
            << QByteArray(R"({"id":"c","meetingId":"m","meetingMessageId":"mm","createdAt":)" + t +
                          "}")
            << "" << ejson::write(RLiveTranscriptionChunk("c", "m", "mm", tMillis));
        QTest::newRow("setting from userId")
            << "RUserMeetingSetting" << QByteArray(R"({"userId":"u"})") << ""
            << ejson::write(RUserMeetingSetting("u"));
        // All four constructor arguments are there, yet the read fails: the list of files must
        // have its key even when it is empty. This is not so for every list, since a meeting
        // message reads without its speaker tags in the first row.
        QTest::newRow("chat message without files")
            << "RMessage"
            << QByteArray(R"({"id":{"$oid":"65f1a2b3c4d5e6f708192a3b"},"roomId":"r","createdAt":)" +
                          t + R"(,"senderProfileId":"p"})")
            << R"(RMessage: missing key "files")" << QJsonObject();
        QTest::newRow("device without userIds")
            << "RDevice"
            << QByteArray(R"({"id":"d","type":"t","appVersion":"1","createdAt":)" + t +
                          R"(,"updatedAt":)" + t + "}")
            << R"(RDevice: missing key "userIds")" << QJsonObject();
        QTest::newRow("card without informationList")
            << "RBusinessCard"
            << QByteArray(R"({"id":{"$oid":"65f1a2b3c4d5e6f708192a3b"},"createdAt":)" + t +
                          R"(,"updatedAt":)" + t + "}")
            << R"(RBusinessCard: missing key "informationList")" << QJsonObject();
        // Only the absence of the key is an error. The null leaves the property at its default, so
        // the result equals an object built without arguments.
        QTest::newRow("required key present with null counts as present")
            << "RUserMeetingSetting" << QByteArray(R"({"userId":null})") << ""
            << ejson::write(RUserMeetingSetting());
        // The degree stays 4, as a new RUser has it, and is not set to 0. Setting the same kind of
        // property to null by name is refused instead, as propertiesByName() shows.
        QTest::newRow("null keeps the default of a plain property")
            << "RUser" << QByteArray(R"({"id":"u","createdAt":)" + t + R"(,"relationDegree":null})")
            << "" << ejson::write(RUser("u", tMillis));
        QTest::newRow("wrong form names class and property")
            << "RMeetingMessage"
            << QByteArray(R"({"id":"m1","createdAt":)" + t + R"(,"fileSize":"big"})")
            << R"(RMeetingMessage: bad value for "fileSize")" << QJsonObject();
        // The number 3 stands where a speaker tag object belongs. The error comes from reading the
        // element, so it carries the name of the inner class.
        QTest::newRow("bad embedded element names the inner class")
            << "RMeetingMessage"
            << QByteArray(R"({"id":"m1","createdAt":)" + t + R"(,"speakerTags":[3]})")
            << "RSpeakerTag: not a JSON object" << QJsonObject();

        // The expected object carries the full microseconds, because the date text in this row has
        // six decimals and the reader must keep them all.
        RMeetingMessage relaxed("m1", at(1714557600123456));
        relaxed.fileSize = 5;
        relaxed.durationSeconds = 7;
        // Three looser spellings are accepted on input: an ISO date text, a bare number, and
        // $numberInt in place of $numberLong. The writer's own form does not change, so the result
        // is compared with what write() makes.
        QTest::newRow("relaxed forms")
            << "RMeetingMessage"
            << QByteArray(R"({"id":"m1","createdAt":{"$date":"2024-05-01T10:00:00.123456Z"},)"
                          R"("fileSize":5,"durationSeconds":{"$numberInt":"7"}})")
            << "" << ejson::write(relaxed);
    }

    void reader() {
        QFETCH(QString, className);
        QFETCH(QByteArray, input);
        QFETCH(QString, error);
        QFETCH(QJsonObject, expected);
        const ClassDescriptor& c = cls(className);
        // The object is created through the descriptor with its type erased, so one test body
        // serves every class. Reading and writing must be given the same descriptor that created
        // it.
        const std::shared_ptr<void> object = c.create();
        const auto status = ejson::readObject(c, parseValue(input), object.get());
        if (error.isEmpty()) {
            // The inner condition keeps error() from being asked of a status that has none.
            QVERIFY2(status.ok(), qPrintable(status.ok() ? QString() : status.error().message));
            // The C++ type is not known here, so the object is written out again through its
            // descriptor and the JSON is compared.
            QCOMPARE(ejson::writeObject(c, object.get()), expected);
        } else {
            QVERIFY(!status.ok());
            // Every kind of failure has the same code, whether a key is absent or a value has the
            // wrong form. Only the message tells them apart.
            QCOMPARE(status.error().code, ejson::kInvalidJson);
            QVERIFY2(status.error().message.contains(error), qPrintable(status.error().message));
        }
    }

    // Uses values at the edges, where a conversion is most likely to lose something, and compares
    // whole objects, so that every property takes part.
    void roundTripOfFullObjects() {
        // One microsecond before 1970: the count is negative, and rounding it towards zero would
        // give the epoch itself.
        RMeetingMessage message("m1", at(-1));
        message.text = "héllo \"quoted\"\n";
        // The two ends of the 64-bit range. A JSON number kept as a double is exact only up to 2
        // to the power of 53, so these survive only because the digits travel as text.
        message.fileSize = std::numeric_limits<qint64>::max();
        message.durationSeconds = std::numeric_limits<qint64>::min();
        message.summary = RSummaryPayload{"model", "# body"};
        message.emailFollowUp = REmailFollowUp{"s", "<p/>", "FUEL_SHORT"};
        // The two times differ by a single microsecond, so swapping them or rounding them shows.
        message.guestProfile = RGuestProfile("g1", kT, kT.addMicros(1));
        message.speakerTags = {{1, "Ann", "p1"}, {2, "Bo", ""}};
        QCOMPARE(ejson::read<RMeetingMessage>(ejson::write(message)).value(), message);

        RLiveTranscriptionChunk chunk("c", "m", "mm", kT);
        chunk.updatedAt = at(7);
        // 0.1 has no exact binary form and must come back as the very same double, since the
        // comparison allows no tolerance.
        chunk.startDuration = 0.1;
        chunk.endDuration = 1e300;
        chunk.speakerV2 = "S1";
        chunk.texts = {{"ko", "안녕"}, {"en", "hi"}};
        QCOMPARE(ejson::read<RLiveTranscriptionChunk>(ejson::write(chunk)).value(), chunk);

        RMessage chat(kOid, "r", kT, "p");
        chat.files = {RFile(kOid, "p", "u", "image/png", kT)};
        chat.files[0].messageId = kOid;
        chat.replyTo = RReplyTo("s", "p", kT);
        chat.systemMessage = RSystemMessage{"left", {"a", "b"}};
        QCOMPARE(ejson::read<RMessage>(ejson::write(chat)).value(), chat);

        RDevice device("d", "t", "1", kT, kT);
        device.userIds = {"b", "a"};
        device.osVersion = "14";
        QCOMPARE(ejson::read<RDevice>(ejson::write(device)).value(), device);
        // The ids were given as b, a and are written as a, b. The sorted output makes equal sets
        // give equal JSON whatever order they were filled in.
        QCOMPARE(ejson::write(device).value("userIds").toArray(), (QJsonArray{"a", "b"}));

        double nan = 0;
        // NaN is not equal to itself, so it cannot be part of the object comparisons above and
        // needs isnan().
        QVERIFY(ejson::readDouble(ejson::writeDouble(std::nan("")), nan) && std::isnan(nan));
    }

    // The flag for local time is not carried through the JSON. The moment stays the same to the
    // microsecond, and only the way it is labelled changes.
    void localInstantReadsBackAsUtc() {
        const Instant local = Instant::fromMicros(1714557600123456, false);
        Instant read;
        QVERIFY(ejson::readDate(ejson::writeDate(local), read));
        QCOMPARE(read.micros(), local.micros());
        QVERIFY(read.isUtc());
    }

    // Properties are reached through the descriptor and a pointer to the object, in the same JSON
    // forms that the reader and writer use. The steps build on each other: config is first set and
    // then cleared again.
    void propertiesByName() {
        RUser user("u1", kT);
        const ClassDescriptor& c = RUser::descriptor();
        QCOMPARE(propertyValue(c, &user, u"relationDegree"), ejson::writeInt(4));
        QVERIFY(setPropertyValue(c, &user, u"status", QJsonValue("EUS_ACTIVE")).ok());
        QCOMPARE(user.status, QString("EUS_ACTIVE"));
        // Only one of the keys of RConfig is given. The others take their defaults, so
        // chatAllowStatus must read ECS_ALL.
        QVERIFY(setPropertyValue(c, &user, u"config", QJsonObject{{"systemNoti", true}}).ok());
        QVERIFY(user.config && user.config->systemNoti &&
                user.config->chatAllowStatus == "ECS_ALL");
        // The link is optional, so null empties it.
        QVERIFY(setPropertyValue(c, &user, u"config", QJsonValue::Null).ok());
        QVERIFY(!user.config);
        QVERIFY(!setPropertyValue(c, &user, u"status", QJsonValue(3)).ok());
        // The status is not optional, so null is an error here. The reader of whole objects is
        // more lenient and keeps the default.
        QVERIFY(!setPropertyValue(c, &user, u"status", QJsonValue::Null).ok());
        QCOMPARE(setPropertyValue(c, &user, u"nope", QJsonValue(1)).error().code,
                 mavunt::core::errc::kUnknownProperty);
    }

    void objectIdConversion_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes"); // empty when the text must fail
        QTest::newRow("24 digits")
            << "65f1a2b3c4d5e6f708192a3b" << QByteArray::fromHex("65f1a2b3c4d5e6f708192a3b");
        // Upper case is accepted on input, but toHex() answers in lower case, which is why the
        // test compares it with the lowered text.
        QTest::newRow("upper case")
            << "65F1A2B3C4D5E6F708192A3B" << QByteArray::fromHex("65f1a2b3c4d5e6f708192a3b");
        // One digit too few and, in the next row, one too many: the length must be exactly 24, and
        // nothing is padded or cut.
        QTest::newRow("23 digits") << "65f1a2b3c4d5e6f708192a3" << QByteArray();
        QTest::newRow("25 digits") << "65f1a2b3c4d5e6f708192a3b0" << QByteArray();
        QTest::newRow("not hex") << "65f1a2b3c4d5e6f708192a3g" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
    }

    void objectIdConversion() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const auto id = convertStringToObjectId(text);
        // An empty byte array in the row stands for a text that must be refused, so one comparison
        // covers both outcomes.
        QCOMPARE(id.ok(), !bytes.isEmpty());
        if (id.ok()) {
            QCOMPARE(id->toBytes(), bytes);
            QCOMPARE(id->toHex(), text.toLower());
        } else {
            QCOMPARE(id.error().code, mavunt::core::errc::kInvalidObjectId);
        }
    }

    // The largest value has 19 digits, more than a double can hold, so it shows that the text is
    // made from the integer itself.
    void intToInt64Str() {
        QCOMPARE(convertIntToInt64Str(0), QString("0"));
        QCOMPARE(convertIntToInt64Str(-42), QString("-42"));
        QCOMPARE(convertIntToInt64Str(std::numeric_limits<qint64>::max()),
                 QString("9223372036854775807"));
    }
};

// Runs the tests without a GUI application. The class is declared in this source file, so the code
// that moc generates for Q_OBJECT is included below it.
QTEST_GUILESS_MAIN(DbSchemaTest)
#include "test_db_schema.moc"
