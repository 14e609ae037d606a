// The language names offered in the live transcription's language list.
#include "recording/language_display_helper.h"

#include <QFile>
#include <QTest>

using mavunt::recording::LanguageDisplayHelper;

// The first test walks the table of known codes; the second takes codes at its edges, where the
// name is mostly made from the code itself.
class TestLanguageDisplay : public QObject {
    Q_OBJECT

private slots:
    // Every row of the table, read from a copy kept beside the test: code, name, display name.
    void everyKnownCode() {
        QFile file(QStringLiteral(MAVUNT_TEST_DATA_DIR "/language_names.tsv"));
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        int rows = 0;
        while (!file.atEnd()) {
            // Trimming removes the line end, which would otherwise stick to the display name.
            const QStringList cells = QString::fromUtf8(file.readLine()).trimmed().split('\t');
            // Checked before the cells are used: a failed QCOMPARE leaves the test, so a malformed
            // row never gets to an index out of range.
            QCOMPARE(cells.size(), 3);
            const auto info = LanguageDisplayHelper::getLanguageDisplayInfo(cells[0]);
            QCOMPARE(info.value(QStringLiteral("code")), cells[0]);
            QCOMPARE(info.value(QStringLiteral("name")), cells[1]);
            QCOMPARE(info.value(QStringLiteral("displayName")), cells[2]);
            ++rows;
        }
        // Without the count, an empty or shortened table would pass, as the loop would just have
        // less to compare.
        QCOMPARE(rows, 50);
    }

    void otherCodes_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("displayName");
        // The lookup is case-sensitive: "en-us" finds no row and falls back to the code in
        // capitals for both names.
        QTest::newRow("case differs") << "en-us"
                                      << "EN-US"
                                      << "EN-US";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        QTest::newRow("unknown") << "zh"
                                 << "ZH"
                                 << "ZH";
        QTest::newRow("unknown with region") << "xx-yy"
                                             << "XX-YY"
                                             << "XX-YY";
        // Unlike the rows above, this code is known and gives the language's name in its own
        // script.
        QTest::newRow("Tamil by its own code") << "ta"
                                               << "தமிழ்"
                                               << "தமிழ்";
    }
    void otherCodes() {
        QFETCH(QString, code);
        QFETCH(QString, name);
        QFETCH(QString, displayName);
        const auto info = LanguageDisplayHelper::getLanguageDisplayInfo(code);
        // The code comes back just as it was asked for, even where the names are its capitals.
        QCOMPARE(info.value(QStringLiteral("code")), code);
        QCOMPARE(info.value(QStringLiteral("name")), name);
        QCOMPARE(info.value(QStringLiteral("displayName")), displayName);
    }
};

QTEST_GUILESS_MAIN(TestLanguageDisplay)
#include "test_language_display.moc"
