// Reading cloud documents: the number, text, enum, time and list rules, and documents whose
// values have the wrong types.
#include "models/document_fields.h"
#include "models/meeting/live_transcription_chunk.h"
#include "models/meeting/meeting.h"
#include "models/meeting/meeting_message.h"
#include "models/meeting/user_meeting_setting.h"
#include "models/user/user.h"

#include "common.pb.h"
#include "meeting.pb.h"

#include "models_test_support.h"

#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace mavunt;
using namespace mavunt::models;
using core::DocArray;
using core::DocMap;
using core::DocValue;
using test::FixedClock;

namespace {

// The microsecond part, 123456, does not end in zeros, so a conversion that cut times to
// milliseconds would fail the comparisons.
const qint64 kMoment = 1700000000123456; // a document timestamp, in microseconds

// The timestamp goes in marked as UTC, while the tests expect the same moment back as local time.
DocValue stamp() {
    return DocValue(core::Instant::fromMicros(kMoment, true));
}

// Any model's document conversion, reduced to success or the error.
core::Status convert(const QString& kind, const DocMap& map) {
    // A generic lambda, because each conversion returns a result around a different model type. It
    // drops the value and keeps success or the error.
    const auto status = [](const auto& result) -> core::Status {
        if (result)
            return {};
        return result.error();
    };
    // Meetings and messages also take stored rows; none are given, so the outcome depends on the
    // document alone.
    if (kind == QLatin1String("meeting"))
        return status(JMeeting::fromFirestore(QStringLiteral("m1"), map, StoredRows::none()));
    if (kind == QLatin1String("message"))
        return status(JMeetingMessage::fromFirestore(map, StoredRows::none()));
    if (kind == QLatin1String("chunk"))
        return status(JLiveTranscriptionChunk::fromFirestore(map));
    if (kind == QLatin1String("guest"))
        return status(JGuestProfile::fromFirestore(map));
    if (kind == QLatin1String("member"))
        return status(JProfile::fromFirestore(map));
    if (kind == QLatin1String("speakerTag"))
        return status(JSpeakerTag::fromFirestore(map));
    if (kind == QLatin1String("setting"))
        return status(JUserMeetingSetting::fromFirestore(map));
    // A misspelt kind in a table stops the program here instead of passing as a success. The
    // return below just satisfies the return type.
    qFatal("unknown kind");
    return {};
}

// For documents that are expected to convert. QVERIFY leaves a function with a plain return and so
// cannot be used where a value is returned; a failed conversion ends the program with its error
// text instead.
JMeetingMessage message(const DocMap& map) {
    auto result = JMeetingMessage::fromFirestore(map, StoredRows::none());
    if (!result)
        qFatal("%s", qPrintable(result.error().toString()));
    return result.value();
}

// The clock defaults to the system's; tests that compare a time with "now" have to pass a
// FixedClock, or the result would differ from run to run.
JMeeting meeting(const DocMap& map, const core::Clock& clock = core::Clock::system()) {
    auto result = JMeeting::fromFirestore(QStringLiteral("m1"), map, StoredRows::none(), clock);
    if (!result)
        qFatal("%s", qPrintable(result.error().toString()));
    return result.value();
}

} // namespace

// The tests build documents in memory, convert them with fromFirestore and check the model's
// fields. They tell two outcomes apart for a value of the wrong type: the field falls back to a
// default, or the whole document fails with kMalformed. Which one applies depends on the field and
// not just on the type, so the tables also record where models differ.
class TestModelsDocuments : public QObject {
    Q_OBJECT

private slots:
    // Qt Test pairs a table with its test by the _data ending and runs the test once per row, so a
    // renamed test needs its table renamed too.
    void numberRule_data();
    void numberRule();
    void integerInTextNeverOctal_data();
    void integerInTextNeverOctal();
    void textRule_data();
    void textRule();
    void enumRule_data();
    void enumRule();
    void createdAtRule_data();
    void createdAtRule();
    void textListRule();
    void meetingTimeFallbacks();
    void meetingNestedProfiles();
    void messageNestedValues();
    void memberMapWithNumericId();
    void chunkValues();
    void settingDocument();
    void malformedDocuments_data();
    void malformedDocuments();
};

// ---- Numbers: "fileSize" and "durationSeconds" ----

