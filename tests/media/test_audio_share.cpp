// Preparing a recording for the share sheet with real FFmpeg: Ogg becomes AAC in MP4, a file
// whose name disagrees with its bytes is copied under the right name into the temporary folder
// and never touched, downloads are named after the storage object; a fake FFmpeg without AAC
// shows the MP3 fallback's arguments.
#include "cloud/cloud_test_support.h"
#include "media_test_support.h"

#include "core/error_code.h"
#include "media/audio_share_utils.h"
#include "media/file_cache.h"

#include "meeting.pb.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using media::AudioShareUtils;

namespace {

// The clock shareUtils() hands to AudioShareUtils. Since it stands still, file names that carry
// the time can be written down in advance: id "X" gives "X_share_1700000000123.m4a".
constexpr qint64 kNow = 1700000000123;

// Hidden files are listed too, so a leftover whose name begins with a dot would fail a comparison.
// Sorting by name gives a fixed order: "X_fixed_..." comes before "X_share_...". Folders are left
// out.
QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The two sources of a recording are set here: a test passes an empty filePath to make the link
// the one that counts. The id matters as well, because the names of the temporary files start with
// it.
models::JMeetingMessage audioMessage(const QString& id, const QString& filePath,
                                     const QString& downloadUrl = {}) {
    models::JMeetingMessage::Fields f;
    f.id = id;
    f.meetingId = QStringLiteral("M");
    f.type = MT_AUDIO;
    f.filePath = filePath;
    f.downloadUrl = downloadUrl;
    return models::JMeetingMessage(f);
}

} // namespace

// The backend, the signed-in app and the two recordings are made once for the whole run; the
// temporary folder and the cache are replaced before each test, so a folder listing shows what
// that test alone left behind.
class AudioShareTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalBackend> m_backend;
    std::shared_ptr<cloud::CloudApp> m_app;
    // A network manager cannot be copied, so the caches work with this very object. It is declared
    // before m_cache and is therefore destroyed after it.
    QNetworkAccessManager m_network;
    LoopbackDownloadHosts m_hosts;
    QTemporaryDir m_fixtures;
    // Real recordings, made once: 3 s of Opus in Ogg and the same in MP4/AAC.
    QString m_ogg;
    QString m_mp4;

    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<QTemporaryDir> m_cacheRoot;
    std::unique_ptr<media::FileCache> m_cache;
    media::ProcessFFmpegRunner m_ffmpeg;

    // Needs m_cache and m_temp, so init() must have run. Both are read at the time of the call:
    // after breakCache() a test has to ask for a new object, as cacheFirstThenOwnDownload does.
    AudioShareUtils shareUtils(media::FFmpegRunner& runner) {
        return AudioShareUtils(
            {runner, *m_cache, m_network, m_hosts.hosts, m_temp->path(), [] { return kNow; }});
    }

    // Uploads the bytes into meeting M, where initTestCase made alice a participant, and gives the
    // object's download link. The result is empty when the upload fails or no link is given.
    QString store(const QString& name, const QByteArray& body, const QString& contentType) {
        const auto ref = m_app->storage()->ref(QStringLiteral("prod/meeting/M/") + name);
        cloud::SettableMetadata metadata;
        metadata.contentType = contentType;
        if (!waitTask(ref.putData(body, metadata)->result()).ok())
            return {};
        return waitTask(ref.getDownloadUrl()).valueOr(QString());
    }

    // A cache that cannot keep anything: its folder is a file.
    void breakCache() {
        // A regular file takes the place of the cache folder, so no entry can be created below it
        // and getAudioFileForSharing has to fall back to its own download.
        const QString blocked = m_cacheRoot->filePath(QStringLiteral("blocked"));
        QVERIFY(writeFile(blocked, "not a folder"));
        m_cache = std::make_unique<media::FileCache>(m_network, m_hosts.hosts, blocked);
    }

