// Every stored input of the fuzzers (tests/fuzz/inputs/<target>/) runs through its reader again,
// and the inputs that once overflowed an instant give their defined answers.
#include "fuzz_targets.h"

#include "cloud/doc_value_proto.h"
#include "core/instant.h"
#include "db/engine/ejson.h"
#include "models/meeting/meeting.h"

#include "meeting.pb.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <limits>

using namespace mavunt;

namespace {

QString inputsDir() {
    return qEnvironmentVariable("MAVUNT_SOURCE_DIR") + QStringLiteral("/tests/fuzz/inputs");
}

QByteArray input(const QString& target, const QString& name) {
    QFile file(inputsDir() + QLatin1Char('/') + target + QLatin1Char('/') + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// `count` tags `tag` of 500 attributes each ("a<n>=1"), the names numbered on from tag to tag,
// each holding an "x" and put between `before` and `after`.
QByteArray repeatedTags(int count, const QByteArray& tag, const QByteArray& before = {},
                        const QByteArray& after = {}) {
    QByteArray html;
    for (int n = 0; n < count; ++n) {
        html += before + '<' + tag;
        for (int i = 0; i < 500; ++i)
            html += " a" + QByteArray::number(n * 500 + i) + "=1";
        html += ">x" + after;
    }
    return html;
}

} // namespace

class FuzzReplayTest : public QObject {
    Q_OBJECT

private slots:
    void storedInputs_data() {
        QTest::addColumn<int>("target");
        QTest::addColumn<QString>("path");
        const auto& targets = fuzz::targets();
        for (int i = 0; i < targets.size(); ++i) {
            const QDir dir(inputsDir() + QLatin1Char('/') + QLatin1String(targets[i].name));
            for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
                QTest::newRow(qPrintable(QLatin1String(targets[i].name) + QLatin1Char('/') + name))
                    << i << dir.filePath(name);
        }
    }
    void storedInputs() {
        QFETCH(int, target);
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        fuzz::targets()[target].run(file.readAll());
    }

    void everyTargetHasInputs() {
        for (const auto& target : fuzz::targets())
            QVERIFY2(!QDir(inputsDir() + QLatin1Char('/') + QLatin1String(target.name))
                          .entryList(QDir::Files)
                          .isEmpty(),
                     target.name);
    }

    // An element with 50,000 distinct attributes (439 KB) once took the HTML reader past its
    // time bound: the parser compares each new attribute with all before it. Built here rather
    // than stored, for its size.
    void htmlWithFiftyThousandAttributes() {
        QByteArray html = "<p";
        for (int i = 0; i < 50'000; ++i)
            html += " att" + QByteArray::number(i);
        html += ">x</p>";
        QVERIFY(html.size() > 400'000);
        const auto& targets = fuzz::targets();
        const auto target = std::find_if(targets.begin(), targets.end(), [](const auto& t) {
            return QLatin1String(t.name) == QLatin1String("html_to_text");
        });
        QVERIFY(target != targets.end());
        target->run(html);
    }

    // The parser merges the attributes of every html start tag into one element, and those of
    // every body one, looking each up among all before it; and it compares a new bold with every
    // listed one, attribute by attribute. Each body took the HTML reader from 20 seconds to
    // minutes; built here rather than stored, for their size.
    void htmlWithRepeatedMergedTags_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::newRow("379 body tags (1.79 MB)") << repeatedTags(379, "body");
        QTest::newRow("160 html tags (710 KB)") << repeatedTags(160, "html");
        QTest::newRow("body tags behind quotes that open no value")
            << repeatedTags(160, "body", "<p \"q>", "\">");
        QTest::newRow("body tags after an empty comment") << "<!-->" + repeatedTags(160, "body");
        QTest::newRow("body tags in a style inside SVG")
            << "<svg><style>" + repeatedTags(160, "body");
        QTest::newRow("html tags in a noscript") << "<noscript>" + repeatedTags(160, "html");
        QTest::newRow("body tags after a script whose comment hides its first end")
            << "<script><!--<script></script><p q=\"</script>" + repeatedTags(160, "body") + "\">";
        QByteArray bold;
        for (int d = 0; d < 250; ++d) {
            bold += "<b";
            for (int i = 0; i < 511; ++i)
                bold += " d" + QByteArray::number(i);
            bold += " z" + QByteArray::number(d) + '>';
        }
        QTest::newRow("250 nested bold of 512 attributes, all but one shared, 3 times")
            << (bold + "x" + QByteArray("</b>").repeated(250)).repeated(3);
    }
    void htmlWithRepeatedMergedTags() {
        QFETCH(QByteArray, html);
        QVERIFY(html.size() <= 2 * 1024 * 1024);
        fuzz::htmlToText(html);
    }

    // The reading ahead of the parser skips comments, declarations and CDATA sections without
    // looking past where each ends, however many there are.
    void htmlReadAheadStaysLinear_data() {
        QTest::addColumn<QByteArray>("html");
        QTest::newRow("250,000 empty comments") << QByteArray("<!---->").repeated(250'000);
        QTest::newRow("150,000 CDATA sections in SVG, none ended")
            << "<svg>" + QByteArray("<![CDATA[>").repeated(150'000);
        QTest::newRow("130,000 comments in a style inside SVG, none ended")
            << "<svg><style>" + QByteArray("<!-- </style ").repeated(130'000);
        QTest::newRow("150,000 scripts with a comment, none ended")
            << QByteArray("<script><!--").repeated(150'000);
    }
    void htmlReadAheadStaysLinear() {
        QFETCH(QByteArray, html);
        QVERIFY(html.size() <= 2 * 1024 * 1024);
        fuzz::htmlToText(html);
    }

    // Dates beyond the years 1 to 9999 are no dates to the Extended JSON reader.
    void extendedJsonRefusesDatesOutOfRange_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("largest millisecond count") << "date-number-long-max.json";
        QTest::newRow("six-digit year") << "date-year-999999.json";
    }
    void extendedJsonRefusesDatesOutOfRange() {
        QFETCH(QString, name);
        const QJsonObject value =
            QJsonDocument::fromJson(input(QStringLiteral("ejson"), name)).object();
        QVERIFY(!value.isEmpty());
        core::Instant out = core::Instant::fromMicros(42);
        QVERIFY(!db::ejson::readDate(value, out));
        QCOMPARE(out.micros(), 42);
    }

    // A document timestamp of -2^63 µs reads as the earliest instant.
    void documentTimestampSaturates() {
        cloud::MapValue map;
        const QByteArray bytes = input(QStringLiteral("documents"), "timestamp-min-micros.bin");
        QVERIFY(map.ParseFromArray(bytes.constData(), int(bytes.size())));
        const auto created =
            cloud::fromProtoMap(map).value(QStringLiteral("createdAt")).toTimestamp();
        QVERIFY(created);
        QCOMPARE(created->micros(), core::Instant::kMinMicros);
        QCOMPARE(created->toUtc().toIso8601(), QStringLiteral("0001-01-01T00:00:00.000Z"));
    }

    // Wire timestamps saturate at the ends of the range.
    void wireTimestampSaturates_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("micros");
        QTest::newRow("very negative seconds")
            << "meeting-start-min-seconds.bin" << core::Instant::kMinMicros;
        QTest::newRow("very positive seconds")
            << "meeting-start-max-seconds.bin" << core::Instant::kMaxMicros;
    }
    void wireTimestampSaturates() {
        QFETCH(QString, name);
        QFETCH(qint64, micros);
        const QByteArray bytes = input(QStringLiteral("wire"), name);
        PMeeting proto;
        QVERIFY(proto.ParseFromArray(bytes.constData() + 1, int(bytes.size() - 1)));
        const auto meeting = models::JMeeting::fromProto(proto, models::StoredRows::none());
        QCOMPARE(meeting.startAt().micros(), micros);
        QVERIFY(!meeting.toJson().isEmpty());
    }

    // Arithmetic at the ends of the range saturates instead of overflowing.
    void instantArithmeticSaturates() {
        constexpr qint64 kMax = std::numeric_limits<qint64>::max();
        constexpr qint64 kMin = std::numeric_limits<qint64>::min();
        QCOMPARE(core::Instant::fromMicros(kMin).micros(), core::Instant::kMinMicros);
        QCOMPARE(core::Instant::fromMillis(kMax).micros(), core::Instant::kMaxMicros);
        QCOMPARE(core::Instant::fromMicros(kMax).addMicros(kMax).micros(),
                 core::Instant::kMaxMicros);
        QCOMPARE(core::Instant::fromMicros(kMin).addSecs(kMin).micros(), core::Instant::kMinMicros);
        QCOMPARE(core::Instant::fromMicros(kMin).addSecs(kMax).micros(), core::Instant::kMaxMicros);
        QCOMPARE(core::Instant::fromMicros(kMin).millis(), core::Instant::kMinMicros / 1000);
        QVERIFY(!core::Instant::checkedFromMillis(kMax));
        QVERIFY(!core::Instant::checkedFromSecs(kMin, 0));
        QVERIFY(!core::Instant::fromIso8601(QStringLiteral("0000-12-31T23:59:59Z")));
        QVERIFY(!core::Instant::fromIso8601(QStringLiteral("0001-01-01T00:00:00+01:00")));
        QCOMPARE(
            core::Instant::fromIso8601(QStringLiteral("9999-12-31T23:59:59.999999Z"))->micros(),
            core::Instant::kMaxMicros);
        QCOMPARE(core::Instant::fromMicros(core::Instant::kMaxMicros).toIso8601(),
                 QStringLiteral("9999-12-31T23:59:59.999999Z"));
    }
};

// The Markdown target lays its document out, which wants fonts (the tests run offscreen).
QTEST_MAIN(FuzzReplayTest)
#include "test_fuzz_replay.moc"