void TestModelsDocuments::numberRule_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<DocValue>("value");
    // Tells a key that is absent from a key that holds null; both rows carry the same empty
    // DocValue.
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("expected");

    const QString size = QStringLiteral("fileSize");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("double 12.9 truncates") << size << DocValue(12.9) << true << true << qint64(12);
    // Toward zero gives -3, where rounding down would give -4.
    QTest::newRow("negative double toward zero")
        << size << DocValue(-3.7) << true << true << qint64(-3);
    QTest::newRow("integer") << size << DocValue(qint64(4096)) << true << true << qint64(4096);
    QTest::newRow("text 12") << size << DocValue("12") << true << true << qint64(12);
    // Text that holds no integer counts as 0 and does not fail the document, unlike the flag, list
    // and timestamp rows below.
    QTest::newRow("text with letters") << size << DocValue("abc") << true << true << qint64(0);
    // The text has to parse as a whole: the leading 12 is not kept.
    QTest::newRow("digits then letters") << size << DocValue("12abc") << true << true << qint64(0);
    QTest::newRow("absent") << size << DocValue() << false << true << qint64(0);
    QTest::newRow("null") << size << DocValue() << true << true << qint64(0);
    QTest::newRow("hex 0x1F") << size << DocValue("0x1F") << true << true << qint64(31);
    // A leading zero does not switch to base 8, in which "010" would be eight.
    QTest::newRow("010 is ten") << size << DocValue("010") << true << true << qint64(10);
    // Blanks around the number are dropped before the sign is read.
    QTest::newRow("blanks and sign") << size << DocValue(" -42 ") << true << true << qint64(-42);
    // A fraction is cut from a double, as in 12.9 to 12, but in text it makes the whole value
    // unreadable, which gives 0 and not 12.
    QTest::newRow("text 12.5 is no integer")
        << size << DocValue("12.5") << true << true << qint64(0);
    // Twenty digits exceed the largest 64-bit value, 9223372036854775807. The result is 0, not
    // that limit.
    QTest::newRow("text beyond 64 bits")
        << size << DocValue("99999999999999999999") << true << true << qint64(0);
    QTest::newRow("flag fails") << size << DocValue(true) << true << false << qint64(0);
    QTest::newRow("list fails") << size << DocValue(DocArray{DocValue(1)}) << true << false
                                << qint64(0);
    // NaN has no integer value, and C++ leaves its conversion to an integer undefined, so it must
    // be refused before any cast.
    QTest::newRow("NaN fails") << size << DocValue(nan) << true << false << qint64(0);
    // Far above the 64-bit limit of about 9.2e18, so the cast would be undefined here too. A
    // double out of range fails, while text out of range gives 0.
    QTest::newRow("1e30 fails") << size << DocValue(1e30) << true << false << qint64(0);
    QTest::newRow("timestamp fails") << size << stamp() << true << false << qint64(0);
    // The same rule reached through the second field: 61.99 is cut to 61, not rounded to 62.
    QTest::newRow("duration 61.99")
        << QStringLiteral("durationSeconds") << DocValue(61.99) << true << true << qint64(61);
    QTest::newRow("duration map fails")
        << QStringLiteral("durationSeconds") << DocValue(DocMap{}) << true << false << qint64(0);
}

void TestModelsDocuments::numberRule() {
    QFETCH(QString, key);
    QFETCH(DocValue, value);
    QFETCH(bool, present);
    QFETCH(bool, ok);
    QFETCH(qint64, expected);

    DocMap doc{{QStringLiteral("id"), DocValue("msg-1")}};
    // For the null row this inserts the key with an empty value; for the absent row the key stays
    // out.
    if (present)
        doc.insert(key, value);
    const auto result = JMeetingMessage::fromFirestore(doc, StoredRows::none());
    QCOMPARE(result.ok(), ok);
    if (!ok) {
        // The local map is also called doc, but before :: the language looks up namespaces and
        // types and passes over variables, so this names the namespace.
        QCOMPARE(result.error().code, doc::kMalformed);
        // The error has to name the field, so that a bad document can be traced to its key.
        QVERIFY(result.error().message.contains(key));
        return;
    }
    // Each key other than "fileSize" reads the duration, so a row for a third field needs a branch
    // here.
    const qint64 actual =
        key == QLatin1String("fileSize") ? result->fileSize() : result->durationSeconds();
    QCOMPARE(actual, expected);
}

