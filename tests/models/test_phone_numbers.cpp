// Phone numbers between the stored international form, the form the profile edits and the display
// form, with Korea as the default region.
#include "models/user/phone_number_utils.h"

#include <QtTest>

using mavunt::models::PhoneNumberUtils;

// Pins the conversions of PhoneNumberUtils with fixed numbers and then chains them as the profile
// form does. Each _data slot fills the table for the slot of the same name, which runs once per
// row. Text that cannot be read comes back empty from toInternational() and
// toLocalHumanReadable(), but unchanged from toHumanReadable(), so callers must not treat the
// three alike.
class PhoneNumbersTest : public QObject {
    Q_OBJECT

private slots:
    void toInternational_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("expected");
        // An empty region means Korea: 010-1234-5678 loses its leading 0 and gains +82.
        QTest::newRow("Korean national, no region") << "010-1234-5678"
                                                    << ""
                                                    << "+821012345678";
        QTest::newRow("Korean grouped as shown") << "010 1234 5678"
                                                 << "KR"
                                                 << "+821012345678";
        // US numbers have no leading 0 to drop, so +1 simply goes in front of the ten digits.
        QTest::newRow("US national with US") << "(201) 555-0123"
                                             << "US"
                                             << "+12015550123";
        // A number that already names its country keeps it; the region is only used for national
        // text.
        QTest::newRow("own country wins over region") << "+82 10 1234 5678"
                                                      << "US"
                                                      << "+821012345678";
        QTest::newRow("Japanese national") << "090-1234-5678"
                                           << "JP"
                                           << "+819012345678";
        QTest::newRow("German national") << "030 123456"
                                         << "DE"
                                         << "+4930123456";
        QTest::newRow("no digits") << "not a number"
                                   << "KR"
                                   << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void toInternational() {
        QFETCH(QString, text);
        QFETCH(QString, region);
        QFETCH(QString, expected);
        QCOMPARE(PhoneNumberUtils::toInternational(text, region), expected);
    }

    void toLocalHumanReadable_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Korean mobile") << "+821012345678"
                                       << "010-1234-5678";
        QTest::newRow("Seoul landline") << "+8221234567"
                                        << "02-123-4567";
        // The local form follows the number's own country rather than Korea, and nothing in the
        // text shows which country that was. Turning it back therefore needs the region.
        QTest::newRow("US number: no 0, no calling code") << "+12015550123"
                                                          << "201-555-0123";
        // Text without a plus is read as a Korean national number here, so it gives the same
        // result as the stored form in the first row.
        QTest::newRow("Korean national text") << "01012345678"
                                              << "010-1234-5678";
        QTest::newRow("unparsable") << "abc"
                                    << "";
    }
    void toLocalHumanReadable() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(PhoneNumberUtils::toLocalHumanReadable(text), expected);
    }

    void toHumanReadable_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Korean") << "+821012345678"
                                << "+82 10-1234-5678";
        // Here the leading 1 is taken as the calling code although the plus is missing, so digits
        // are not read as a Korean national number first.
        QTest::newRow("US without plus") << "12015550123"
                                         << "+1 201-555-0123";
        // No calling code starts with 0, so the text is handed back as it came instead of being
        // blanked.
        QTest::newRow("no known calling code") << "0000"
                                               << "0000";
        QTest::newRow("no digits") << "call me"
                                   << "call me";
    }
    void toHumanReadable() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(PhoneNumberUtils::toHumanReadable(text), expected);
    }

    // What the profile form does: open a stored number in its region's local form and save the
    // unchanged text back to the same stored form.
    void roundTrip_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("region");
        QTest::newRow("KR mobile") << "+821012345678"
                                   << "KR";
        QTest::newRow("US") << "+12015550123"
                            << "US";
        QTest::newRow("GB mobile") << "+447400123456"
                                   << "GB";
        QTest::newRow("JP mobile") << "+819012345678"
                                   << "JP";
    }
    void roundTrip() {
        QFETCH(QString, stored);
        QFETCH(QString, region);
        // The region has to be taken from the stored number first, because the local form shown to
        // the user no longer carries it.
        const auto parsed = PhoneNumberUtils::parse(stored);
        QVERIFY(parsed);
        QCOMPARE(parsed->regionCode, region);
        const QString shown = PhoneNumberUtils::toLocalHumanReadable(stored);
        // Stops here with a clear failure when a number has no local form, before the empty text
        // is converted back.
        QVERIFY(!shown.isEmpty());
        // For the US row 201-555-0123 becomes +12015550123 again only because US is passed along;
        // with an empty region it would be read as Korean.
        QCOMPARE(PhoneNumberUtils::toInternational(shown, parsed->regionCode), stored);
    }

    void regions() {
        const QStringList regions = PhoneNumberUtils::supportedRegions();
        QVERIFY(regions.contains(QStringLiteral("KR")));
        QVERIFY(regions.contains(QStringLiteral("US")));
        // ZZ stands for an unknown region in the phone number library's region codes and must not
        // be offered as a choice.
        QVERIFY(!regions.contains(QStringLiteral("ZZ")));
        QCOMPARE(PhoneNumberUtils::callingCodeOf(QStringLiteral("KR")), 82);
        QCOMPARE(PhoneNumberUtils::callingCodeOf(QStringLiteral("US")), 1);
        // A region without a calling code gives 0, so callers have to check for it before putting
        // a plus in front.
        QCOMPARE(PhoneNumberUtils::callingCodeOf(QStringLiteral("XX")), 0);
    }
};

QTEST_GUILESS_MAIN(PhoneNumbersTest)
#include "test_phone_numbers.moc"
