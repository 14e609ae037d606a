// The program's picture loader against real servers on loopback: pictures come from the storage's
// origin alone, whatever address another user wrote, and a refused one is never requested.
#include "ui_test_support.h"

#include "app/storage_hosts.h"
#include "core/dot_env.h"
#include "core/logger.h"
#include "media/http_download.h"
#include "support/real_work.h"
#include "test_http_server.h"
#include "ui/avatar/profile_image_widget.h"
#include "ui/widgets/network_image.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QTest>

using namespace mavunt;
using testing::kRealWorkWaitMs;
using testing::TestHttpServer;

namespace {

using ui::test::RecordingNetwork;

// The real network, remembering every address the program asked it for.
QByteArray png() {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    return ui::test::pngOf(image);
}

TestHttpServer::Answer picture() {
    return {.status = 200, .headers = "Content-Type: image/png\r\n", .body = png()};
}

TestHttpServer::Answer redirectTo(const QByteArray& location) {
    return {.status = 302, .headers = "Location: " + location + "\r\n"};
}

const QStringList kPaths{"/p.png", "/away", "/moved", "/q.png"};

int requestsTo(const TestHttpServer& server) {
    int total = 0;
    for (const QString& path : kPaths)
        total += server.requests(path);
    return total;
}

} // namespace

class TestNetworkImage : public QObject {
    Q_OBJECT

    // The storage, and another service on the same machine.
    std::unique_ptr<TestHttpServer> m_storage;
    std::unique_ptr<TestHttpServer> m_elsewhere;
    core::DotEnv m_env;
    media::DownloadHosts m_hosts{m_env};

    // The rule as the composition root builds it, over the configuration.
    ui::PictureOrigin origin() { return app::storageHostsOf(m_hosts); }

    QString expand(QString url) const {
        return url.replace(QStringLiteral("{storage}"), m_storage->url({}).toString())
            .replace(QStringLiteral("{elsewhere}"), m_elsewhere->url({}).toString())
            .replace(QStringLiteral("{port}"), QString::number(m_storage->url({}).port()));
    }

    // Loads the address through a fresh cache; whether a picture came.
    bool load(const QString& url, RecordingNetwork& network) {
        ui::NetworkImageCache cache(origin(), &network);
        QObject context;
        std::optional<QPixmap> got;
        cache.load(url, &context, [&got](QPixmap picture) { got = std::move(picture); });
        if (!QTest::qWaitFor([&got] { return got.has_value(); }, kRealWorkWaitMs))
            return false;
        return !got->isNull();
    }

private slots:
    void initTestCase() {
        ui::test::setUpFrame();
        m_storage = std::make_unique<TestHttpServer>();
        m_elsewhere = std::make_unique<TestHttpServer>();
        QVERIFY(m_storage->isListening() && m_elsewhere->isListening());
        m_storage->serve(QStringLiteral("/p.png"), picture());
        m_storage->serve(QStringLiteral("/q.png"), picture());
        m_storage->serve(QStringLiteral("/moved"), redirectTo("/q.png"));
        m_storage->serve(QStringLiteral("/away"),
                         redirectTo(m_elsewhere->url(QStringLiteral("/p.png")).toEncoded()));
        m_elsewhere->serve(QStringLiteral("/p.png"), picture());
        m_env.loadFromText(QStringLiteral("STORAGE_DOWNLOAD_HOSTS=127.0.0.1\nSTORAGE_ORIGIN=") +
                           m_storage->url({}).toString());
    }

