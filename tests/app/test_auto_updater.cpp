// The desktop update check against the feed the local backend serves: a newer version is
// offered, the same version is not, a feed that is down gives a warning and the start goes on.
#include "local_backend.h"
#include "wait_for.h"

#include "app/auto_updater_service.h"
#include "core/logger.h"
#include "l10n/localization.h"

#include <QtTest>

using namespace mavunt;
using namespace mavunt::app;
using namespace mavunt::testing;

// Runs the update check from the HTTP request to the opened link, and tests appcast parsing and
// version comparison apart from it, through the service's static functions. One backend, started
// in initTestCase, serves all rows, so a release written by publish is still there for the next
// row; each row of the feed test therefore publishes its own before it checks. The offer and the
// opening of the link are callbacks that record what they are given, so no dialog or browser takes
// part. The compared records show both what happened and what did not.
class AutoUpdaterTest : public QObject {
    Q_OBJECT

private:
    // Filled once before the tests; Qt Test runs none of them when initTestCase fails, so they use
    // it without a null check.
    std::unique_ptr<LocalBackend> m_backend;

    QUrl feed() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2")
                        .arg(m_backend->httpPort())
                        .arg(QLatin1String(AutoUpdaterService::kFeedPath)));
    }
    // Returns void because QVERIFY2 leaves its function with a bare return. The document path is
    // the same on each call.
    void publish(const QString& version, const QString& url) {
        const auto written = m_backend->control().writeDocument(
            QStringLiteral("releases/windows"), cloud::WriteMode::Set,
            {{QStringLiteral("version"), version}, {QStringLiteral("url"), url}},
            QStringLiteral("(backend)"));
        // error() is read only when the write failed, as a Result that is ok has none.
        QVERIFY2(written.ok(), qPrintable(written.ok() ? QString() : written.error().toString()));
    }