// Calls the parser directly, because through a document unreadable text and a real zero both come
// out as 0. Here unreadable text gives no value at all.
void TestModelsDocuments::integerInTextNeverOctal_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::addColumn<qint64>("expected");
    // The prefix and the digits may be in either case: 0X1f is 16 + 15 = 31.
    QTest::newRow("upper-case prefix") << "0X1f" << true << qint64(31);
    // The sign stands before the prefix and applies to the whole number.
    QTest::newRow("negative hex") << "-0x10" << true << qint64(-16);
    QTest::newRow("plus sign") << "+7" << true << qint64(7);
    QTest::newRow("largest") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
    // The smallest value has no positive counterpart in 64 bits, so a parser that reads the digits
    // into a signed number first and negates afterwards would overflow here.
    QTest::newRow("smallest") << "-9223372036854775808" << true
                              << std::numeric_limits<qint64>::min();
    // One more than the largest value is refused, neither wrapped round nor held at the limit.
    QTest::newRow("one past largest") << "9223372036854775808" << false << qint64(0);
    // A 1 with sixteen hex zeros is 2 to the power of 64, one past even the unsigned range.
    QTest::newRow("hex past 64 bits") << "0x10000000000000000" << false << qint64(0);
    QTest::newRow("prefix alone") << "0x" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
    QTest::newRow("two signs") << "--1" << false << qint64(0);
    // Blanks are accepted around a number, as in " -42 " above, but not inside it.
    QTest::newRow("inner blank") << "1 2" << false << qint64(0);
    // Hex digits count just after a prefix; without one the text is read as decimal and the F
    // makes it fail.
    QTest::newRow("hex digits without prefix") << "1F" << false << qint64(0);
}

void TestModelsDocuments::integerInTextNeverOctal() {
    QFETCH(QString, text);
    QFETCH(bool, parses);
    QFETCH(qint64, expected);
    const auto value = doc::parseInteger(text);
    QCOMPARE(value.has_value(), parses);
    // In the rows that do not parse, expected is a filler and is not compared.
    if (parses)
        QCOMPARE(*value, expected);
}

// ---- Texts and enums ----

void TestModelsDocuments::textRule_data() {
    QTest::addColumn<DocValue>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("text") << DocValue("Weekly") << "Weekly";
    // A number or flag in a text field is turned into text and does not fail the document. Some
    // other fields are stricter, such as a guest's name in the malformed table.
    QTest::newRow("integer") << DocValue(qint64(42)) << "42";
    QTest::newRow("double") << DocValue(1.5) << "1.5";
    // A double keeps its ".0", which QString::number(2.0) would drop, so 2.0 and the integer 2
    // give different texts.
    QTest::newRow("integral double") << DocValue(2.0) << "2.0";
    QTest::newRow("flag") << DocValue(true) << "true";
    QTest::newRow("null") << DocValue() << "";
}

void TestModelsDocuments::textRule() {
    QFETCH(DocValue, value);
    QFETCH(QString, expected);
    QCOMPARE(meeting({{QStringLiteral("title"), value}}).title(), expected);
}

void TestModelsDocuments::enumRule_data() {
    QTest::addColumn<DocMap>("doc");
    QTest::addColumn<int>("visibility");
    QTest::addColumn<int>("type");

    const auto vis = [](DocValue v) { return DocMap{{QStringLiteral("visibilityType"), v}}; };
    // With no key at all the visibility is shared and the type unspecified. The rows below show
    // that unreadable values end at the same defaults.
    QTest::newRow("absent") << DocMap{} << int(PMeetingMessage_EVisibilityType_EVT_SHARED)
                            << int(MT_UNSPECIFIED);
    QTest::newRow("private") << vis(DocValue("EVT_PRIVATE"))
                             << int(PMeetingMessage_EVisibilityType_EVT_PRIVATE)
                             << int(MT_UNSPECIFIED);
    // A name the enum does not have falls back to shared; it neither fails the document nor counts
    // as private.
    QTest::newRow("unknown name") << vis(DocValue("EVT_PUBLIC"))
                                  << int(PMeetingMessage_EVisibilityType_EVT_SHARED)
                                  << int(MT_UNSPECIFIED);
    // Enums are read by name: the integer 1 is not taken for the value with that number.
    QTest::newRow("number is no name")
        << vis(DocValue(qint64(1))) << int(PMeetingMessage_EVisibilityType_EVT_SHARED)
        << int(MT_UNSPECIFIED);
    QTest::newRow("type by name") << DocMap{{QStringLiteral("type"), DocValue("MT_AUDIO")}}
                                  << int(PMeetingMessage_EVisibilityType_EVT_SHARED)
                                  << int(MT_AUDIO);
    // Names have to match in case as well.
    QTest::newRow("type name in lower case")
        << DocMap{{QStringLiteral("type"), DocValue("mt_audio")}}
        << int(PMeetingMessage_EVisibilityType_EVT_SHARED) << int(MT_UNSPECIFIED);
}

