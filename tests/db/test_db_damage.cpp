// A page damaged deep inside the file: SQLCipher notices it only when a read reaches the page, so
// the reads that do must fail rather than find nothing, nothing may be written on the strength of
// them, and the background check must find the damage.
#include "db/realm_setup.h"

#include "db/db_services.h"
#include "db_test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTest>

using namespace mavunt;
using namespace mavunt::db;
using test::ReportCounter;
using test::TempDatabase;

namespace {

constexpr int kRows = 2000;

ObjectId idOf(int i) {
    return *ObjectId::fromHex(QStringLiteral("%1").arg(i + 1, 24, 16, QLatin1Char('0')));
}

QByteArray fileHash(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly)
               ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
               : QByteArray();
}

// Flips bytes inside one page in the middle of the file (never the first page).
bool damageInnerPage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return false;
    constexpr qint64 kPage = 1024;
    const qint64 page = file.size() / kPage / 2;
    if (page < 2 || !file.seek(page * kPage + 200))
        return false;
    QByteArray bytes = file.read(64);
    for (char& byte : bytes)
        byte = char(~byte);
    return file.seek(page * kPage + 200) && file.write(bytes) == bytes.size();
}

} // namespace

class DbDamageTest : public QObject {
    Q_OBJECT

    // The database part of the composition root, which keeps the last integrity check.
    DbServices m_services;
    TempDatabase m_db;

private slots:
    void initTestCase() {
        QVERIFY(m_db.get());
        QVERIFY(m_db->transaction([](WriteTxn& txn) {
                        for (int i = 0; i < kRows; ++i) {
                            RAnnouncement row(idOf(i));
                            row.title = QStringLiteral("announcement %1").arg(i);
                            row.content = QString(200, QLatin1Char('a' + i % 26));
                            txn.addOrUpdate(row);
                        }
                    })
                    .ok());
        QVERIFY(m_db->quickCheck(m_db.path(), test::testKey()).ok());
        // Closing the last connection folds the log into the file.
        m_db.close();
        QVERIFY(damageInnerPage(m_db.path()));
        QVERIFY(m_db.reopen());
    }

    void failedReadsAreNoMissingRows() {
        int found = 0;
        int failed = 0;
        for (int i = 0; i < kRows; ++i) {
            const auto row = m_db->read<RAnnouncement>(idOf(i));
            if (!row)
                ++failed;
            else if (*row)
                ++found;
        }
        QVERIFY(failed > 0);
        QCOMPARE(found + failed, kRows);
    }

    // Store-unless-stored, as the announcements do it: the damaged rows are not replaced.
    void nothingIsWrittenOnAFailedRead() {
        const QByteArray before = fileHash(m_db.path());
        const auto status = m_db->transaction([](WriteTxn& txn) {
            for (int i = 0; i < kRows; ++i) {
                if (txn.find<RAnnouncement>(idOf(i)))
                    continue;
                txn.addOrUpdate(RAnnouncement(idOf(i)));
            }
        });
        QVERIFY(!status.ok());
        m_db.close();
        QCOMPARE(fileHash(m_db.path()), before);
        QVERIFY(m_db.reopen());
    }

    void theBackgroundCheckReportsTheDamage() {
        ReportCounter reports;
        auto check = startIntegrityCheck(m_services, m_db.path(), test::testKey());
        QVERIFY(QTest::qWaitFor([&] { return check.isFinished(); }, 30000));
        QVERIFY(!check.result().ok());
        QCOMPARE(check.result().error().code, mavunt::core::errc::kDamaged);
        QCOMPARE(reports.count, 1);
        QVERIFY(!integrityCheck(m_services).result().ok());
    }
};

QTEST_GUILESS_MAIN(DbDamageTest)
#include "test_db_damage.moc"
