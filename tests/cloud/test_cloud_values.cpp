// Document values, their wire form, paths, the query engine and write application.
#include "cloud/doc_path.h"
#include "cloud/doc_value_proto.h"
#include "cloud/doc_writes.h"
#include "cloud/documents.pb.h"
#include "cloud/query_description.h"
#include "core/doc_value.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace mavunt;
using core::DocArray;
using core::DocMap;
using core::DocValue;

// Lets a DocValue travel inside a QVariant, which the DocValue columns of the data tables rely on.
// The macro has to stand outside any namespace, hence the full type name.
Q_DECLARE_METATYPE(mavunt::core::DocValue)

namespace {

// The last two fields are the same for every document, so only path and fields can make query
// results differ.
cloud::StoredDocument doc(const QString& path, DocMap fields) {
    return cloud::StoredDocument{path, std::move(fields), 1, 1};
}

// Keeps the order of its input, because the order of query results is part of what the tests
// check.
QStringList pathsOf(const QList<cloud::StoredDocument>& docs) {
    QStringList out;
    for (const auto& d : docs)
        out.append(d.path);
    return out;
}

} // namespace

// These tests need no backend: they build values and call the functions directly. A slot ending in
// _data fills the table for the slot with the same name, which then runs once for each row.
class CloudValuesTest : public QObject {
    Q_OBJECT

private slots:
    // Asking a value for a type it does not hold gives an empty optional, an empty array or a null
    // value, never an exception, so callers can read a document field without checking its type
    // first.
    void gettersFailSoftly() {
        const DocValue text(QStringLiteral("hi"));
        QCOMPARE(text.toString(), std::optional<QString>(QStringLiteral("hi")));
        QVERIFY(!text.toInt());
        QVERIFY(!text.toBool());
        QVERIFY(!text.toTimestamp());
        QVERIFY(!text.toMap());
        QVERIFY(text.array().isEmpty());
        QVERIFY(text[QStringLiteral("x")].isNull());

        // An integer widens to a double, but 7.5 does not become an integer by rounding.
        QCOMPARE(DocValue(qint64(7)).toDouble(), std::optional<double>(7.0));
        QVERIFY(!DocValue(7.5).toInt());
        QCOMPARE(DocValue(DocArray{DocValue("a"), DocValue("b")}).toStringList(),
                 std::optional<QStringList>({QStringLiteral("a"), QStringLiteral("b")}));
        // One element that is not a string makes the whole conversion fail; it is not dropped from
        // the list. Bytes likewise do not turn into text, even when they would be readable.
        QVERIFY(!DocValue(DocArray{DocValue("a"), DocValue(1)}).toStringList());
        QVERIFY(!DocValue::fromBytes("x").toString());
    }

    void equalityIsTypeStrict() {
        // Operator == separates the integer 1 from the double 1.0. Query filters are looser: the
        // filters test expects Equal with 2.0 to match a stored integer 2.
        QVERIFY(DocValue(1) != DocValue(1.0));
        // Unlike plain doubles, NaN equals itself here, so a map that contains one can equal its
        // own copy.
        QVERIFY(DocValue(std::nan("")) == DocValue(std::nan("")));
        const auto t = core::Instant::fromMicros(1714557600123456, true);
        // The moment in time is compared, not whether it is expressed in UTC or local time.
        QVERIFY(DocValue(t) == DocValue(t.toLocal()));
        QVERIFY(DocValue(QStringLiteral("a")) != DocValue::fromBytes("a"));
        QVERIFY(DocValue(DocMap{{"a", DocValue(DocArray{DocValue(1)})}}) ==
                DocValue(DocMap{{"a", DocValue(DocArray{DocValue(1)})}}));
        QVERIFY(DocValue::serverTimestamp() == DocValue::serverTimestamp());
        // The server timestamp placeholder is a value of its own and must not be mistaken for
        // null.
        QVERIFY(DocValue::serverTimestamp() != DocValue());
    }