void TestModelsDocuments::enumRule() {
    QFETCH(DocMap, doc);
    QFETCH(int, visibility);
    QFETCH(int, type);
    const JMeetingMessage m = message(doc);
    QCOMPARE(int(m.visibilityType()), visibility);
    QCOMPARE(int(m.type()), type);

    // The same rule for a meeting's status.
    QCOMPARE(meeting({}).status(), EMS_UNSPECIFIED);
    // The stored name for a live meeting is "MS_LIVE". "EMS_LIVE" is unknown, although the default
    // value's own name starts with EMS.
    QCOMPARE(meeting({{QStringLiteral("status"), DocValue("MS_LIVE")}}).status(), MS_LIVE);
    QCOMPARE(meeting({{QStringLiteral("status"), DocValue("EMS_LIVE")}}).status(), EMS_UNSPECIFIED);
}

// ---- Times ----

void TestModelsDocuments::createdAtRule_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<DocValue>("value");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("micros");
    QTest::addColumn<bool>("utc");

    const DocValue iso("2024-05-01T10:00:00Z");
    // The same moment as kNowMicros, so micros alone cannot tell a parsed text from the fixed
    // "now". The utc column does that: a parsed text stays UTC, while "now" is local.
    const qint64 isoMicros = 1714557600000000;
    const qint64 nowMicros = test::kNowMicros;
    // Meetings and messages follow one rule, so their rows are made in a loop: a timestamp is
    // taken, and anything else, even a valid ISO text, becomes "now".
    for (const char* kind : {"meeting", "message"}) {
        const QString k = QString::fromLatin1(kind);
        QTest::addRow("%s timestamp", kind) << k << stamp() << true << true << kMoment << false;
        QTest::addRow("%s ISO text is now", kind) << k << iso << true << true << nowMicros << false;
        QTest::addRow("%s absent is now", kind)
            << k << DocValue() << false << true << nowMicros << false;
        QTest::addRow("%s number is now", kind)
            << k << DocValue(qint64(5)) << true << true << nowMicros << false;
    }
    const QString chunk = QStringLiteral("chunk");
    QTest::newRow("chunk timestamp") << chunk << stamp() << true << true << kMoment << false;
    // Chunks differ from the other two: the text is parsed and keeps its UTC mark.
    QTest::newRow("chunk ISO text is parsed") << chunk << iso << true << true << isoMicros << true;
    QTest::newRow("chunk absent is now")
        << chunk << DocValue() << false << true << nowMicros << false;
    QTest::newRow("chunk number is now")
        << chunk << DocValue(1.5) << true << true << nowMicros << false;
    // Because chunks parse text, a text that is no time fails the document; in a meeting or
    // message it would become "now".
    QTest::newRow("chunk text that is no time fails")
        << chunk << DocValue("yesterday") << true << false << qint64(0) << false;
}

void TestModelsDocuments::createdAtRule() {
    QFETCH(QString, kind);
    QFETCH(DocValue, value);
    QFETCH(bool, present);
    QFETCH(bool, ok);
    QFETCH(qint64, micros);
    QFETCH(bool, utc);

    // Passed to each conversion below, so that the rows which expect "now" can compare exact
    // microseconds.
    FixedClock clock;
    DocMap doc;
    if (present)
        doc.insert(QStringLiteral("createdAt"), value);

    // Carries the time out of the three branches, whose models have different types. It stays
    // empty when the conversion fails.
    std::optional<core::Instant> createdAt;
    if (kind == QLatin1String("meeting")) {
        auto m = JMeeting::fromFirestore(QStringLiteral("m1"), doc, StoredRows::none(), clock);
        QCOMPARE(m.ok(), ok);
        if (m)
            createdAt = m->createdAt();
    } else if (kind == QLatin1String("message")) {
        auto m = JMeetingMessage::fromFirestore(doc, StoredRows::none(), clock);
        QCOMPARE(m.ok(), ok);
        if (m)
            createdAt = m->createdAt();
    } else {
        auto c = JLiveTranscriptionChunk::fromFirestore(doc, clock);
        QCOMPARE(c.ok(), ok);
        if (c)
            createdAt = c->createdAt();
    }
    // Rows that fail end here, since createdAt holds no value to read.
    if (!ok)
        return;
    QCOMPARE(createdAt->micros(), micros);
    QCOMPARE(createdAt->isUtc(), utc);
}

