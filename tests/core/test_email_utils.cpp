// The two address patterns: the shared one of the sign-in screen and the invite sheet's looser
// one, and the refusal of control characters in both.
#include "core/email_utils.h"

#include <QTest>

using namespace mavunt::core;

class TestEmailUtils : public QObject {
    Q_OBJECT

private slots:
    // Each row holds the address, then the answers expected of the shared and the invite check.
    // They differ in just two rows, the quoted local part and the bracketed domain.
    void patterns_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("invite");
        QTest::newRow("plain") << "kim.minji+work@example.co.kr" << true << true;
        QTest::newRow("one-letter top level") << "kim@example.c" << false << false;
        // Neither check trims, so blanks around an otherwise good address have to be stripped
        // before the call.
        QTest::newRow("blanks around") << " kim@example.com " << false << false;
        QTest::newRow("quoted local part") << "\"kim minji\"@example.com" << false << true;
        QTest::newRow("bracketed domain") << "kim@[192.168.0.1]" << false << true;
        QTest::newRow("no dot in domain") << "kim@localhost" << false << false;
        QTest::newRow("no at") << "kim.example.com" << false << false;
        QTest::newRow("empty") << "" << false << false;
        // A regular expression's "$" also matches before a final line break.
        QTest::newRow("trailing line break") << "kim@example.com\n" << false << false;
        // The invite check accepts the quoted form as such, so in this row and those below it is
        // the odd character inside the quotes that must cause the refusal.
        QTest::newRow("quoted with line break") << "\"kim\nBcc: x\"@example.com" << false << false;
        QTest::newRow("quoted with carriage return")
            << "\"kim\rminji\"@example.com" << false << false;
        QTest::newRow("quoted with tab") << "\"kim\tminji\"@example.com" << false << false;
        // Added as a QChar because a plain C string would end at the NUL, and the row would then
        // test a shorter address.
        QTest::newRow("quoted with NUL")
            << QStringLiteral("\"kim") + QChar(0) + QStringLiteral("\"@example.com") << false
            << false;
        // Unicode files U+2028 under separators, not control characters, so a test for control
        // characters alone would let it through.
        QTest::newRow("quoted with line separator")
            << QStringLiteral("\"kim") + QChar(0x2028) + QStringLiteral("\"@example.com") << false
            << false;
    }
    void patterns() {
        QFETCH(QString, address);
        QFETCH(bool, shared);
        QFETCH(bool, invite);
        QCOMPARE(emailUtils::isValidEmail(address), shared);
        QCOMPARE(emailUtils::isValidInviteEmail(address), invite);
    }
};

QTEST_GUILESS_MAIN(TestEmailUtils)
#include "test_email_utils.moc"