    void rule_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loads");
        // Requests that reached the storage's server and the other one.
        QTest::addColumn<int>("storageRequests");
        QTest::addColumn<int>("elsewhereRequests");
        QTest::newRow("the storage's origin")
            << "{storage}/p.png?alt=media&token=t" << true << 1 << 0;
        QTest::newRow("a redirect within the storage") << "{storage}/moved" << true << 2 << 0;
        QTest::newRow("a redirect away") << "{storage}/away" << false << 1 << 0;
        QTest::newRow("another port") << "{elsewhere}/p.png" << false << 0 << 0;
        // The same server by another name.
        QTest::newRow("another host") << "http://localhost:{port}/p.png" << false << 0 << 0;
        QTest::newRow("https elsewhere") << "https://tracker.example/p.png" << false << 0 << 0;
        QTest::newRow("https on the storage's host and port")
            << "https://127.0.0.1:{port}/p.png" << false << 0 << 0;
        QTest::newRow("loopback, another port") << "http://127.0.0.1:631/p.png" << false << 0 << 0;
        QTest::newRow("ipv6 loopback") << "http://[::1]:{port}/p.png" << false << 0 << 0;
        QTest::newRow("ipv6 loopback, no port") << "http://[::1]/p.png" << false << 0 << 0;
        QTest::newRow("ftp") << "ftp://127.0.0.1:{port}/p.png" << false << 0 << 0;
        QTest::newRow("file") << "file:///etc/passwd" << false << 0 << 0;
        QTest::newRow("qrc") << "qrc:/assets/icons/icon-clock-20.svg" << false << 0 << 0;
        QTest::newRow("data") << "data:image/png;base64,iVBORw0KGgo=" << false << 0 << 0;
        QTest::newRow("relative") << "p.png" << false << 0 << 0;
        QTest::newRow("empty") << "" << false << 0 << 0;
    }

    // Only the storage's origin is asked, and a redirect is followed only within it; anything
    // else is answered with no picture and never reaches the network.
    void rule() {
        QFETCH(QString, url);
        QFETCH(bool, loads);
        QFETCH(int, storageRequests);
        QFETCH(int, elsewhereRequests);
        url = expand(url);
        const int storageBefore = requestsTo(*m_storage);
        const int elsewhereBefore = requestsTo(*m_elsewhere);
        RecordingNetwork network;
        QCOMPARE(load(url, network), loads);
        QCOMPARE(requestsTo(*m_storage) - storageBefore, storageRequests);
        QCOMPARE(requestsTo(*m_elsewhere) - elsewhereBefore, elsewhereRequests);
        QCOMPARE(network.requested.size(), storageRequests > 0 ? 1 : 0);
    }

    // Without a storage origin in the configuration, or without a rule, nothing is fetched.
    void noOrigin() {
        core::DotEnv env;
        env.loadFromText(QStringLiteral("STORAGE_DOWNLOAD_HOSTS=127.0.0.1\n"));
        const media::DownloadHosts hosts(env);
        RecordingNetwork network;
        for (ui::PictureOrigin rule : {app::storageHostsOf(hosts), ui::PictureOrigin()}) {
            ui::NetworkImageCache cache(std::move(rule), &network);
            QObject context;
            std::optional<QPixmap> got;
            cache.load(m_storage->url(QStringLiteral("/p.png")).toString(), &context,
                       [&got](QPixmap picture) { got = std::move(picture); });
            QTRY_VERIFY(got.has_value());
            QVERIFY(got->isNull());
        }
        QVERIFY(network.requested.isEmpty());
    }

    // A refused address is logged once however often it is asked for, by its origin alone:
    // the path and query of a signed link stay out of the log.
    void refusalLoggedOnce() {
        core::LogCapture log;
        RecordingNetwork network;
        ui::NetworkImageCache cache(origin(), &network);
        QObject context;
        int answers = 0;
        const QString url = expand(QStringLiteral("{elsewhere}/secret/p.png?token=s3cr3t"));
        for (int i = 0; i < 3; ++i)
            cache.load(url, &context, [&answers](const QPixmap&) { ++answers; });
        QTRY_COMPARE(answers, 3);
        QCOMPARE(log.count(QStringLiteral("[ImageCache] Refused a picture")), 1);
        QVERIFY(log.contains(m_elsewhere->url({}).toString()));
        QVERIFY(!log.contains(QStringLiteral("secret")));
        QVERIFY(!log.contains(QStringLiteral("s3cr3t")));
        QVERIFY(network.requested.isEmpty());
    }

    // An avatar whose address is refused shows the default picture, as one without any does.
    void refusedAvatarShowsTheDefault() {
        RecordingNetwork network;
        ui::NetworkImageCache cache(origin(), &network);
        ui::ProfileImageWidget none(std::nullopt, 48, &cache);
        ui::ProfileImageWidget refused(std::nullopt, 48, &cache);
        refused.setImageUrl(expand(QStringLiteral("{elsewhere}/p.png")));
        ui::ProfileImageWidget stored(std::nullopt, 48, &cache);
        stored.setImageUrl(expand(QStringLiteral("{storage}/p.png")));
        QTRY_VERIFY_WITH_TIMEOUT(!stored.currentPicture().isNull(), kRealWorkWaitMs);
        QCOMPARE(refused.grab().toImage(), none.grab().toImage());
        QVERIFY(refused.grab().toImage() != stored.grab().toImage());
        QCOMPARE(m_elsewhere->requests(QStringLiteral("/p.png")), 0);
    }
};

QTEST_MAIN(TestNetworkImage)
#include "test_network_image.moc"