void TestModelsDocuments::meetingTimeFallbacks() {
    FixedClock clock;
    // Without both times, both are the same "now"; without a start, it is now too.
    const JMeeting bare = meeting({}, clock);
    QCOMPARE(bare.createdAt(), test::now());
    QCOMPARE(bare.updatedAt(), bare.createdAt());
    QCOMPARE(bare.startAt(), test::now());
    // The optional times stay empty when absent; they do not take "now" as the start does.
    QVERIFY(!bare.endAt() && !bare.deletedAt() && !bare.invitationLinkExpiresAt());

    // An absent "updatedAt" takes the document's own creation time; an ISO "startAt" is now.
    const JMeeting m = meeting({{QStringLiteral("createdAt"), stamp()},
                                {QStringLiteral("startAt"), DocValue("2024-05-01T09:00:00Z")},
                                {QStringLiteral("endAt"), stamp()}},
                               clock);
    // The creation time is kMoment and the clock stands at another moment, so this shows that the
    // fallback took the document's own time and not the clock's.
    QCOMPARE(m.updatedAt(), core::Instant::fromMicros(kMoment, false));
    QCOMPARE(m.startAt(), test::now());
    QCOMPARE(m.endAt(), std::optional(core::Instant::fromMicros(kMoment, false)));
    QVERIFY(!m.isCustomTitle());
}

void TestModelsDocuments::textListRule() {
    // Four shapes in one document: a mixed list, a map, a plain text and a clean list. Items that
    // are not text are dropped, and a value that is no list gives an empty list.
    const JMeeting m = meeting({
        {QStringLiteral("participantIds"),
         DocValue(DocArray{DocValue("u1"), DocValue(qint64(7)), DocValue(), DocValue("em:a@b.c"),
                           DocValue(DocMap{})})},
        {QStringLiteral("tags"), DocValue(DocMap{{QStringLiteral("a"), DocValue("b")}})},
        {QStringLiteral("languages"), DocValue("en")},
        {QStringLiteral("translationLanguages"), DocValue(QStringList{"ko", "ja"})},
    });
    // The 7 is dropped and not turned into "7", unlike a number in a single text field; the null
    // and the map go as well, and the order is kept.
    QCOMPARE(m.participantIds(), QStringList({"u1", "em:a@b.c"}));
    QVERIFY(m.tags().isEmpty());
    // A lone "en" does not become a list of one.
    QVERIFY(m.languages().isEmpty());
    QCOMPARE(m.translationLanguages(), QStringList({"ko", "ja"}));
}

void TestModelsDocuments::meetingNestedProfiles() {
    FixedClock clock;
    const DocMap guest{{QStringLiteral("id"), DocValue("em:ann@example.com")},
                       {QStringLiteral("name"), DocValue("Ann")},
                       {QStringLiteral("createdAt"), stamp()}};
    const JMeeting m = meeting(
        {
            {QStringLiteral("guestProfiles"), DocValue(DocArray{DocValue("x"), DocValue(guest)})},
            {QStringLiteral("userProfiles"),
             DocValue(
                 DocArray{DocValue(qint64(3)),
                          DocValue(DocMap{{QStringLiteral("id"), DocValue("p1")},
                                          {QStringLiteral("gender"), DocValue("EG_FEMALE")}})})},
        },
        clock);
    QCOMPARE(m.guestProfiles().size(), 1);
    QCOMPARE(m.guestProfiles()[0].name(), QStringLiteral("Ann"));
    QCOMPARE(m.guestProfiles()[0].createdAt(), core::Instant::fromMicros(kMoment, false));
    // A guest without "updatedAt" gets "now" even though it has a creation time, while a meeting
    // takes its own creation time. It also shows that the clock given to the meeting reaches the
    // nested profiles.
    QCOMPARE(m.guestProfiles()[0].updatedAt(), test::now());
    QCOMPARE(m.userProfiles().size(), 1);
    QCOMPARE(m.userProfiles()[0].gender(), EG_FEMALE);
}