private slots:
    void initTestCase() {
        QString error;
        m_backend = LocalBackend::start(&error);
        QVERIFY2(m_backend, qPrintable(error));
    }

    void checksTheBackendFeed_data() {
        QTest::addColumn<QString>("published"); // empty: no release
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("offered");
        QTest::addColumn<bool>("opened");
        QTest::newRow("newer version") << "1.4.0"
                                       << "http://127.0.0.1/mavunt-1.4.0.exe" << true << true;
        QTest::newRow("same version") << "1.3.0"
                                      << "http://127.0.0.1/mavunt-1.3.0.exe" << false << false;
        // Against the running 1.3.0 the second part decides: 2 is less than 3, although 9 is more
        // than 0.
        QTest::newRow("older version") << "1.2.9"
                                       << "http://127.0.0.1/old.exe" << false << false;
        // 2.0 is newer, so the offer is made and accepted, but a file: link must not reach the
        // opener.
        QTest::newRow("newer, link not a web address") << "2.0"
                                                       << "file:///tmp/evil.sh" << true << false;
    }

    void checksTheBackendFeed() {
        QFETCH(QString, published);
        QFETCH(QString, url);
        QFETCH(bool, offered);
        QFETCH(bool, opened);
        publish(published, url);

        AutoUpdaterService updater(l10n::textsOf(nullptr));
        updater.setFeedURL(feed());
        updater.setCurrentVersion(QStringLiteral("1.3.0"));
        QStringList offers;
        QList<QUrl> openedUrls;
        // Answers yes to each offer, so an accepted offer whose link stays unopened was held back
        // by the updater's own test of the link.
        updater.setOfferPresenter([&](AppcastItem item, QString) -> QCoro::Task<bool> {
            offers.append(item.version);
            co_return true;
        });
        updater.setUrlOpener([&](const QUrl& link) { openedUrls.append(link); });
        const core::Status checked = waitTask(updater.checkForUpdates());
        // Holds for the rows without an offer too: finding nothing newer is a success, not an
        // error.
        QVERIFY(checked.ok());
        QCOMPARE(offers, offered ? QStringList{published} : QStringList());
        QCOMPARE(openedUrls, opened ? QList<QUrl>{QUrl(url)} : QList<QUrl>());
    }

    // Offline: the check fails with the warning, the initialisation swallows it.
    void feedDownIsAWarning() {
        core::LogCapture log;
        AutoUpdaterService updater(l10n::textsOf(nullptr));
        // The check has to fail on the connection itself: the test counts on nothing listening on
        // port 1.
        updater.setFeedURL(QUrl(QStringLiteral("http://127.0.0.1:1/mavunt/downloads/windows/"
                                               "appcast.xml")));
        bool offered = false;
        updater.setOfferPresenter([&](AppcastItem, QString) -> QCoro::Task<bool> {
            offered = true;
            co_return true;
        });
        const core::Status checked = waitTask(updater.checkForUpdates());
        QVERIFY(!checked.ok());
        QVERIFY(log.contains(QStringLiteral("Update check failed (this is normal on first release "
                                            "or when offline): ")));
        waitTask(updater.initialize());
        QVERIFY(log.contains(
            QStringLiteral("Auto-updater initialization failed (expected on first release): ")));
        QVERIFY(!offered);
    }

    void readsAppcasts_data() {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("versions");
        // The prefix is bound to an arbitrary namespace, so the version must be found by its local
        // name, both as a child of the item and as an attribute of the enclosure.
        QTest::newRow("element and attribute forms")
            << QByteArray("<rss xmlns:m='urn:x'><channel><item><m:version>1.2</m:version>"
                          "<enclosure url='https://a/1.2'/></item><item><enclosure "
                          "url='https://a/1.3' m:version='1.3'/></item></channel></rss>")
            << true << QStringList{"1.2", "1.3"};
        // A skipped item is no parse error: the result is ok with an empty list, unlike the two
        // last rows.
        QTest::newRow("item without a link is skipped")
            << QByteArray("<rss><channel><item><version>1.2</version></item></channel></rss>")
            << true << QStringList();
        QTest::newRow("no items") << QByteArray("<rss><channel/></rss>") << true << QStringList();
        QTest::newRow("not RSS") << QByteArray("<html><body/></html>") << false << QStringList();
        QTest::newRow("broken XML") << QByteArray("<rss><channel>") << false << QStringList();
    }

    void readsAppcasts() {
        QFETCH(QByteArray, xml);
        QFETCH(bool, ok);
        QFETCH(QStringList, versions);
        const core::Result<QList<AppcastItem>> items = AutoUpdaterService::parseAppcast(xml);
        QCOMPARE(items.ok(), ok);
        if (!ok)
            return;
        QStringList read;
        for (const AppcastItem& item : *items)
            read.append(item.version);
        QCOMPARE(read, versions);
    }

    void comparesVersions_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("order");
        // Parts compare as numbers: 10 is more than 9, while as text "1.10.0" would sort before
        // "1.9.0".
        QTest::newRow("numeric parts") << "1.10.0"
                                       << "1.9.0" << 1;
        QTest::newRow("missing parts are 0") << "1.2"
                                             << "1.2.0" << 0;
        QTest::newRow("pre-release is older") << "1.2.0-beta"
                                              << "1.2.0" << -1;
        QTest::newRow("build metadata ignored") << "1.2.0+7"
                                                << "1.2.0" << 0;
        QTest::newRow("leading v") << "v2.0"
                                   << "1.99" << 1;
    }

    void comparesVersions() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, order);
        QCOMPARE(AutoUpdaterService::compareVersions(a, b), order);
        // Swapping the sides must negate the result, so each row also tests the opposite order;
        // with 0 both calls give 0.
        QCOMPARE(AutoUpdaterService::compareVersions(b, a), -order);
    }
};

QTEST_MAIN(AutoUpdaterTest)
#include "test_auto_updater.moc"
