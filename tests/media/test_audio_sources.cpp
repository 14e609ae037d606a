// Where a recording comes from when it is not on disk: the format rules, the player's own
// download into the meeting's audio folder and the file cache, against the local backend's
// download links (objects stored with a chosen content type).
#include "cloud/cloud_test_support.h"
#include "media_test_support.h"

#include "core/logger.h"
#include "media/audio_download.h"
#include "media/audio_format.h"
#include "media/file_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUrlQuery>

using namespace mavunt;
using namespace mavunt::testing;
using media::AudioFormat;

namespace {

// The length 4 is given because the first bytes are zero and would otherwise end the string at
// once. It puts "ftyp" at offset 4, behind the box size, which is where an MP4 file has it.
const QByteArray kMp4Head = QByteArray("\x00\x00\x00\x18", 4) + "ftypM4A " + QByteArray(16, 'x');

// Hidden files are included, so a partial download under a dotted name would be noticed too.
QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// The backend is shared by the tests, while the folders that receive files are made anew inside
// each one. Objects stay on the backend between tests, so the tests store theirs under different
// names.
class AudioSourcesTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;
    std::shared_ptr<cloud::CloudApp> m_app;
    QNetworkAccessManager m_network;
    LoopbackDownloadHosts m_hosts;

    // Stores the bytes as "prod/meeting/M/<name>" and gives the object's download link.
    QString store(const QString& name, const QByteArray& body, const QString& contentType) {
        const auto ref = m_app->storage()->ref(QStringLiteral("prod/meeting/M/") + name);
        cloud::SettableMetadata metadata;
        metadata.contentType = contentType;
        const auto task = ref.putData(body, metadata);
        // A failed upload gives an empty link, as does a failed request for the link.
        if (!waitTask(task->result()).ok())
            return {};
        return waitTask(ref.getDownloadUrl()).valueOr(QString());
    }