void TestModelsDocuments::messageNestedValues() {
    const JMeetingMessage m = message({
        {QStringLiteral("summary"), DocValue("plain text")},
        {QStringLiteral("speakerTags"),
         DocValue(DocArray{DocValue(DocMap{{QStringLiteral("speakerId"), DocValue(qint64(2))},
                                           {QStringLiteral("name"), DocValue("Kim")}}),
                           DocValue("not a tag")})},
        {QStringLiteral("emailFollowUp"),
         DocValue(DocMap{{QStringLiteral("subject"), DocValue("Next steps")},
                         {QStringLiteral("emailLength"), DocValue("FUEL_LONG")}})},
        {QStringLiteral("guestProfile"), DocValue(qint64(1))},
    });
    // A summary that is text and not a map is left out, and the message still converts. The guest
    // profile given as a number below is treated the same.
    QVERIFY(!m.summary());
    // The entry that is no map is skipped, and the last part of the tag stays empty as the
    // document names nothing for it.
    QCOMPARE(m.speakerTags(), QList<JSpeakerTag>({JSpeakerTag(2, QStringLiteral("Kim"), {})}));
    QCOMPARE(m.emailFollowUp(),
             std::optional(JEmailFollowUp(QStringLiteral("Next steps"), {}, FUEL_LONG)));
    QVERIFY(!m.guestProfile());
    // With no such key and no stored rows the status is "sent", as for a new message, and the file
    // paths are empty.
    QCOMPARE(m.status(), QStringLiteral("sent"));
    QVERIFY(m.pcmPath().isEmpty() && m.pcmTempPath().isEmpty() && m.filePath().isEmpty());

    const JMeetingMessage withSummary =
        message({{QStringLiteral("summary"),
                  DocValue(DocMap{{QStringLiteral("aiModel"), DocValue("m")},
                                  {QStringLiteral("markdownBody"), DocValue(1)}})}});
    // The text rule holds inside nested maps too: the number 1 in the body becomes "1".
    QCOMPARE(withSummary.summary(),
             std::optional(JSummaryPayload(QStringLiteral("m"), QStringLiteral("1"))));
}

void TestModelsDocuments::memberMapWithNumericId() {
    FixedClock clock;
    const auto profile =
        JProfile::fromFirestore({{QStringLiteral("id"), DocValue(qint64(42))}}, clock);
    QVERIFY(profile.ok());
    // A member's numeric id becomes text, whereas a guest with a numeric id fails, as the
    // malformed table shows.
    QCOMPARE(profile->id(), QStringLiteral("42"));
    QVERIFY(profile->name().isEmpty() && profile->email().isEmpty() && profile->handle().isEmpty());
    QCOMPARE(profile->gender(), EG_UNSPECIFIED);
    QVERIFY(!profile->blocked());
    QCOMPARE(profile->createdAt(), test::now());
}

void TestModelsDocuments::chunkValues() {
    const auto chunk = JLiveTranscriptionChunk::fromFirestore({
        {QStringLiteral("id"), DocValue("c1")},
        {QStringLiteral("startDuration"), DocValue(qint64(3))},
        {QStringLiteral("endDuration"), DocValue(4.25)},
        {QStringLiteral("speaker"), DocValue(qint64(2))},
        {QStringLiteral("isRecordingEnded"), DocValue(true)},
    });
    QVERIFY(chunk.ok());
    // An integer is accepted where a double is expected: 3 becomes 3.0. The reverse is refused for
    // the speaker, as the malformed table shows with 1.0.
    QCOMPARE(chunk->startDuration(), 3.0);
    QCOMPARE(chunk->endDuration(), 4.25);
    QCOMPARE(chunk->speaker(), qint64(2));
    // An optional flag, so an absent key can be told from false; the empty document below has no
    // value here.
    QCOMPARE(chunk->isRecordingEnded(), std::optional(true));
    QVERIFY(chunk->texts().isEmpty());
    // An absent update time stays empty for a chunk and takes neither "now" nor the creation time.
    QVERIFY(!chunk->updatedAt());

    const auto bare = JLiveTranscriptionChunk::fromFirestore({});
    QVERIFY(bare.ok());
    QVERIFY(!bare->isRecordingEnded());
    QCOMPARE(bare->speaker(), qint64(0));
}

