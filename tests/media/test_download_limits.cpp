// Downloads from a server that misbehaves (a loopback HTTP server of the test's own): a redirect
// to another host, bodies far past the caps, a body that stops midway, a host the configuration
// does not name. The file cache and the player's downloader refuse each, in bounded time, and
// leave nothing on disk.
#include "media_test_support.h"
#include "support/test_http_server.h"
#include "support/wait_for.h"

#include "core/dot_env.h"
#include "core/error_code.h"
#include "media/audio_download.h"
#include "media/file_cache.h"

#include <QDir>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using media::DownloadKind;

Q_DECLARE_METATYPE(core::Errc)

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kGiB = 1024 * kMiB;
// Far shorter than the program's 30 s, so a stalled body ends quickly here.
constexpr std::chrono::milliseconds kStall{400};

QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class DownloadLimitsTest : public QObject {
    Q_OBJECT

private:
    QNetworkAccessManager m_network;
    LoopbackDownloadHosts m_hosts;
    TestHttpServer m_server;
    // Another host: no configuration names it.
    TestHttpServer m_other{QHostAddress(QStringLiteral("127.0.0.2"))};

    void serveAll() {
        m_other.serve(QStringLiteral("/file"), {200, {}, "from another host"});
        m_server.serve(QStringLiteral("/ok"), {200, {}, "fine"});
        m_server.serve(
            QStringLiteral("/redirect"),
            {302, "Location: " + m_other.url(QStringLiteral("/file")).toEncoded() + "\r\n"});
        m_server.serve(QStringLiteral("/same-host-redirect"), {302, "Location: /ok\r\n"});
        // 1 GiB, announced or not.
        m_server.serve(QStringLiteral("/huge"), {200, {}, {}, kGiB, true});
        m_server.serve(QStringLiteral("/huge-unannounced"), {200, {}, {}, kGiB, false});
        // 3 GiB announced: past even a recording's cap.
        m_server.serve(QStringLiteral("/3gb"), {200, {}, {}, 3 * kGiB, true});
        // 1000 bytes, then nothing while the connection stays open.
        m_server.serve(QStringLiteral("/slow"), {200, {}, {}, 10 * kMiB, true, 1000});
    }

private slots:
    void initTestCase() {
        QVERIFY(m_server.isListening());
        QVERIFY(m_other.isListening());
        serveAll();
    }

    // What each hostile answer gives the cache (fetching a transcript or a recording) and the
    // player's downloader, and how many body bytes the server got out before the client stopped.
    void hostileAnswersAreRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("otherHost");
        QTest::addColumn<QString>("consumer");
        QTest::addColumn<core::Errc>("code");
        QTest::addColumn<qint64>("maxSent");
        const auto row = [](const QByteArray& name, const char* path, bool other,
                            const char* consumer, core::Errc code, qint64 maxSent) {
            QTest::newRow(name.constData()) << QString::fromLatin1(path) << other
                                            << QString::fromLatin1(consumer) << code << maxSent;
        };
        using namespace core::errc;
        for (const char* consumer : {"transcript", "audio", "downloader"}) {
            const QByteArray c = QByteArray(consumer);
            row(c + ": redirect to another host", "/redirect", false, consumer, kPermissionDenied,
                0);
            row(c + ": another host", "/file", true, consumer, kPermissionDenied, 0);
            row(c + ": body announced past the cap", "/3gb", false, consumer, kOutOfRange,
                64 * kMiB);
            row(c + ": body stops midway", "/slow", false, consumer, kUnavailable, 1000);
        }
        // A transcript's cap (20 MiB) is found whether the length was announced or not.
        row("transcript: 1 GiB announced", "/huge", false, "transcript", kOutOfRange, 64 * kMiB);
        row("transcript: 1 GiB unannounced", "/huge-unannounced", false, "transcript", kOutOfRange,
            64 * kMiB);
    }
    void hostileAnswersAreRefused() {
        QFETCH(QString, path);
        QFETCH(bool, otherHost);
        QFETCH(QString, consumer);
        QFETCH(core::Errc, code);
        QFETCH(qint64, maxSent);
        TestHttpServer& server = otherHost ? m_other : m_server;
        const QString url = server.url(path).toString();
        const qint64 sentBefore = server.bodyBytesSent(path);
        const int otherBefore = m_other.requests(QStringLiteral("/file"));
        QTemporaryDir dir;

        QElapsedTimer clock;
        clock.start();
        core::Result<QString> result = QString();
        if (consumer == QLatin1String("downloader")) {
            media::AudioDownloader downloader(m_network, m_hosts.hosts, kStall);
            result =
                waitTask(downloader.downloadAndSaveAudio(url, dir.path(), QStringLiteral("X")));
        } else {
            media::FileCache cache(m_network, m_hosts.hosts, dir.path(), kStall);
            result = waitTask(cache.fetch(url, consumer == QLatin1String("transcript")
                                                   ? DownloadKind::transcript
                                                   : DownloadKind::audio));
            QVERIFY(!cache.lookup(url));
        }
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code, code);
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        // Nothing stays behind, not even a partial file.
        QCOMPARE(filesIn(dir.path()), QStringList());
        QCOMPARE(m_other.requests(QStringLiteral("/file")), otherBefore);
        const qint64 sent = server.bodyBytesSent(path) - sentBefore;
        QVERIFY2(sent <= maxSent, qPrintable(QString::number(sent)));
    }

    // The error names the cap, so the log says why.
    void theCapIsNamed() {
        QTemporaryDir dir;
        media::FileCache cache(m_network, m_hosts.hosts, dir.path(), kStall);
        const auto result = waitTask(cache.fetch(m_server.url(QStringLiteral("/huge")).toString(),
                                                 DownloadKind::transcript));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().message, QStringLiteral("the download is larger than 20 MB"));
    }

    // While a body is still arriving the cache has no entry for it; then it has the whole file.
    void onlyWholeFilesEnterTheCache() {
        QTemporaryDir dir;
        media::FileCache cache(m_network, m_hosts.hosts, dir.path(), kStall);
        const QString slow = m_server.url(QStringLiteral("/slow")).toString();
        std::optional<core::Result<QString>> result;
        auto run = [&]() -> QCoro::Task<void> {
            result = co_await cache.fetch(slow, DownloadKind::audio);
        };
        auto running = run();
        QTRY_VERIFY(m_server.bodyBytesSent(QStringLiteral("/slow")) > 0);
        QVERIFY(!cache.lookup(slow));
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 15000);
        QVERIFY(!result->ok());
        QCOMPARE(filesIn(dir.path()), QStringList());

        const QString same = m_server.url(QStringLiteral("/same-host-redirect")).toString();
        const auto redirected = waitTask(cache.fetch(same, DownloadKind::transcript));
        QVERIFY2(redirected.ok(),
                 qPrintable(redirected.ok() ? QString() : redirected.error().toString()));
        QCOMPARE(cache.lookup(same), std::optional<QString>(*redirected));
        QFile file(*redirected);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("fine"));
    }

    // The hosts are the configuration's, read when a download starts; none named: none allowed.
    void hostsComeFromTheConfiguration_data() {
        QTest::addColumn<QString>("config");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("named") << "127.0.0.1, Storage.Example"
                               << "http://127.0.0.1:9/x" << true;
        QTest::newRow("any case") << "127.0.0.1, Storage.Example"
                                  << "https://STORAGE.example/o/x" << true;
        QTest::newRow("longer name") << "storage.example"
                                     << "https://storage.example.evil/x" << false;
        QTest::newRow("name inside") << "storage.example"
                                     << "https://evilstorage.example/x" << false;
        QTest::newRow("under the name") << "storage.example"
                                        << "https://a.storage.example/x" << false;
        QTest::newRow("nothing named") << ""
                                       << "http://127.0.0.1/x" << false;
        QTest::newRow("no host") << "127.0.0.1"
                                 << "file:///etc/passwd" << false;
    }
    void hostsComeFromTheConfiguration() {
        QFETCH(QString, config);
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        core::DotEnv env;
        const media::DownloadHosts hosts(env);
        QVERIFY(!hosts.allows(QUrl(url)));
        env.loadFromText(QStringLiteral("STORAGE_DOWNLOAD_HOSTS=") + config);
        QCOMPARE(hosts.allows(QUrl(url)), allowed);
    }

    // Pictures come from the storage's origin alone: the host and also its scheme and port, so
    // that another service of the same machine is not reached.
    void theStorageOriginIsSchemeHostAndPort_data() {
        QTest::addColumn<QString>("origin");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("the origin") << "http://127.0.0.1:50052"
                                    << "http://127.0.0.1:50052/v0/b/x/o/p.png" << true;
        QTest::newRow("any case") << "http://Storage.Example:8080"
                                  << "HTTP://storage.example:8080/p.png" << true;
        QTest::newRow("another port") << "http://127.0.0.1:50052"
                                      << "http://127.0.0.1:6379/p.png" << false;
        QTest::newRow("the scheme's port") << "http://127.0.0.1:50052"
                                           << "http://127.0.0.1/p.png" << false;
        QTest::newRow("another scheme") << "https://storage.example"
                                        << "http://storage.example/p.png" << false;
        QTest::newRow("default ports") << "https://storage.example"
                                       << "https://storage.example:443/p.png" << true;
        QTest::newRow("another host") << "http://127.0.0.1:50052"
                                      << "http://localhost:50052/p.png" << false;
        QTest::newRow("no origin set") << ""
                                       << "http://127.0.0.1:50052/p.png" << false;
        QTest::newRow("a host alone") << "127.0.0.1"
                                      << "http://127.0.0.1/p.png" << false;
        QTest::newRow("not http") << "http://127.0.0.1:50052"
                                  << "file://127.0.0.1:50052/etc/passwd" << false;
    }
    void theStorageOriginIsSchemeHostAndPort() {
        QFETCH(QString, origin);
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        core::DotEnv env;
        env.loadFromText(QStringLiteral("STORAGE_DOWNLOAD_HOSTS=127.0.0.1,storage.example\n"
                                        "STORAGE_ORIGIN=") +
                         origin);
        const media::DownloadHosts hosts(env);
        QCOMPARE(hosts.isStorageOrigin(QUrl(url)), allowed);
    }
};

QTEST_GUILESS_MAIN(DownloadLimitsTest)
#include "test_download_limits.moc"
