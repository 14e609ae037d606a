// The audio player's sources, failures and duration fix against the local backend, with a
// scripted player: the order in which sources are tried, the cache and the own download, the
// waiting view while a recording is still being made, the fallback over other extensions and its
// one conversion, and the stored duration.
#include "audio_player_support.h"

#include <QSignalSpy>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Files in the audio folder are named after this id, so "msg1.ogg" is what the player looks for.
const QString kId = QStringLiteral("msg1");
// Sixty million microseconds, the unit of the parts' clock and of createdAt().
constexpr qint64 kMinute = 60LL * 1000 * 1000;

} // namespace

// The tests share one pattern: store a message row, build a controller with make(), run
// initialize(), then compare the fake player's `loads`. An entry reads "file:" plus a path or
// "url:" plus a link, so the list shows which sources were tried and in what order.
class AudioPlayerTest : public QObject {
    Q_OBJECT

private:
    SyncFixture m_fx;
    // Declared after m_fx, whose reference it takes, so it is also destroyed first.
    AudioPlayerParts m_parts{m_fx};

    QString folderFile(const QString& name) const { return m_fx.audioPath(name); }

    // Stores the row, then reads the message back from the fixture, so the controller starts from
    // what the database holds.
    models::JMeetingMessage storeMessage(const std::function<void(db::RMeetingMessage&)>& change) {
        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"), change);
        return m_fx.value(kId);
    }

    // The loads with the test's paths written as FILE, DIR, CACHE and URL.
    static QStringList shorten(QStringList loads, const QList<QPair<QString, QString>>& names) {
        // Edits the copy it was given. The pairs apply in order, so a single file's path belongs
        // before a folder that contains it; "file:<audio dir>/msg1.m4a" comes out as
        // "file:DIR/msg1.m4a".
        for (QString& load : loads) {
            for (const auto& [from, to] : names)
                load.replace(from, to);
        }
        return loads;
    }

private slots:
    void initTestCase() { QCOMPARE(m_fx.start(), QString()); }
    // Runs for every data row too, so each one gets an empty cache, a new fake player and a fresh
    // clock.
    void init() {
        QVERIFY(m_fx.init());
        m_parts.reset();
    }
    // Drops the controller while the fixture's data it was built on is still in place, before the
    // next init() resets it.
    void cleanup() { m_parts.controller.reset(); }
    void cleanupTestCase() {
        m_parts.reset();
        m_fx.stop();
    }

    void sourcesAreTriedInOrder_data() {
        QTest::addColumn<bool>("missingInput");
        // A keyword, not a path: "exists" and "missing" choose what the row names, empty leaves it
        // unset. `cloud` is likewise "http" for a ready link or "gs" for a storage path.
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<QStringList>("folder");
        QTest::addColumn<QString>("cloud");
        QTest::addColumn<QStringList>("loads");
        QTest::newRow("missing input skips its link and plays the message's file")
            << true << "exists" << QStringList{} << "http" << QStringList{"file:FILE"};
        // msg1.ogg lies in the folder and would play, yet a message file that is named but gone
        // leads straight to the cloud copy.
        QTest::newRow("missing message file never looks in the folder")
            << false << "missing" << QStringList{"msg1.ogg"} << "http" << QStringList{"file:CACHE"};
        QTest::newRow("m4a found without ogg")
            << false << "" << QStringList{"msg1.m4a"} << "http" << QStringList{"file:DIR/msg1.m4a"};
        // The m4a is written first, so the expected result comes from the player's preference and
        // not from the order of creation.
        QTest::newRow("ogg before m4a") << false << "" << QStringList{"msg1.m4a", "msg1.ogg"}
                                        << "http" << QStringList{"file:DIR/msg1.ogg"};
        // The mp3 wins over the wav beside it.
        QTest::newRow("an earlier mp3 download")
            << false << "" << QStringList{"msg1.mp3", "msg1.wav"} << "http"
            << QStringList{"file:DIR/msg1.mp3"};
        QTest::newRow("an earlier mp4 download")
            << false << "" << QStringList{"msg1.mp4"} << "http" << QStringList{"file:DIR/msg1.mp4"};
        QTest::newRow("storage path resolved before the cache")
            << false << "" << QStringList{} << "gs" << QStringList{"file:CACHE"};
    }