private slots:
    void initTestCase() {
        const QString error =
            startAsParticipant(m_backend, m_app, QStringLiteral("alice"), QStringLiteral("M"));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Both recordings are encoded from this one PCM file, so they hold the same tone: 3 s at
        // 48000 samples of 2 bytes each, 288000 bytes.
        const QString pcm = m_fixtures.filePath(QStringLiteral("tone.pcm"));
        QVERIFY(writeFile(pcm, tonePcm(3.0)));
        m_ogg = m_fixtures.filePath(QStringLiteral("tone.ogg"));
        m_mp4 = m_fixtures.filePath(QStringLiteral("tone.mp4"));
        // Raw PCM has no header, so format, rate and channel count must be stated, and ahead of
        // "-i" to apply to the input. They have to agree with what tonePcm() writes.
        const QStringList raw{QStringLiteral("-f"),  QStringLiteral("s16le"),
                              QStringLiteral("-ar"), QStringLiteral("48000"),
                              QStringLiteral("-ac"), QStringLiteral("1"),
                              QStringLiteral("-i"),  pcm};
        QVERIFY(
            runFfmpeg(raw + QStringList{QStringLiteral("-c:a"), QStringLiteral("libopus"), m_ogg}));
        QVERIFY(runFfmpeg(raw + QStringList{QStringLiteral("-c:a"), QStringLiteral("aac"),
                                            QStringLiteral("-f"), QStringLiteral("mp4"), m_mp4}));
    }

    // Lets go of the app while the backend still exists; the backend itself goes with the test
    // object.
    void cleanupTestCase() { m_app.reset(); }

    // Qt Test calls this before each test function and again before each data row. Replacing a
    // QTemporaryDir deletes the folder of the one before. The cache gets a subfolder that does not
    // exist yet, so it starts without entries.
    void init() {
        m_temp = std::make_unique<QTemporaryDir>();
        m_cacheRoot = std::make_unique<QTemporaryDir>();
        m_cache = std::make_unique<media::FileCache>(
            m_network, m_hosts.hosts, m_cacheRoot->filePath(QStringLiteral("files")));
    }

    // Runs the whole way with the real FFmpeg: the result's name, its codec and its length are
    // checked on the file that was produced.
    void localOggBecomesAacOfTheSameLength() {
        auto share = shareUtils(m_ffmpeg);
        const auto result = waitTask(share.getAudioFileForSharing(audioMessage("X", m_ogg)));
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().toString()));
        QCOMPARE(*result, m_temp->filePath(QStringLiteral("X_share_%1.m4a").arg(kNow)));
        QCOMPARE(ffprobe(*result, QStringLiteral("stream=codec_name")), QStringLiteral("aac"));
        // The lengths are compared with a tolerance because AAC is coded in frames of 1024
        // samples, about 21 ms at 48 kHz, so the converted file need not end exactly where the
        // source does.
        const double source = ffprobe(m_ogg, QStringLiteral("format=duration")).toDouble();
        const double shared = ffprobe(*result, QStringLiteral("format=duration")).toDouble();
        QVERIFY2(std::abs(shared - source) <= 0.1,
                 qPrintable(QStringLiteral("%1 against %2").arg(shared).arg(source)));
        // The listing must hold the result and nothing else, which also rules out a partial output
        // left beside it.
        QCOMPARE(filesIn(m_temp->path()), QStringList{QFileInfo(*result).fileName()});
    }

    // The recording itself may be the message's only copy: it is read, never moved or removed.
    void misnamedFileIsCopiedAndTheSourceStays_data() {
        QTest::addColumn<QString>("sourceName");
        QTest::addColumn<bool>("holdsOgg");
        // The files expected in the temporary folder, in the sorted order filesIn() gives. The
        // last one is the file that is shared.
        QTest::addColumn<QStringList>("tempFiles");
        // The Ogg bytes first get a copy ending in ".ogg", and that copy is then converted. Both
        // files stay in the temporary folder.
        QTest::newRow("ogg named mp3") << "rec.mp3" << true
                                       << QStringList{QStringLiteral("X_fixed_%1.ogg").arg(kNow),
                                                      QStringLiteral("X_share_%1.m4a").arg(kNow)};
        // The bytes are already MP4, so the renamed copy is itself the result: there is no
        // "X_share_" file because nothing is converted.
        QTest::newRow("mp4 named ogg: shared as it is")
            << "rec.ogg" << false << QStringList{QStringLiteral("X_fixed_%1.m4a").arg(kNow)};
    }

    void misnamedFileIsCopiedAndTheSourceStays() {
        QFETCH(QString, sourceName);
        QFETCH(bool, holdsOgg);
        QFETCH(QStringList, tempFiles);
        QTemporaryDir folder;
        const QString source = folder.filePath(sourceName);
        const QByteArray bytes = readFile(holdsOgg ? m_ogg : m_mp4);
        QVERIFY(writeFile(source, bytes));
        auto share = shareUtils(m_ffmpeg);
        const auto result = waitTask(share.getAudioFileForSharing(audioMessage("X", source)));
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().toString()));
        QCOMPARE(*result, m_temp->filePath(tempFiles.last()));
        QCOMPARE(filesIn(m_temp->path()), tempFiles);
        // The source's folder must still hold just the one file under its old, wrong name, and the
        // next check compares its bytes: the correction happens on the copy.
        QCOMPARE(filesIn(folder.path()), QStringList{sourceName});
        QVERIFY(readFile(source) == bytes);
        QCOMPARE(ffprobe(*result, QStringLiteral("stream=codec_name")), QStringLiteral("aac"));
    }

    // The extension is taken from the path segment after "o", which holds the object's name in
    // percent-encoded form. Where that yields none, ".m4a" is the answer.
    void linkExtensionComesFromTheObjectName_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("extension");
        // The encoded slashes keep the object's name in one segment, and the query after "?" does
        // not count towards the extension.
        QTest::newRow("storage link") << "http://h/v0/b/bkt/o/prod%2Fmeeting%2FM%2FX.ogg?alt=media"
                                      << ".ogg";
        // Decoded, the object is "a/b.c/X.mp3". The dot inside the folder name "b.c" must not be
        // mistaken for the start of the extension.
        QTest::newRow("object path kept whole") << "http://h/v0/b/bkt/o/a%2Fb.c%2FX.mp3"
                                                << ".mp3";
        // The path does end in ".ogg", but without an "o" segment the link is not read as a
        // storage link and the default applies.
        QTest::newRow("no o segment") << "http://h/files/X.ogg"
                                      << ".m4a";
        QTest::newRow("o is last") << "http://h/v0/b/bkt/o"
                                   << ".m4a";
        QTest::newRow("object without extension") << "http://h/v0/b/bkt/o/X"
                                                  << ".m4a";
        QTest::newRow("not a link") << "::::"
                                    << ".m4a";
    }

    void linkExtensionComesFromTheObjectName() {
        QFETCH(QString, url);
        QFETCH(QString, extension);
        QCOMPARE(AudioShareUtils::extractFileExtensionFromUrl(url), extension);
    }

    // One link is asked for twice, first with a working cache and then without one. The input
    // handed to the runner shows which file each way produced.
    void cacheFirstThenOwnDownload() {
        const QByteArray bytes = readFile(m_ogg);
        const QString url = store(QStringLiteral("X.ogg"), bytes, QStringLiteral("audio/ogg"));
        ScriptedRunner runner;

        // The cache's copy, named by the link's hash, is corrected into the temporary folder.
        auto share = shareUtils(runner);
        auto result = waitTask(share.getAudioFileForSharing(audioMessage("X", {}, url)));
        QVERIFY(result.ok());
        QVERIFY(m_cache->lookup(url).has_value());
        QCOMPARE(runner.calls.size(), 1);
        // The arguments begin with "-i", so index 1 is the input file.
        QCOMPARE(runner.calls[0][1],
                 QStringLiteral("file:") +
                     m_temp->filePath(QStringLiteral("X_fixed_%1.ogg").arg(kNow)));

        // Without a cache the own download keeps the object's extension.
        init();
        // Must follow init(), which would otherwise put a working cache back in place. The runner
        // is kept from the first half, hence calls.last() below.
        breakCache();
        auto direct = shareUtils(runner);
        result = waitTask(direct.getAudioFileForSharing(audioMessage("X", {}, url)));
        QVERIFY(result.ok());
        // The name has no "_fixed_" part: the object's extension already agrees with its bytes, so
        // the download goes to the runner without another copy.
        const QString downloaded = m_temp->filePath(QStringLiteral("X_%1.ogg").arg(kNow));
        QVERIFY(readFile(downloaded) == bytes);
        QCOMPARE(runner.calls.last()[1], QStringLiteral("file:") + downloaded);
    }

    void failuresTellWhatIsMissing_data() {
        QTest::addColumn<QString>("filePath");
        QTest::addColumn<QString>("downloadUrl");
        QTest::addColumn<QString>("text");
        QTest::newRow("storage path only") << ""
                                           << "gs://bucket/prod/meeting/M/X.ogg"
                                           << "No valid audio file source available";
        QTest::newRow("missing file, no link") << "/nonexistent/X.ogg"
                                               << ""
                                               << "No valid audio file source available";
        // "REFUSED" is a marker, not a link: the test body replaces it with a link of the running
        // backend whose token is wrong. The message is compared in full, including the prefix that
        // appears twice.
        QTest::newRow("refused link")
            << ""
            << "REFUSED"
            << "Failed to download audio: Failed to download audio: HTTP 404";
    }

    void failuresTellWhatIsMissing() {
        QFETCH(QString, filePath);
        QFETCH(QString, downloadUrl);
        QFETCH(QString, text);
        if (downloadUrl == QLatin1String("REFUSED")) {
            const QString url = store(QStringLiteral("R.ogg"), "OggS", QStringLiteral("audio/ogg"));
            // Keeps everything before "token=" and appends a wrong value, so
            // "...?alt=media&token=abc" would become "...?alt=media&token=no". The object exists;
            // it is the token that makes the backend answer 404.
            downloadUrl = url.section(QStringLiteral("token="), 0, 0) + QStringLiteral("token=no");
        }
        ScriptedRunner runner;
        auto share = shareUtils(runner);
        const auto result =
            waitTask(share.getAudioFileForSharing(audioMessage("X", filePath, downloadUrl)));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().message, text);
        // The failure has to come before any conversion, and nothing may remain in the temporary
        // folder.
        QVERIFY(runner.calls.isEmpty());
        QVERIFY(filesIn(m_temp->path()).isEmpty());
    }

    void withoutAacTheMp3EncoderRuns() {
        ScriptedRunner runner;
        // The first run fails with a log that names the encoder, which is what leads to a second
        // run; the second answer lets the MP3 encoder succeed.
        runner.answers = {{1, QStringLiteral("Unknown encoder 'aac'")}, {0, {}}};
        auto share = shareUtils(runner);
        const auto result = waitTask(share.getAudioFileForSharing(audioMessage("X", m_ogg)));
        QVERIFY(result.ok());
        const QString output = m_temp->filePath(QStringLiteral("X_share_%1.m4a").arg(kNow));
        QCOMPARE(*result, output);
        // The scripted runner creates just its last argument, the ".part" file. A file under the
        // final name therefore shows that the sharing code put it there after the successful run.
        QVERIFY(QFileInfo(output).isFile());
        const QString input = QStringLiteral("file:") + m_ogg;
        const QString partial = output + QStringLiteral(".part");
        QCOMPARE(runner.calls.size(), 2);
        QCOMPARE(runner.calls[0],
                 (QStringList{"-i", input, "-c:a", "aac", "-profile:a", "aac_low", "-b:a", "96k",
                              "-af", "aresample=async=1", "-movflags", "+faststart", "-f", "mp4",
                              "-y", partial}));
        // The fallback keeps the input, bit rate, container and partial file of the first run, but
        // drops the AAC profile and "+faststart". The shared file is still named ".m4a".
        QCOMPARE(runner.calls[1],
                 (QStringList{"-i", input, "-c:a", "libmp3lame", "-b:a", "96k", "-af",
                              "aresample=async=1", "-f", "mp4", "-y", partial}));
    }

    void failedConversionsGiveTheLog() {
        ScriptedRunner runner;
        // Both runs fail with different logs. The error must carry the second one, with its line
        // break intact, and not the log of the AAC attempt.
        runner.answers = {{1, QStringLiteral("Encoder not found")},
                          {1, QStringLiteral("line 1\nline 2")}};
        auto share = shareUtils(runner);
        const auto result = waitTask(share.getAudioFileForSharing(audioMessage("X", m_ogg)));
        QVERIFY(!result.ok());
        QCOMPARE(result.error().message,
                 QStringLiteral("Failed to convert OGG to M4A for sharing: FFmpeg conversion "
                                "failed: line 1\nline 2"));
        QVERIFY(filesIn(m_temp->path()).isEmpty());

        // A log that names no encoder gets no second run.
        runner.calls.clear();
        // Just one answer is listed. Should a second run start, the runner would fall back to its
        // default success, and both the result and the count of calls would show it.
        runner.answers = {{1, QStringLiteral("Invalid data found when processing input")}};
        QVERIFY(!waitTask(share.getAudioFileForSharing(audioMessage("X", m_ogg))).ok());
        QCOMPARE(runner.calls.size(), 1);
    }

    // Uses the real runner, since a scripted one would accept a path that had been split at a
    // space or had "$HOME" expanded. The awkward characters are in the folder's name as well as
    // the file's.
    void pathsWithQuotesSpacesAndDollarsWork() {
        QTemporaryDir folder;
        const QString dir = folder.filePath(QStringLiteral("a \"quoted\" $HOME dir"));
        QVERIFY(QDir().mkpath(dir));
        const QString source = dir + QStringLiteral("/rec $1 \"x\".ogg");
        QVERIFY(QFile::copy(m_ogg, source));
        auto share = shareUtils(m_ffmpeg);
        const auto result = waitTask(share.getAudioFileForSharing(audioMessage("X", source)));
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().toString()));
        QCOMPARE(ffprobe(*result, QStringLiteral("stream=codec_name")), QStringLiteral("aac"));
    }

    // The id becomes the start of a file name: "../x" would lead out of the temporary folder and
    // "a/b" into a subfolder. Each id is tried with a local file and with a link, as the two ways
    // report different errors.
    void idsThatNameOtherFilesWriteNothing_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("local");
        QTest::addColumn<QString>("text");
        QTest::newRow("climbs, local")
            << "../x" << true << "Failed to convert OGG to M4A for sharing: invalid message id";
        QTest::newRow("slash, local")
            << "a/b" << true << "Failed to convert OGG to M4A for sharing: invalid message id";
        QTest::newRow("climbs, download")
            << "../x" << false << "Failed to download audio: invalid message id";
        QTest::newRow("slash, download")
            << "a/b" << false << "Failed to download audio: invalid message id";
    }

    void idsThatNameOtherFilesWriteNothing() {
        QFETCH(QString, id);
        QFETCH(bool, local);
        QFETCH(QString, text);
        // Without a cache the link rows take the own download, which names its file after the id.
        // In the local rows the cache plays no part.
        breakCache();
        const QString url =
            local ? QString()
                  : store(QStringLiteral("Y.ogg"), readFile(m_ogg), QStringLiteral("audio/ogg"));
        ScriptedRunner runner;
        auto share = shareUtils(runner);
        const auto result = waitTask(
            share.getAudioFileForSharing(audioMessage(id, local ? m_ogg : QString(), url)));
        QVERIFY(!result.ok());
        // The start of the message is compared, so further text after it is accepted.
        QVERIFY2(result.error().message.startsWith(text), qPrintable(result.error().message));
        QVERIFY(runner.calls.isEmpty());
        // Folders are listed here too, unlike in filesIn(): an id such as "a/b" could leave a
        // folder "a" without any file in it.
        QVERIFY(QDir(m_temp->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }
};

// Runs without a display, on a QCoreApplication, whose event loop the network and the FFmpeg
// processes need.
QTEST_GUILESS_MAIN(AudioShareTest)
#include "test_audio_share.moc"