    // Gives the same link with another token. The old item has to go first, because addQueryItem()
    // would put a second "token" beside it; the rest of the query stays.
    static QString withToken(const QString& url, const QString& token) {
        QUrl changed(url);
        QUrlQuery query(changed);
        query.removeQueryItem(QStringLiteral("token"));
        query.addQueryItem(QStringLiteral("token"), token);
        changed.setQuery(query);
        return changed.toString();
    }

private slots:
    void initTestCase() {
        const QString error =
            startAsParticipant(m_backend, m_app, QStringLiteral("alice"), QStringLiteral("M"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Releases the app before the backend, which lives until the test object is destroyed.
    void cleanupTestCase() { m_app.reset(); }

    // An empty format means that the bytes do not tell. Lengths are passed where a zero byte would
    // otherwise cut the sample short.
    void formatFromFirstBytes_data() {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QString>("format");
        QTest::newRow("ogg") << QByteArray("OggS\0\x02", 6) << "ogg";
        QTest::newRow("mp4 box") << kMp4Head << "m4a";
        QTest::newRow("ftyp needs 8 bytes") << QByteArray("\0\0\0\0ftp", 7) << "";
        QTest::newRow("id3") << QByteArray("ID3\x04") << "mp3";
        // An MPEG frame begins with eleven set bits: 0xff and the top three bits of the next byte.
        // For 0xfb, 0xfb & 0xe0 is 0xe0, so all three are set.
        QTest::newRow("mpeg frame") << QByteArray("\xff\xfb\x90\x44", 4) << "mp3";
        // Here 0xc0 & 0xe0 is 0xc0: the third bit is missing, so this is no frame start although
        // the first byte is 0xff.
        QTest::newRow("sync bits short") << QByteArray("\xff\xc0\x90\x44", 4) << "";
        QTest::newRow("riff") << QByteArray("RIFF\x24\0\0\0WAVE") << "wav";
        // One byte short of the "OggS" mark, so a common beginning is not enough.
        QTest::newRow("three bytes") << QByteArray("Ogg") << "";
        QTest::newRow("text") << QByteArray("<html>") << "";
    }

    void formatFromFirstBytes() {
        QFETCH(QByteArray, head);
        QFETCH(QString, format);
        QCOMPARE(AudioFormat::detect(head), format);
    }

    // Which name a download ends under: the Content-Type, else the link's extension, else
    // "ogg"; then what the bytes are, when they say.
    void downloadIsNamedByItsContent_data() {
        QTest::addColumn<QString>("object");
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("saved");
        // Link and header both say Ogg, but the bytes begin with "ID3", and the bytes have the
        // last word.
        QTest::newRow("mp3 served as ogg")
            << "a.ogg"
            << "audio/ogg" << QByteArray("ID3\x04 tag and frames") << "X.mp3";
        QTest::newRow("mp4 served as ogg") << "b.ogg"
                                           << "audio/ogg" << kMp4Head << "X.m4a";
        // "abc" is too short to be recognised, so the header's audio/mpeg decides and the link's
        // "bin" is not used.
        QTest::newRow("three bytes keep the header's")
            << "c.bin"
            << "audio/mpeg" << QByteArray("abc") << "X.mp3";
        // With no type to go by and bytes that say nothing, the link's extension counts, in lower
        // case: "MP4" becomes "mp4".
        QTest::newRow("no usable type, upper-case link")
            << "clip.MP4"
            << "" << QByteArray("plain bytes") << "X.mp4";
        QTest::newRow("ogg served as mp4") << "d.m4a"
                                           << "audio/mp4" << QByteArray("OggS\0\x02", 6) << "X.ogg";
        // Type, link and bytes all give nothing, which leaves the default "ogg".
        QTest::newRow("nothing says") << "noext"
                                      << "" << QByteArray("plain bytes") << "X.ogg";
    }

    void downloadIsNamedByItsContent() {
        QFETCH(QString, object);
        QFETCH(QString, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, saved);
        const QString url = store(object, body, contentType);
        QVERIFY(!url.isEmpty());
        // Makes sure the link has a query, so that the rows which depend on the link's extension
        // also show that the query is kept out of it.
        QVERIFY(url.contains(QLatin1String("?")));
        QTemporaryDir dir;
        media::AudioDownloader downloader(m_network, m_hosts.hosts);
        // Must exist before the download starts, since the checks at the end read the lines logged
        // during it.
        core::LogCapture log;
        const auto path =
            waitTask(downloader.downloadAndSaveAudio(url, dir.path(), QStringLiteral("X")));
        QVERIFY(path);
        QCOMPARE(*path, dir.filePath(saved));
        // The listing proves that a file first named by header or link is not left behind once the
        // bytes call for another name.
        QCOMPARE(filesIn(dir.path()), QStringList{saved});
        QCOMPARE(readFile(*path), body);
        // Only the type and the length of the answer reach the log, and no link's token.
        QVERIFY(log.contains(QStringLiteral("[DOWNLOAD]   content-type: ")));
        QVERIFY(!log.contains(QStringLiteral("accept-ranges")));
        // The token grants access to the object, so each captured line is searched for it.
        const QString token = QUrlQuery(QUrl(url)).queryItemValue(QStringLiteral("token"));
        for (const QString& line : log.lines())
            QVERIFY2(!line.contains(token), qPrintable(line));
    }

    // The object is there and just the token is wrong, so what is tested is the refusal. The error
    // code, the log line and the empty folder must agree.
    void refusedLinkLeavesNothing() {
        const QString url = store(QStringLiteral("e.ogg"), "OggS....", QStringLiteral("audio/ogg"));
        QTemporaryDir dir;
        media::AudioDownloader downloader(m_network, m_hosts.hosts);
        core::LogCapture log;
        const auto path = waitTask(downloader.downloadAndSaveAudio(
            withToken(url, QStringLiteral("wrong")), dir.path(), QStringLiteral("X")));
        QVERIFY(!path);
        // The backend answers a refused link as a missing file.
        QCOMPARE(path.error().code, core::errc::kNotFound);
        QVERIFY(log.contains(QStringLiteral("[DOWNLOAD] Failed to download audio: HTTP 404")));
        QVERIFY(filesIn(dir.path()).isEmpty());
    }

    void downloadRefusesIdsThatNameOtherFiles_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("climbs") << "../x";
        QTest::newRow("slash") << "a/b";
    }

    void downloadRefusesIdsThatNameOtherFiles() {
        QFETCH(QString, id);
        const QString url = store(QStringLiteral("f.ogg"), "OggS....", QStringLiteral("audio/ogg"));
        QTemporaryDir root;
        // Two levels deep on purpose: from "audio/M" the id "../x" would land in "audio", which
        // still belongs to this test's folder and is checked below.
        const QString dir = root.filePath(QStringLiteral("audio/M"));
        QVERIFY(QDir().mkpath(dir));
        media::AudioDownloader downloader(m_network, m_hosts.hosts);
        const auto path = waitTask(downloader.downloadAndSaveAudio(url, dir, id));
        QVERIFY(!path);
        // The id is reported as a bad argument, although the link itself is valid and would have
        // delivered the bytes.
        QCOMPARE(path.error().code, core::errc::kInvalidArgument);
        QVERIFY(filesIn(dir).isEmpty());
        QVERIFY(filesIn(root.filePath(QStringLiteral("audio"))).isEmpty());
    }

    void cacheKeepsOneFilePerLinkNamedByItsHash() {
        const QByteArray body = QByteArray("OggS") + QByteArray(5000, 'a');
        const QString url = store(QStringLiteral("g.ogg"), body, QStringLiteral("audio/ogg"));
        QTemporaryDir dir;
        media::FileCache cache(m_network, m_hosts.hosts, dir.filePath(QStringLiteral("files")));
        // lookup() answers from the folder and does not fetch: the object is on the server, yet
        // there is no entry.
        QVERIFY(!cache.lookup(url).has_value());

        const auto fetched = waitTask(cache.getSingleFile(url, media::DownloadKind::audio));
        QVERIFY2(fetched.ok(), qPrintable(fetched.ok() ? QString() : fetched.error().toString()));
        // The entry's name is the SHA-256 of the link as 64 hex digits, without an extension.
        // Whoever needs a proper extension has to take a copy under another name.
        const QString hash = QString::fromLatin1(
            QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Sha256).toHex());
        QCOMPARE(QFileInfo(*fetched).fileName(), hash);
        QCOMPARE(readFile(*fetched), body);
        QCOMPARE(cache.lookup(url), std::optional<QString>(*fetched));
        QCOMPARE(filesIn(cache.folder()), QStringList{hash});

        // A second ask is served from the folder: the object is gone from the server by now.
        QVERIFY(waitTask(m_app->storage()->ref(QStringLiteral("prod/meeting/M/g.ogg")).remove()));
        QCOMPARE(waitTask(cache.getSingleFile(url, media::DownloadKind::audio)).valueOr(QString()),
                 *fetched);

        // The whole link is the key: another token is another entry, and fails here.
        const auto other = waitTask(
            cache.getSingleFile(withToken(url, QStringLiteral("t2")), media::DownloadKind::audio));
        QVERIFY(!other.ok());
        // The cache reports a failed fetch with this code, where AudioDownloader gives kNotFound
        // for a refused link. The failure must also leave the first entry alone, as the next
        // listing shows.
        QCOMPARE(other.error().code, core::errc::kFailedPrecondition);
        QCOMPARE(filesIn(cache.folder()), QStringList{hash});

        // Removing works by link as well and takes the file out of the folder, not just out of
        // what lookup() finds.
        QVERIFY(cache.remove(url));
        QVERIFY(!cache.lookup(url).has_value());
        QVERIFY(filesIn(cache.folder()).isEmpty());
    }

    // Links the cache cannot fetch over HTTP. They must fail as bad arguments, and the "file" row
    // must not bring a local file into the cache.
    void cacheRefusesOtherSchemes_data() {
        QTest::addColumn<QString>("url");
        QTest::newRow("storage path") << "gs://bucket/prod/meeting/M/X.ogg";
        QTest::newRow("file") << "file:///etc/passwd";
        QTest::newRow("empty") << "";
    }

    void cacheRefusesOtherSchemes() {
        QFETCH(QString, url);
        QTemporaryDir dir;
        // The cache works directly in the temporary folder here, so the listing at the end would
        // show anything it wrote.
        media::FileCache cache(m_network, m_hosts.hosts, dir.path());
        const auto result = waitTask(cache.getSingleFile(url, media::DownloadKind::audio));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code, core::errc::kInvalidArgument);
        QVERIFY(filesIn(dir.path()).isEmpty());
    }
};

// No display is needed; the QCoreApplication it creates provides the event loop for the network.
QTEST_GUILESS_MAIN(AudioSourcesTest)
#include "test_audio_sources.moc"
