/*
 * Checks key and UUID generation by its output: sizes, canonical text, uniqueness and time order.
 * The random parts are tested over many samples, since no single value can be predicted. Where the
 * timestamp matters, a FunctionClock feeds a chosen microsecond count to genUuidV7, so the
 * expected digits are known; the other version 7 tests use the system clock.
 */
#include "core/clock.h"
#include "db/crypto_utils.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QThread>

using namespace mavunt;
using mavunt::db::CryptoUtils;

class CryptoUtilsTest : public QObject {
    Q_OBJECT

private slots:
    void aesKeyIsThirtyTwoFreshBytes() {
        const QByteArray first = CryptoUtils::genAESKey();
        const QByteArray second = CryptoUtils::genAESKey();
        QCOMPARE(first.size(), 32);
        QCOMPARE(second.size(), 32);
        QVERIFY(first != second);

        // Every byte value must be reachable: a generator that only fills part of each word
        // (or skips the top bits) shows up as a byte value that never appears.
        QSet<quint8> seen;
        // 200 keys of 32 bytes give 6400 samples, so a uniform generator leaves some byte value
        // out only about once in several hundred million runs.
        for (int i = 0; i < 200; ++i) {
            for (const char byte : CryptoUtils::genAESKey())
                seen.insert(static_cast<quint8>(byte));
        }
        QCOMPARE(seen.size(), 256);
    }

    void uuidCanonicalForm_data() {
        QTest::addColumn<int>("version");
        QTest::newRow("v4") << 4;
        QTest::newRow("v7") << 7;
    }
    void uuidCanonicalForm() {
        QFETCH(int, version);
        const QRegularExpression form(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-%1[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                .arg(version));
        // A set drops duplicates, so its final size equals the number of rounds only if no id came
        // twice.
        QSet<QString> ids;
        for (int i = 0; i < 2000; ++i) {
            const QString id = version == 4 ? CryptoUtils::genUuidV4()
                                            : CryptoUtils::genUuidV7(core::Clock::system());
            QVERIFY2(form.match(id).hasMatch(), qPrintable(id));
            ids.insert(id);
        }
        QCOMPARE(ids.size(), 2000);
    }

    void uuidV7CarriesTheMillisecond() {
        // 2024-05-01T10:00:00.123Z
        const qint64 millis = Q_INT64_C(1714557600123);
        // The 999 extra microseconds must be cut off: rounding up would give a millisecond ending
        // in 124 instead of 123.
        const core::FunctionClock clock([millis] { return millis * 1000 + 999; });
        const QString id = CryptoUtils::genUuidV7(clock);
        // The first 12 hex digits hold the 48-bit millisecond count; position 8 is the hyphen and
        // is skipped.
        const QString hex = id.left(8) + id.mid(9, 4);
        QCOMPARE(hex.toLongLong(nullptr, 16), millis);
    }

    void uuidV7SortsByMillisecond() {
        qint64 micros = Q_INT64_C(1714557600123000);
        const core::FunctionClock clock([&micros] { return micros; });
        QString previous = CryptoUtils::genUuidV7(clock);
        for (int i = 0; i < 1000; ++i) {
            // One whole millisecond per step, so the order rests on the timestamp and not on the
            // random bits after it.
            micros += 1000;
            const QString next = CryptoUtils::genUuidV7(clock);
            QVERIFY2(previous < next, qPrintable(previous + QStringLiteral(" !< ") + next));
            previous = next;
        }
    }

    void uuidV7SortsOnTheRealClock() {
        const QString first = CryptoUtils::genUuidV7(core::Clock::system());
        // Two milliseconds put the ids in different milliseconds; within the same one this test
        // could not count on their order.
        QThread::msleep(2);
        const QString second = CryptoUtils::genUuidV7(core::Clock::system());
        QVERIFY(first < second);
    }
};

QTEST_GUILESS_MAIN(CryptoUtilsTest)
#include "test_crypto_utils.moc"