    // The type is ranked before the value is looked at: true sorts below -5, 1e300 below the epoch
    // and the text "zzz" below the bytes "a".
    void ordering_data() {
        QTest::addColumn<DocValue>("lower");
        QTest::addColumn<DocValue>("higher");
        QTest::newRow("null < bool") << DocValue() << DocValue(false);
        QTest::newRow("bool < number") << DocValue(true) << DocValue(-5);
        // NaN takes the lowest place among the numbers, even below negative infinity.
        QTest::newRow("nan first")
            << DocValue(std::nan("")) << DocValue(-std::numeric_limits<double>::infinity());
        QTest::newRow("int < double") << DocValue(1) << DocValue(1.5);
        // The higher number is 2^53 + 1, which a double cannot hold. Converted to doubles the two
        // would compare equal, so integers have to be compared as integers.
        QTest::newRow("large ints exact")
            << DocValue(qint64(9007199254740992)) << DocValue(qint64(9007199254740993));
        QTest::newRow("number < timestamp") << DocValue(1e300) << DocValue(core::Instant::epoch());
        QTest::newRow("timestamps")
            << DocValue(core::Instant::fromMicros(1)) << DocValue(core::Instant::fromMicros(2));
        QTest::newRow("timestamp < string")
            << DocValue(core::Instant::fromMicros(9)) << DocValue("");
        // Upper case Z has code 90 and lower case a has 97, so strings follow character codes and
        // not a locale's alphabet.
        QTest::newRow("code points") << DocValue("Z") << DocValue("a");
        QTest::newRow("string < bytes") << DocValue("zzz") << DocValue::fromBytes("a");
        // Where one array is the beginning of the other, the shorter one is lower, whatever the
        // extra element is.
        QTest::newRow("array prefix")
            << DocValue(DocArray{DocValue(1)}) << DocValue(DocArray{DocValue(1), DocValue(0)});
        QTest::newRow("array < map") << DocValue(DocArray{DocValue(9)}) << DocValue(DocMap{});
    }
    void ordering() {
        QFETCH(DocValue, lower);
        QFETCH(DocValue, higher);
        // Checking both directions and the value against itself guards the rules that sorting
        // depends on.
        QVERIFY(DocValue::compare(lower, higher) < 0);
        QVERIFY(DocValue::compare(higher, lower) > 0);
        QCOMPARE(DocValue::compare(lower, lower), 0);
    }

    void wireRoundTrip() {
        // Holds one entry for each kind of value, nested ones included. The integer is -(2^53 +
        // 1), which would change if it passed through a double, and the bytes are given an
        // explicit length because their leading zero would end a C string.
        const DocMap original{
            {"null", DocValue()},
            {"bool", DocValue(true)},
            {"int", DocValue(qint64(-9007199254740993))},
            {"double", DocValue(0.1)},
            {"time", DocValue(core::Instant::fromMicros(1714557600123456, true))},
            {"text", DocValue(QStringLiteral("한국어 text"))},
            {"bytes", DocValue::fromBytes(QByteArray("\0\1\2", 3))},
            {"list", DocValue(DocArray{DocValue(1), DocValue("two"),
                                       DocValue(DocMap{{"x", DocValue(false)}})})},
            {"map", DocValue(DocMap{{"inner", DocValue(DocMap{{"deep", DocValue(3)}})}})},
            {"stamp", DocValue::serverTimestamp()},
        };
        // The map goes through serialised bytes and a second message, so the comparison covers
        // what really travels and not just the object in memory.
        const cloud::MapValue wire = cloud::toProtoMap(original);
        cloud::MapValue parsed;
        QVERIFY(parsed.ParseFromString(wire.SerializeAsString()));
        const DocMap back = cloud::fromProtoMap(parsed);
        QCOMPARE(back, original);
        // Equality ignores the difference between UTC and local time, so the comparison above
        // cannot notice a lost UTC mark; it is checked on its own.
        QVERIFY(back.value("time").toTimestamp()->isUtc());
        // A wire value without a kind is null, not a crash.
        QVERIFY(cloud::fromProto(cloud::Value()).isNull());
    }