void TestModelsDocuments::settingDocument() {
    const auto setting = JUserMeetingSetting::fromFirestore(DocMap{
        {QStringLiteral("userId"), DocValue("u1")},
        {QStringLiteral("originalLanguages"), DocValue(QStringList{"ko", "en"})},
        {QStringLiteral("viewLanguage"), DocValue("")},
    });
    QVERIFY(setting.ok());
    // An empty and a null QString compare equal, so this does not pin which of the two comes back.
    QCOMPARE(setting->viewLanguage(), QString());
    QVERIFY(setting->contextualKeywords().isEmpty());
    QVERIFY(!setting->translationEnabled());
    // Returns a changed copy; the setting itself is const and keeps its empty language.
    QCOMPARE(setting->withViewLanguage(QStringLiteral("ko")).viewLanguage(), QStringLiteral("ko"));

    // What is written reads back as the same value.
    const JUserMeetingSetting full(QStringLiteral("u2"), {"en"}, QStringLiteral("en"), true,
                                   {"ko", "ja"}, {"budget", "Q3"});
    QCOMPARE(JUserMeetingSetting::fromFirestore(full.toFirestore()).value(), full);
    // The expected keys are in alphabetical order and the list is exact, so a field added to the
    // written document has to be added here as well.
    QCOMPARE(full.toFirestore().keys(),
             QStringList({"contextualKeywords", "originalLanguages", "translationEnabled",
                          "translationLanguages", "userId", "viewLanguage"}));
}

// ---- Documents whose values have the wrong types ----

