/*
 * Checks the error codes against their texts, their retry rule and the text of a whole Error. Two
 * of the tests walk kAllErrcs, so they reach a new code once it is in that list. The fixed texts
 * are a chosen sample, compared literally. Comparisons of codes print through the toString
 * specialization, so a failure shows the code's text.
 */
#include "core/error_code.h"
#include "core/result.h"

#include <QSet>
#include <QTest>

#include <set>

using namespace mavunt::core;

namespace QTest {
// Must be declared before the first QCOMPARE of two codes. QTest releases the result with
// delete[], hence the qstrdup copy instead of a pointer into the temporary byte array.
template <> char* toString(const Errc& code) {
    return qstrdup(errcToString(code).toUtf8().constData());
}
} // namespace QTest

class ErrorCodesTest : public QObject {
    Q_OBJECT

private slots:
    void everyCodeRoundTripsThroughItsText() {
        QSet<QString> texts;
        for (const Errc code : kAllErrcs) {
            const QString text = errcToString(code);
            // The message gives the number, since the text is what is missing here.
            QVERIFY2(!text.isEmpty(), qPrintable(QString::number(int(code))));
            // Two codes with one text could not both be read back.
            QVERIFY2(!texts.contains(text), qPrintable(text));
            texts.insert(text);
            QCOMPARE(errcFromString(text), std::optional<Errc>(code));
        }
        // Reading is exact: an empty text, other capitals or a trailing blank give no code.
        QVERIFY(!errcFromString(u"").has_value());
        QVERIFY(!errcFromString(u"Not-Found").has_value());
        QVERIFY(!errcFromString(u"not-found ").has_value());
    }

    // Texts that leave the program (logs, stored failures, the local backend's answers) and so
    // must not change with the enum.
    void textsStayAsWritten_data() {
        QTest::addColumn<Errc>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("cancelled") << errc::kCancelled << "cancelled";
        QTest::newRow("invalid argument") << errc::kInvalidArgument << "invalid-argument";
        QTest::newRow("deadline") << errc::kDeadlineExceeded << "deadline-exceeded";
        QTest::newRow("permission") << errc::kPermissionDenied << "permission-denied";
        QTest::newRow("unauthenticated") << errc::kUnauthenticated << "unauthenticated";
        QTest::newRow("database closed") << errc::kDatabaseClosed << "database-closed";
        QTest::newRow("not a database") << errc::kNotADatabase << "not-a-database";
        QTest::newRow("malformed") << errc::kMalformedDocument << "malformed-document";
        QTest::newRow("secure storage") << errc::kSecureStorage << "secure-storage";
        // Unlike its neighbours this text has a capital and blanks, and it is pinned in that form.
        QTest::newRow("recovery") << errc::kAllSegmentsMissing << "All segments missing";
        QTest::newRow("backend") << errc::kTooMany << "too-many";
    }
    void textsStayAsWritten() {
        QFETCH(Errc, code);
        QFETCH(QString, text);
        QCOMPARE(errcToString(code), text);
    }

    void onlyTheFourTransientCodesAreRetryable() {
        const std::set<Errc> retryable{errc::kUnavailable, errc::kDeadlineExceeded,
                                       errc::kResourceExhausted, errc::kAborted};
        // Walks the whole list, not just the four, so a code that becomes retryable by mistake
        // fails too.
        for (const Errc code : kAllErrcs) {
            QCOMPARE(isRetryable(code), retryable.count(code) == 1);
            // The overload for an Error must agree with the one for its code, whatever the
            // message.
            QCOMPARE(isRetryable(Error::make(code, QStringLiteral("why"))),
                     retryable.count(code) == 1);
        }
    }

    void errorTextJoinsCodeAndMessage() {
        // Without a message there is no trailing colon.
        QCOMPARE(Error::make(errc::kNotFound).toString(), QStringLiteral("not-found"));
        QCOMPARE(Error::make(errc::kNotFound, QStringLiteral("no such file")).toString(),
                 QStringLiteral("not-found: no such file"));
        // A default error claims nothing it does not know.
        QCOMPARE(Error{}.code, errc::kUnknown);
    }
};

QTEST_GUILESS_MAIN(ErrorCodesTest)
#include "test_error_codes.moc"