    // An even number of segments names a document and an odd number a collection: meeting/m1 has
    // two, meeting/m1/message three. The last column is not read for rows that are invalid.
    void paths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("isDocument");
        QTest::newRow("document") << "meeting/m1" << true << true;
        QTest::newRow("collection") << "meeting/m1/message" << true << false;
        QTest::newRow("leading slash") << "/meeting/m1" << false << false;
        QTest::newRow("trailing slash") << "meeting/m1/" << false << false;
        QTest::newRow("empty segment") << "meeting//m1" << false << false;
    }
    void paths() {
        QFETCH(QString, path);
        QFETCH(bool, valid);
        QFETCH(bool, isDocument);
        const auto parsed = cloud::DocPath::parse(path);
        QCOMPARE(parsed.ok(), valid);
        if (valid)
            QCOMPARE(parsed->isDocument(), isDocument);
        else
            QCOMPARE(parsed.error().code, cloud::errc::kInvalidArgument);
    }

    // Segments are handed over one by one, so a slash inside one would silently turn two segments
    // into three and a document path into a collection path. A null string is refused as an empty
    // segment.
    void segmentWithSlashIsRefused() {
        QVERIFY(!cloud::DocPath::fromSegments({QStringLiteral("meeting"), QStringLiteral("a/b")}));
        QVERIFY(!cloud::DocPath::fromSegments({QStringLiteral("meeting"), QString()}));
    }

    void meetingsQuery() {
        cloud::QueryDescription query;
        query.collectionId = QStringLiteral("meeting");
        // Matches a document whose list shares at least one element with the operand, so u1 or the
        // e-mail entry is enough.
        query.filters.append({QStringLiteral("participantIds"), cloud::FilterOp::ArrayContainsAny,
                              DocValue(DocArray{DocValue("u1"), DocValue("em:a@x.com")})});
        // The flag true means descending, newest first. An order also filters: a document without
        // the field is left out.
        query.orders.append({QStringLiteral("updatedAt"), true});
        const auto at = [](qint64 micros) { return DocValue(core::Instant::fromMicros(micros)); };
        const QList<cloud::StoredDocument> docs{
            doc("meeting/a",
                {{"participantIds", DocValue(QStringList{"u1"})}, {"updatedAt", at(10)}}),
            doc("meeting/b",
                {{"participantIds", DocValue(QStringList{"em:a@x.com"})}, {"updatedAt", at(30)}}),
            doc("meeting/c",
                {{"participantIds", DocValue(QStringList{"u2"})}, {"updatedAt", at(40)}}),
            doc("meeting/d",
                {{"participantIds", DocValue(QStringList{"u1"})}}), // no updatedAt: left out
            doc("meeting/e",
                {{"participantIds", DocValue(QStringList{"u1", "u2"})}, {"updatedAt", at(20)}}),
            doc("meeting/e/message/m",
                {{"participantIds", DocValue(QStringList{"u1"})}, {"updatedAt", at(50)}}),
        };
        // Document c is newer but lists only u2, and d has no updatedAt. The message below
        // meeting/e matches the filter but lies in another collection. What remains is 30, 20 and
        // 10.
        QCOMPARE(pathsOf(cloud::evaluateQuery(query, docs)),
                 QStringList({"meeting/b", "meeting/e", "meeting/a"}));
        // The limit applies after sorting, so it keeps the two newest matches and not the first
        // two of the input.
        query.limit = 2;
        QCOMPARE(pathsOf(cloud::evaluateQuery(query, docs)),
                 QStringList({"meeting/b", "meeting/e"}));
    }

    void collectionGroupQuery() {
        cloud::QueryDescription query;
        query.collectionId = QStringLiteral("message");
        // With this set, the collection is matched by its own name at any depth, including the top
        // level, so both meeting/b/message/x2 and message/x2 qualify. The document under "other"
        // has the right id but the wrong collection.
        query.allDescendants = true;
        query.filters.append({QStringLiteral("id"), cloud::FilterOp::Equal, DocValue("x2")});
        query.limit = 1;
        const QList<cloud::StoredDocument> docs{
            doc("meeting/a/message/x1", {{"id", DocValue("x1")}}),
            doc("meeting/b/message/x2", {{"id", DocValue("x2")}}),
            doc("message/x2", {{"id", DocValue("x2")}}),
            doc("meeting/b/other/x2", {{"id", DocValue("x2")}}),
        };
        QCOMPARE(pathsOf(cloud::evaluateQuery(query, docs)), QStringList({"meeting/b/message/x2"}));
        // Resetting the limit, as opposed to setting it to zero, removes it, and the second match
        // appears.
        query.limit.reset();
        QCOMPARE(pathsOf(cloud::evaluateQuery(query, docs)),
                 QStringList({"meeting/b/message/x2", "message/x2"}));
    }

    // Pages ordered newest first with ties: each page starts right after the previous page's
    // last document, so no document is skipped or repeated, ties included.
    void pagesStartAfterTheCursor() {
        const auto at = [](qint64 micros) { return DocValue(core::Instant::fromMicros(micros)); };
        cloud::QueryDescription query;
        query.collectionId = QStringLiteral("c");
        query.orders.append({QStringLiteral("at"), true});
        query.limit = 2;
        const QList<cloud::StoredDocument> docs{
            doc("c/a", {{"at", at(10)}}), doc("c/b", {{"at", at(30)}}),
            doc("c/c", {{"at", at(20)}}), doc("c/d", {{"at", at(20)}}),
            doc("c/e", {{"at", at(5)}})};
        QStringList seen;
        // The first page holds b and d, the second c and a, the third only e, which is short of
        // the limit and ends the loop. The bound of four stops a cursor that fails to advance from
        // looping forever.
        for (int page = 0; page < 4; ++page) {
            const auto found = cloud::evaluateQuery(query, docs);
            seen.append(pathsOf(found));
            if (found.size() < 2)
                break;
            // The cursor takes the path as well as the fields, because c and d share the value 20.
            // From that value alone the next page could not tell that d was shown and c was not.
            query.startAfter = cloud::cursorAfter(query, found.last().fields, found.last().path);
        }
        // Among equal values d comes before c: ties are broken by path, in the same descending
        // direction as the order.
        QCOMPARE(seen, QStringList({"c/b", "c/d", "c/c", "c/a", "c/e"}));

        // The query still carries the cursor of the second page, so this round trip covers
        // startAfter too.
        auto back = cloud::fromProto(cloud::toProto(query));
        QVERIFY(back);
        QCOMPARE(*back, query);
        // A cursor that does not match the orders is refused, not guessed at.
        query.startAfter->values.append(DocValue(1));
        QVERIFY(!cloud::validateQuery(query));
    }

    // The operator is stored as an int, a type Qt Test already knows, and is cast back when the
    // filter is built.
    void filters_data() {
        QTest::addColumn<int>("op");
        QTest::addColumn<DocValue>("operand");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("== number across kinds")
            << int(cloud::FilterOp::Equal) << DocValue(2.0) << QStringList{"c/two"};
        // NotEqual needs the field to exist, so c/none is left out, while the text "t" counts as
        // different from 2.
        QTest::newRow("!= skips missing")
            << int(cloud::FilterOp::NotEqual) << DocValue(2) << QStringList{"c/one", "c/text"};
        QTest::newRow("< stays in type")
            << int(cloud::FilterOp::LessThan) << DocValue(3) << QStringList{"c/one", "c/two"};
        QTest::newRow("in") << int(cloud::FilterOp::In)
                            << DocValue(DocArray{DocValue(1), DocValue("t")})
                            << QStringList{"c/one", "c/text"};
    }
    void filters() {
        QFETCH(int, op);
        QFETCH(DocValue, operand);
        QFETCH(QStringList, expected);
        cloud::QueryDescription query;
        query.collectionId = QStringLiteral("c");
        query.filters.append({QStringLiteral("v"), cloud::FilterOp(op), operand});
        const QList<cloud::StoredDocument> docs{
            doc("c/one", {{"v", DocValue(1)}}), doc("c/two", {{"v", DocValue(2)}}),
            doc("c/text", {{"v", DocValue("t")}}), doc("c/none", {})};
        QCOMPARE(pathsOf(cloud::evaluateQuery(query, docs)), expected);
    }

    void queryWireRoundTripAndValidation() {
        cloud::QueryDescription query;
        // The dereference relies on the literal being a valid path; text that may be invalid needs
        // an ok() check first.
        query.parent = *cloud::DocPath::parse(QStringLiteral("meeting/m1"));
        query.collectionId = QStringLiteral("message");
        query.orders.append({QStringLiteral("createdAt"), false});
        query.limit = 5;
        auto back = cloud::fromProto(cloud::toProto(query));
        QVERIFY(back);
        QCOMPARE(*back, query);

        cloud::QueryDescription bad = query;
        // An empty operand list could match nothing, and validation refuses it instead of
        // returning an empty result.
        bad.filters.append(
            {QStringLiteral("ids"), cloud::FilterOp::ArrayContainsAny, DocValue(DocArray{})});
        QVERIFY(!cloud::validateQuery(bad));
        cloud::StructuredQuery wire = cloud::toProto(query);
        // The id is changed directly in the message, as a foreign sender could do, so fromProto()
        // has to check it and not rely on toProto().
        wire.set_collection_id("a/b");
        QVERIFY(!cloud::fromProto(wire));
    }

    void writes() {
        // The commit time is passed in by the caller, so the value that replaces a server
        // timestamp is known exactly.
        const auto commit = core::Instant::fromMicros(1714557600000000, true);
        const DocMap current{{"title", DocValue("old")},
                             {"settings", DocValue(DocMap{{"a", DocValue(1)}, {"b", DocValue(2)}})},
                             {"keep", DocValue(true)}};

        auto set =
            cloud::applyWrite(cloud::WriteMode::Set, current, {{"title", DocValue("new")}}, commit);
        // The first star unwraps the result and the second the optional document inside it. Set
        // replaces everything, so "settings" and "keep" are gone.
        QCOMPARE(**set, (DocMap{{"title", DocValue("new")}}));

        // Merge goes into nested maps: b changes from 2 to 3, while a inside the same map and the
        // untouched "keep" survive.
        auto merged =
            cloud::applyWrite(cloud::WriteMode::Merge, current,
                              {{"settings", DocValue(DocMap{{"b", DocValue(3)}})}}, commit);
        QCOMPARE((**merged).value("settings"),
                 DocValue(DocMap{{"a", DocValue(1)}, {"b", DocValue(3)}}));
        QCOMPARE((**merged).value("keep"), DocValue(true));

        // In an update a dotted key is a path. "settings.c" adds c beside a and b, and "title.sub"
        // replaces the string "old" with a map, since a string cannot hold a field.
        auto updated = cloud::applyWrite(cloud::WriteMode::Update, current,
                                         {{"settings.c", DocValue(4)},
                                          {"updatedAt", DocValue::serverTimestamp()},
                                          {"title.sub", DocValue("x")}},
                                         commit);
        QCOMPARE((**updated).value("updatedAt"), DocValue(commit));
        QCOMPARE((**updated).value("settings")["c"], DocValue(4));
        QCOMPARE((**updated).value("settings")["a"], DocValue(1));
        QCOMPARE((**updated).value("title")["sub"], DocValue("x"));

        // With no current document, Update fails with kNotFound, whereas the Merge that follows
        // creates the document. Its placeholder sits inside an array and is still replaced by the
        // commit time.
        auto missing =
            cloud::applyWrite(cloud::WriteMode::Update, std::nullopt, {{"a", DocValue(1)}}, commit);
        QCOMPARE(missing.error().code, cloud::errc::kNotFound);
        auto created =
            cloud::applyWrite(cloud::WriteMode::Merge, std::nullopt,
                              {{"list", DocValue(DocArray{DocValue::serverTimestamp()})}}, commit);
        QCOMPARE((**created).value("list").array().first(), DocValue(commit));
        QVERIFY(
            !cloud::applyWrite(cloud::WriteMode::Update, current, {{"a..b", DocValue(1)}}, commit));
        // Deleting succeeds and yields an empty optional. The star unwraps the result, so the
        // negation tests for the absent document and not for an error.
        QVERIFY(!(*cloud::applyWrite(cloud::WriteMode::Delete, current, {}, commit)));
    }
};

QTEST_GUILESS_MAIN(CloudValuesTest)
#include "test_cloud_values.moc"