    void sourcesAreTriedInOrder() {
        QFETCH(bool, missingInput);
        QFETCH(QString, filePath);
        QFETCH(QStringList, folder);
        QFETCH(QString, cloud);
        QFETCH(QStringList, loads);
        // Uploaded for every row, so where a local file is expected the cloud copy was available
        // and was passed over.
        const QString url = m_parts.store(kId + QStringLiteral(".ogg"), "OggS recording",
                                          QStringLiteral("audio/ogg"));
        const QString own = QDir(m_fx.media().documentsDir()).filePath(QStringLiteral("own.ogg"));
        QVERIFY(writeFile(own, "OggS own"));
        for (const QString& name : folder)
            QVERIFY(writeFile(folderFile(name), "OggS folder"));
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            if (filePath == QLatin1String("exists"))
                row.filePath = own;
            else if (filePath == QLatin1String("missing"))
                row.filePath = folderFile(QStringLiteral("gone.ogg"));
            // A row gets either a storage path or a link. With the path alone the controller has
            // to ask the storage for the link first.
            if (cloud == QLatin1String("gs"))
                row.storagePath = m_parts.gsUri(kId + QStringLiteral(".ogg"));
            else
                row.downloadUrl = url;
        });
        (void)m_fx.control().clearJournal();
        // The input path names a file that was not written. Neither it nor the input link may
        // appear among the loads.
        auto& controller = m_parts.make(
            message, missingInput ? folderFile(QStringLiteral("input.ogg")) : QString(),
            missingInput ? QStringLiteral("http://127.0.0.1:9/never") : QString());
        m_parts.initialize();

        // The cache holds the resolved link's file; the storage path itself has none.
        QCOMPARE(shorten(m_parts.player->loads, {{m_parts.cache->pathFor(url), "CACHE"},
                                                 {own, "FILE"},
                                                 {m_fx.audioDir(), "DIR"}}),
                 loads);
        // The link lookup made by store() is not counted, as the journal was cleared after it. One
        // lookup is expected for a storage path, none when the link is already known.
        QCOMPARE(m_fx.calls(kDownloadUrlMethod), cloud == QLatin1String("gs") ? 1 : 0);
        QVERIFY(!controller.isLoading());
        QCOMPARE(controller.errorMessage(), std::nullopt);
    }

    // The cache, then a download of its own named by what the bytes are, then the link itself.
    void cloudCopyFallsBackToTheOwnDownloadAndTheStream_data() {
        QTest::addColumn<bool>("refusedToken");
        QTest::addColumn<QStringList>("loads");
        // The cache is broken in both rows. Here the link works, so the controller's own download
        // succeeds.
        QTest::newRow("no cache: own download, renamed to what it is")
            << false << QStringList{"file:DIR/msg1.mp3"};
        QTest::newRow("nothing downloads: streamed") << true << QStringList{"url:URL"};
    }

    void cloudCopyFallsBackToTheOwnDownloadAndTheStream() {
        QFETCH(bool, refusedToken);
        QFETCH(QStringList, loads);
        // The name and content type say Ogg while the bytes start like an mp3. The space after
        // \x04 matters: a hex escape runs on over hex digits and would swallow the "a".
        QString url = m_parts.store(kId + QStringLiteral(".ogg"), "ID3\x04 an mp3 after all",
                                    QStringLiteral("audio/ogg"));
        // Keeps everything before "token=" and appends a wrong token, so "x?token=abc" becomes
        // "x?token=refused" and the storage denies the download.
        if (refusedToken)
            url = url.section(QStringLiteral("token="), 0, 0) + QStringLiteral("token=refused");
        // Before make(), which hands over the cache that exists at that moment.
        m_parts.breakCache();
        const auto message = storeMessage([&](db::RMeetingMessage& row) { row.downloadUrl = url; });
        auto& controller = m_parts.make(message);
        m_parts.initialize();
        QCOMPARE(shorten(m_parts.player->loads, {{url, "URL"}, {m_fx.audioDir(), "DIR"}}), loads);
        QVERIFY(!controller.isLoading());
        QCOMPARE(controller.errorMessage(), std::nullopt);
        // Holds in both rows: the download was renamed to .mp3, or it failed and left nothing
        // behind.
        QCOMPARE(QFileInfo::exists(folderFile(kId + QStringLiteral(".ogg"))), false);
    }

    void withoutAnyLink_data() {
        QTest::addColumn<bool>("pcm");
        QTest::addColumn<qint64>("age");
        QTest::addColumn<QString>("downloadUrl");
        QTest::addColumn<QString>("error");
        // 4 minutes 59 seconds, 299000000 microseconds: just inside the time in which a recording
        // counts as still being made. No error is expected, and loading has ended.
        QTest::newRow("still being made: waiting view") << true << 4 * kMinute + 59000000 << ""
                                                        << "";
        // Exactly 5 minutes is already too old, so the bound itself belongs to the failing side.
        QTest::newRow("made 5 minutes ago: failure")
            << true << 5 * kMinute << ""
            << "Failed to load audio: No audio URL available";
        QTest::newRow("nothing recorded") << false << qint64(0) << ""
                                          << "Failed to load audio: No audio URL available";
        QTest::newRow("another scheme")
            << false << qint64(0) << "ftp://host/x.ogg"
            << "Failed to load audio: Invalid audio URL: ftp://host/x.ogg";
        // A link another participant wrote, on a host the storage is not: nothing is fetched or
        // streamed from it.
        QTest::newRow("another host")
            << false << qint64(0) << "https://elsewhere.example/x.ogg"
            << "Failed to load audio: the audio link is not on the storage's download hosts";
    }

    void withoutAnyLink() {
        QFETCH(bool, pcm);
        QFETCH(qint64, age);
        QFETCH(QString, downloadUrl);
        QFETCH(QString, error);
        // Only the row's pcmPath is set; the test writes no PCM file.
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            if (pcm)
                row.pcmPath = folderFile(kId + QStringLiteral(".pcm"));
            row.downloadUrl = downloadUrl;
        });
        // The age is counted from the row's own creation time, so the result does not depend on
        // how long the test takes.
        m_parts.now = message.createdAt().micros() + age;
        auto& controller = m_parts.make(message);
        core::LogCapture log;
        m_parts.initialize();
        QVERIFY(!controller.isLoading());
        // No error and an empty text compare as equal here; the waiting row expects the former.
        QCOMPARE(controller.errorMessage().value_or(QString()), error);
        // Holds for all rows: nothing reaches the player, not even the foreign or ftp link as a
        // stream.
        QVERIFY(m_parts.player->loads.isEmpty());
        // The message appears for both PCM rows, young and old, and for no other.
        QCOMPARE(log.contains(QStringLiteral("PCM exists but cannot be played directly")), pcm);
    }

    void storedDurationFollowsThePlayer_data() {
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<qint64>("reportedMs");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("under a second over 0") << false << qint64(0) << qint64(900) << qint64(0);
        // 5.9 seconds off keeps the stored 60, while 6 seconds off in either direction replaces
        // it, as the next two rows show.
        QTest::newRow("5.9 s longer") << false << qint64(60) << qint64(65900) << qint64(60);
        QTest::newRow("6 s longer") << false << qint64(60) << qint64(66000) << qint64(66);
        QTest::newRow("6 s shorter") << false << qint64(60) << qint64(54000) << qint64(54);
        // Just 5 seconds apart, yet stored: 0 means no length is known, so the tolerance does not
        // apply.
        QTest::newRow("first length") << false << qint64(0) << qint64(5000) << qint64(5);
        // 59 seconds apart and still ignored: a report of less than a second does not replace a
        // real length.
        QTest::newRow("under a second over a length")
            << false << qint64(60) << qint64(900) << qint64(60);
        QTest::newRow("fallback: over 0") << true << qint64(0) << qint64(66000) << qint64(66);
        // After the fallback a stored length stays, even against a difference of 50 seconds; only
        // 0 is filled in.
        QTest::newRow("fallback: never over a length")
            << true << qint64(60) << qint64(10000) << qint64(60);
    }

    void storedDurationFollowsThePlayer() {
        QFETCH(bool, fallback);
        QFETCH(qint64, stored);
        QFETCH(qint64, reportedMs);
        QFETCH(qint64, expected);
        const QString own = folderFile(kId + QStringLiteral(".ogg"));
        QString url;
        if (fallback) {
            url = m_parts.store(kId + QStringLiteral(".ogg"), "OggS recording",
                                QStringLiteral("audio/ogg"));
            // Everything fails until the fallback's own download is loaded.
            m_parts.player->answer = [own, this](const QString& source, bool) {
                // The own file is loaded twice, first after the normal download and again by the
                // fallback. Refusing it until the second time forces the controller into the
                // fallback.
                const bool second = m_parts.player->loads.count(QStringLiteral("file:") + own) >= 2;
                // Accepts the source without naming a length, so the signal emitted below is what
                // brings the duration.
                return source == own && second ? FakePlayback::Answer(std::optional<qint64>())
                                               : FakePlayback::refuse();
            };
        } else {
            QVERIFY(writeFile(own, "OggS local"));
        }
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            row.durationSeconds = stored;
            row.downloadUrl = url;
        });
        auto& controller = m_parts.make(message);
        m_parts.initialize();
        QCOMPARE(controller.errorMessage(), std::nullopt);

        core::LogCapture log;
        // Emitted by hand, as a player would once it knows the length.
        emit m_parts.player->durationChanged(reportedMs);
        // The shown duration follows the player at once, whatever happens to the stored one.
        QCOMPARE(controller.duration(), reportedMs);
        // The stored value is written asynchronously, so a change is waited for. An unchanged
        // value gives nothing to wait for; there the write queue is drained before checking that
        // no update was logged.
        if (expected != stored) {
            QVERIFY(waitUntil([&] { return controller.message().durationSeconds() == expected; }));
        } else {
            m_fx.api().drainWriteQueue();
            QVERIFY(!log.contains(QStringLiteral("Updating duration")));
        }
        // The database is checked as well as the controller's copy of the message.
        QCOMPARE(m_fx.row(kId)->durationSeconds, expected);
    }

    void playerSignalsReachTheState() {
        QVERIFY(writeFile(folderFile(kId + QStringLiteral(".ogg")), "OggS local"));
        // An empty change leaves the row with the fixture's values.
        auto& controller = m_parts.make(storeMessage({}));
        m_parts.initialize();
        emit m_parts.player->stateChanged(true, media::MediaPlayback::ProcessingState::Ready);
        emit m_parts.player->positionChanged(1500);
        QVERIFY(controller.isPlaying());
        QCOMPARE(controller.position(), qint64(1500));
        emit m_parts.player->playbackError(QStringLiteral("device lost"));
        QCOMPARE(controller.errorMessage(), std::optional<QString>("Playback error: device lost"));

        controller.dispose();
        QCOMPARE(m_parts.player->disposals, 1);
        // After dispose() the player may still emit; the position has to stay at 1500.
        emit m_parts.player->positionChanged(3000);
        QCOMPARE(controller.position(), qint64(1500));
    }

    // The page closes while the storage still resolves the recording's storage path: the run
    // that waited for the link ends without reading the player that is gone (the sanitizer run
    // sees any read).
    void thePlayerGoesWhileItsLinkResolves() {
        // With just a storage path the controller must ask for a link, which gives the run a point
        // to wait at.
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            row.storagePath = m_parts.gsUri(kId + QStringLiteral(".ogg"));
        });
        // Holds back the answer long enough for the controller to be destroyed while the run is
        // waiting.
        QVERIFY(m_fx.control().scriptDelay(kDownloadUrlMethod, 1000).ok());
        // The task is kept and not awaited, so the test can go on while it is suspended.
        auto run = m_parts.make(message).initializePlayer();
        // Waits until the request has reached the backend; destroying the controller sooner would
        // not hit the moment meant here.
        QTRY_COMPARE(m_fx.calls(kDownloadUrlMethod), 1);
        m_parts.controller.reset();
        waitTask(std::move(run));
        QVERIFY(m_parts.player->loads.isEmpty());
        // Destroying the controller without dispose() leaves the player it was lent undisposed.
        QCOMPARE(m_parts.player->disposals, 0);
    }

    // After the download fails to load, the other extensions beside it, in order.
    void fallbackTriesOtherExtensionsInOrder() {
        const QString url = m_parts.store(kId + QStringLiteral(".ogg"), "OggS recording",
                                          QStringLiteral("audio/ogg"));
        // The wav comes after the mp3 that plays, so it must not appear among the loads.
        for (const char* name : {"msg1.m4a", "msg1.mp3", "msg1.wav"})
            QVERIFY(writeFile(folderFile(QString::fromLatin1(name)), "bytes"));
        const QString mp3 = folderFile(kId + QStringLiteral(".mp3"));
        m_parts.player->answer = [mp3](const QString& source, bool) {
            return source == mp3 ? FakePlayback::Answer(std::optional<qint64>(1000))
                                 : FakePlayback::refuse();
        };
        // A message file that is gone keeps the folder out of the main path.
        const auto message = storeMessage([&](db::RMeetingMessage& row) {
            row.downloadUrl = url;
            row.filePath = folderFile(QStringLiteral("gone.ogg"));
        });
        auto& controller = m_parts.make(message);
        m_parts.initialize();
        // The first three entries are the normal way: cache, own download, stream. The fallback
        // then loads the download once more and goes on to m4a and mp3, where it stops.
        QCOMPARE(shorten(m_parts.player->loads, {{m_parts.cache->pathFor(url), "CACHE"},
                                                 {url, "URL"},
                                                 {m_fx.audioDir(), "DIR"}}),
                 (QStringList{"file:CACHE", "file:DIR/msg1.ogg", "url:URL", "file:DIR/msg1.ogg",
                              "file:DIR/msg1.m4a", "file:DIR/msg1.mp3"}));
        QCOMPARE(controller.errorMessage(), std::nullopt);
        QVERIFY(!controller.isLoading());
        QVERIFY(!controller.recoveryAttempted());
        // A playable file was found beside the download, so no FFmpeg run was needed.
        QVERIFY(m_parts.scripted->calls.isEmpty());
    }

    void conversionIsTriedOncePerPlayer() {
        const QString url = m_parts.store(kId + QStringLiteral(".ogg"), "OggS recording",
                                          QStringLiteral("audio/ogg"));
        m_parts.player->answer = [](const QString&, bool) { return FakePlayback::refuse(); };
        // Two answers are scripted though one is expected to be used, so a second conversion would
        // show as a second call.
        m_parts.scripted->answers = {{1, QStringLiteral("Invalid data")},
                                     {1, QStringLiteral("Invalid data")}};
        auto& controller =
            m_parts.make(storeMessage([&](db::RMeetingMessage& row) { row.downloadUrl = url; }));
        m_parts.initialize();
        QCOMPARE(m_parts.scripted->calls.size(), 1);
        QVERIFY(controller.recoveryAttempted());
        // The player's refusal is what the user reads, not FFmpeg's "Invalid data".
        QCOMPARE(controller.errorMessage(),
                 std::optional<QString>("Failed to load audio: Source error"));

        // A second run, as after a resend, does not convert again.
        m_parts.initialize();
        // Still 1: the attempt is remembered by the controller, which is the same one in both
        // runs.
        QCOMPARE(m_parts.scripted->calls.size(), 1);
        QCOMPARE(controller.errorMessage(),
                 std::optional<QString>("Failed to load audio: Source error"));
        QVERIFY(!controller.isLoading());
    }

    void idsThatNameOtherFilesWriteNothing_data() {
        QTest::addColumn<QString>("id");
        // Both ids would form a path outside the meeting's audio folder or in a folder below it.
        QTest::newRow("climbs") << "../x";
        QTest::newRow("slash") << "a/b";
    }

    void idsThatNameOtherFilesWriteNothing() {
        QFETCH(QString, id);
        // The object has an ordinary name, so the link itself works and the id is the one thing
        // out of order.
        const QString url =
            m_parts.store(QStringLiteral("x.ogg"), "OggS recording", QStringLiteral("audio/ogg"));
        // Without a cache the next step would be a download named after the id, the step that must
        // be skipped here.
        m_parts.breakCache();
        m_fx.storeRow(id, QStringLiteral("MT_AUDIO"),
                      [&](db::RMeetingMessage& row) { row.downloadUrl = url; });
        auto& controller = m_parts.make(m_fx.value(id));
        m_parts.initialize();
        // Only the link itself is played; no file was named after the id.
        QCOMPARE(m_parts.player->loads, QStringList{QStringLiteral("url:") + url});
        QCOMPARE(controller.errorMessage(), std::nullopt);
        // Lists the whole documents folder, not just the meeting's audio folder, so a file that
        // climbed a level is found as well.
        QCOMPARE(m_parts.documentFiles(), QStringList{});
    }
};

// No test here uses GUI classes, so a core application is enough.
QTEST_GUILESS_MAIN(AudioPlayerTest)
#include "test_audio_player.moc"