void TestModelsDocuments::malformedDocuments_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<DocMap>("doc");
    QTest::addColumn<bool>("ok");

    // Shared by many rows as a value of the wrong type. Both hold a number inside, which the rows
    // for string maps rely on.
    const DocValue list(DocArray{DocValue(1), DocValue("a")});
    const DocValue map(DocMap{{QStringLiteral("k"), DocValue(1)}});
    // Builds a document with a single key, so that a failing row points to one field.
    const auto one = [](const char* key, DocValue value) {
        return DocMap{{QString::fromLatin1(key), std::move(value)}};
    };

    // Every field with a type no rule expects, except those whose rule fails: defaults instead.
    QTest::newRow("meeting, wrong types everywhere") << "meeting"
                                                     << DocMap{{"hostUserId", list},
                                                               {"participantIds", DocValue("u1")},
                                                               {"startAt", DocValue(1)},
                                                               {"endAt", DocValue("2024-01-01")},
                                                               {"status", map},
                                                               {"title", list},
                                                               {"tags", DocValue(true)},
                                                               {"createdAt", list},
                                                               {"updatedAt", map},
                                                               {"guestProfiles", map},
                                                               {"userProfiles", DocValue("p")},
                                                               {"language", DocValue(3)},
                                                               {"languages", map},
                                                               {"userSetTitle", DocValue(2.5)}}
                                                     << true;
    // The flag is not guessed from a text: "yes" fails the whole meeting, while the tags above,
    // also of the wrong type, just become empty.
    QTest::newRow("meeting, translationEnabled text")
        << "meeting" << one("translationEnabled", DocValue("yes")) << false;
    // A list entry that is a map has to convert, and its error fails the meeting around it; an
    // entry that is no map is skipped. The name 5 is not turned into text, as a meeting's title
    // would be.
    QTest::newRow("meeting, guest with numeric name")
        << "meeting" << one("guestProfiles", DocValue(DocArray{DocValue(one("name", DocValue(5)))}))
        << false;
    // A text fails a guest's time even when it is a valid ISO time, whereas a meeting's own
    // creation time would become "now".
    QTest::newRow("meeting, guest with text time")
        << "meeting"
        << one("guestProfiles",
               DocValue(DocArray{DocValue(one("updatedAt", DocValue("2024-01-01T00:00:00Z")))}))
        << false;
    QTest::newRow("meeting, member with text blocked")
        << "meeting"
        << one("userProfiles", DocValue(DocArray{DocValue(one("blocked", DocValue("no")))}))
        << false;
    // The fields in this row bend: the numeric id, the wrong enum types and the nested values of
    // the wrong shape do not stop the conversion.
    QTest::newRow("message, wrong types everywhere") << "message"
                                                     << DocMap{{"id", DocValue(7)},
                                                               {"type", list},
                                                               {"text", map},
                                                               {"transcriptStatus", DocValue(1)},
                                                               {"summary", list},
                                                               {"guestProfile", list},
                                                               {"emailFollowUp", DocValue("x")},
                                                               {"speakerTags", map},
                                                               {"createdAt", DocValue(true)},
                                                               {"llmModel", DocValue()}}
                                                     << true;
    QTest::newRow("message, fileSize map") << "message" << one("fileSize", map) << false;
    // Text is not parsed for a speaker's number, although "fileSize" would read the text "1" as 1.
    QTest::newRow("message, tag speakerId text")
        << "message"
        << one("speakerTags", DocValue(DocArray{DocValue(one("speakerId", DocValue("1")))}))
        << false;
    // A guest profile of another type is left out, as with the list in the row above, but one that
    // is a map has to be well formed or the message fails.
    QTest::newRow("message, malformed guest")
        << "message" << one("guestProfile", DocValue(one("email", DocValue(true)))) << false;
    // A double is refused even when it has no fraction; the field takes integers.
    QTest::newRow("speaker tag, speakerId 1.0")
        << "speakerTag" << one("speakerId", DocValue(1.0)) << false;
    // Null counts as absent, so the tag converts.
    QTest::newRow("speaker tag, null speakerId")
        << "speakerTag" << one("speakerId", DocValue()) << true;
    QTest::newRow("chunk, speaker 1.0") << "chunk" << one("speaker", DocValue(1.0)) << false;
    // A duration takes numbers, so a text with digits fails.
    QTest::newRow("chunk, startDuration text")
        << "chunk" << one("startDuration", DocValue("3")) << false;
    QTest::newRow("chunk, isFinal text") << "chunk" << one("isFinal", DocValue("true")) << false;
    QTest::newRow("chunk, isRecordingEnded number")
        << "chunk" << one("isRecordingEnded", DocValue(1)) << false;
    // The texts must be a map whose values are text. This row breaks the outer type, and the next
    // one, with k set to 1, breaks a value inside.
    QTest::newRow("chunk, texts list") << "chunk" << one("texts", list) << false;
    QTest::newRow("chunk, texts with a number") << "chunk" << one("texts", map) << false;
    // These three fields take a value of another type without failing, in contrast to the strict
    // chunk fields above.
    QTest::newRow("chunk, text fields of any type")
        << "chunk" << DocMap{{"id", DocValue(1)}, {"text", list}, {"speakerV2", map}} << true;
    // A guest's id has to be text; compare the member, whose 42 becomes "42".
    QTest::newRow("guest, numeric id") << "guest" << one("id", DocValue(9)) << false;
    QTest::newRow("guest, null fields")
        << "guest" << DocMap{{"id", DocValue()}, {"createdAt", DocValue()}} << true;
    QTest::newRow("member, blocked number") << "member" << one("blocked", DocValue(1)) << false;
    // Lists in a setting are strict: one number fails the document, where a meeting's participant
    // list would drop it.
    QTest::newRow("setting, numeric in list")
        << "setting" << one("originalLanguages", DocValue(DocArray{DocValue("en"), DocValue(1)}))
        << false;
    // A text in place of a list fails here, while a meeting would read an empty list.
    QTest::newRow("setting, list is text")
        << "setting" << one("contextualKeywords", DocValue("a")) << false;
    QTest::newRow("setting, numeric userId") << "setting" << one("userId", DocValue(1)) << false;
    QTest::newRow("setting, translationEnabled text")
        << "setting" << one("translationEnabled", DocValue("true")) << false;
    // Null passes even in the strict fields, because it is treated like an absent key.
    QTest::newRow("setting, nulls")
        << "setting" << DocMap{{"userId", DocValue()}, {"originalLanguages", DocValue()}} << true;
}

void TestModelsDocuments::malformedDocuments() {
    QFETCH(QString, kind);
    QFETCH(DocMap, doc);
    QFETCH(bool, ok);
    // Just the outcome is compared; the values that come out of accepted documents are checked in
    // the tests above.
    const core::Status status = convert(kind, doc);
    QCOMPARE(status.ok(), ok);
    if (!ok)
        QCOMPARE(status.error().code, doc::kMalformed);
}

QTEST_GUILESS_MAIN(TestModelsDocuments)
#include "test_models_documents.moc"
