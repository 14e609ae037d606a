// The audio folder, id checks, segment merge and PCM-to-Ogg conversion (with real FFmpeg and with
// a scripted runner).
#include "media_test_support.h"
#include "support/real_work.h"

#include "cloud/doc_path.h"
#include "core/logger.h"
#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"
#include "db/schema/schema.h"
#include "db/write_queue.h"
#include "media/audio_paths.h"
#include "media/meeting_utils.h"
#include "media/pcm_merge.h"
#include "support/wait_for.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;
using media::MeetingUtils;

namespace {

// Gives an empty string for a success, so error() is read only from a failed result. A test that
// expects a code and gets a success then fails as a plain string mismatch.
template <typename T> QString errorCode(const core::Result<T>& result) {
    return result.ok() ? QString() : core::errcToString(result.error().code);
}

// The duration FFmpeg's prober reads from a file, in seconds; none when it cannot.
std::optional<double> probedDuration(const QString& path) {
    QProcess probe;
    // The name without a folder is looked up on the PATH. The two writer options strip the section
    // lines and the key, so standard output holds the bare number alone.
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=duration"), QStringLiteral("-of"),
                 QStringLiteral("default=noprint_wrappers=1:nokey=1"), path});
    // waitForFinished() is also false when the program could not start, so a machine without
    // ffprobe gives none after no long wait. The exit code means something only once the process
    // has finished, hence the order of the two checks.
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return std::nullopt;
    bool ok = false;
    // The output ends in a line break, which is trimmed before parsing. Text that is no number,
    // such as "N/A" for an unknown duration, leaves ok false and gives none.
    const double seconds = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? std::optional<double>(seconds) : std::nullopt;
}

} // namespace

// Tests the media helpers against real files in a temporary documents folder that each test gets
// anew. Conversions run the real FFmpeg unless a test calls useScriptedRunner(), which puts in a
// runner that plays back prepared answers and records the arguments and time limits it was given.
// Coroutine results are awaited through waitTask(), so each test reads as straight-line code. The
// database services are the one part that lives across tests; the test that opens a database
// closes it again.
class MediaFilesTest : public QObject {
    Q_OBJECT

private:
    // The database part of the composition root, behind m_dbServices.realm and
    // m_dbServices.realmUtils.
    db::DbServices m_dbServices;
    // Its folder is deleted from disk when this is destroyed, so it has to outlive m_utils, which
    // works inside it.
    std::unique_ptr<QTemporaryDir> m_docs;
    // Built anew for each test, so a bitrate, time limit or runner set by one test does not reach
    // the next.
    std::unique_ptr<MeetingUtils> m_utils;
    // Shared with m_utils, so a test can change the answers and read the recorded calls between
    // conversions. Null until useScriptedRunner() is called.
    std::shared_ptr<ScriptedRunner> m_runner;

    // Asks the program's own function, so the tests do not repeat the name of the audio folder.
    QString audioRoot() const { return media::AudioPaths::audioRoot(m_docs->path()); }

    // A meeting folder with the files given (name to content).
    QString meetingDir(const QString& meetingId, const QMap<QString, QByteArray>& files = {}) {
        // getAudioDir() also creates the folder, which is why the files can be written right
        // after. The result is not checked, so the meeting id must be a valid one.
        const QString dir = m_utils->getAudioDir(meetingId).value();
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            writeFile(dir + QLatin1Char('/') + it.key(), it.value());
        return dir;
    }

    // The merged file; none when the merge failed, which it says with its own code.
    std::optional<QString> merged(const QString& output, const QStringList& segments) {
        const core::Result<QString> result = waitTask(m_utils->mergePcmSegments(output, segments));
        if (result)
            return result.value();
        // Any other code comes back as text instead of none. A test that expects std::nullopt then
        // fails and shows the unexpected error, rather than passing for the wrong reason.
        if (result.error().code != core::errc::kSegmentMergeFailed)
            return QStringLiteral("unexpected code: ") + result.error().toString();
        return std::nullopt;
    }

    // Has to be called before the conversion it is meant to catch; until then m_utils keeps its
    // own runner.
    void useScriptedRunner() {
        m_runner = std::make_shared<ScriptedRunner>();
        m_utils->setFFmpegRunner(m_runner);
    }

private slots:
    // Qt Test calls this before each test function and again before each data row, so rows do not
    // see one another's files.
    void init() {
        m_docs = std::make_unique<QTemporaryDir>();
        m_utils = std::make_unique<MeetingUtils>(&m_dbServices.realmUtils);
        m_utils->setDocumentsDir(m_docs->path());
        // Drops the runner of the test before, with its recorded calls and any onRun callback that
        // refers to that test's local variables.
        m_runner.reset();
    }

    // Runs after each test or row, also when a check failed and the test returned early. The
    // helper goes first because the second reset deletes the folder it works in.
    void cleanup() {
        m_utils.reset();
        m_docs.reset();
    }

    void audioFolderAndStorageFolder() {
        const auto dir = m_utils->getAudioDir(QStringLiteral("M-1_b"));
        QVERIFY(dir.ok());
        QCOMPARE(*dir, audioRoot() + QStringLiteral("/M-1_b"));
        QVERIFY(QFileInfo(*dir).isDir());
        // Asking again for a folder that already exists is no error and gives the same path.
        QCOMPARE(m_utils->getAudioDir(QStringLiteral("M-1_b")).value(), *dir);
        QCOMPARE(MeetingUtils::getMeetingStorageRefPath(QStringLiteral("M")).value(),
                 QStringLiteral("prod/meeting/M"));
        QCOMPARE(m_utils->opusBitrateKbps, 128);
    }

    void idsThatCouldLeaveTheirFolderAreRefused_data() {
        QTest::addColumn<QString>("id");
        QTest::newRow("parent") << QStringLiteral("../x");
        QTest::newRow("dots only") << QStringLiteral("..");
        QTest::newRow("quote") << QStringLiteral("a\"b");
        QTest::newRow("blank") << QStringLiteral("a b");
        QTest::newRow("slash") << QStringLiteral("a/b");
        QTest::newRow("backslash") << QStringLiteral("a\\b");
        QTest::newRow("empty") << QString();
        // FFmpeg takes "concat:" at the start of an input name as a protocol and not as part of a
        // file name.
        QTest::newRow("colon") << QStringLiteral("concat:a");
        QTest::newRow("non-ascii") << QStringLiteral("r\u00e9union");
        // The letters are harmless in themselves, so only the length can be the reason for the
        // refusal.
        QTest::newRow("too long") << QString(129, QLatin1Char('a'));
    }

    // Sends one bad id through each way in: the folder, the storage path, the conversion, and the
    // upload as meeting id and as the last argument. All of them must answer with the same code.
    void idsThatCouldLeaveTheirFolderAreRefused() {
        QFETCH(QString, id);
        useScriptedRunner();
        QCOMPARE(errorCode(m_utils->getAudioDir(id)),
                 core::errcToString(cloud::errc::kInvalidArgument));
        QCOMPARE(errorCode(MeetingUtils::getMeetingStorageRefPath(id)),
                 core::errcToString(cloud::errc::kInvalidArgument));
        // A PCM file the conversion would find if it took the id as it stands.
        const QString dir = meetingDir(QStringLiteral("M"));
        const QString base = dir + QLatin1Char('/') + id;
        writeFile(base + QStringLiteral(".pcm"), tonePcm(0.1));
        // A PCM file that is missing gives kNotFound, as missingPcmFailsBeforeAnyProcess shows.
        // kInvalidArgument here therefore means that the name itself was refused.
        const auto converted = waitTask(m_utils->compressPcmToOgg(base));
        QCOMPARE(errorCode(converted), core::errcToString(cloud::errc::kInvalidArgument));
        // The refusal must come before a process is started, not from FFmpeg failing on the name.
        QVERIFY(m_runner->calls.isEmpty());

        // A real file, so that nothing but the id can be wrong in the two uploads below.
        const QString file = dir + QStringLiteral("/X.ogg");
        writeFile(file, "ogg");
        QCOMPARE(
            errorCode(waitTask(m_utils->uploadAudioFileToStorage(file, id, QStringLiteral("X")))),
            core::errcToString(cloud::errc::kInvalidArgument));
        QCOMPARE(
            errorCode(waitTask(m_utils->uploadAudioFileToStorage(file, QStringLiteral("M"), id))),
            core::errcToString(cloud::errc::kInvalidArgument));
        // No folder was made beside the one meeting folder of this test.
        QCOMPARE(QDir(audioRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("M")});
    }

    // Each value is appended to the audio folder's path. The accepted form is a file name directly
    // inside a meeting folder, such as "/M/X"; these rows are one level too high, one too deep, or
    // outside.
    void conversionStaysInTheAudioFolder_data() {
        QTest::addColumn<QString>("relative");
        QTest::newRow("beside the audio folder") << QStringLiteral("/../X");
        // Resolves to a file next to the audio folder. The following row reaches the same place by
        // way of M, so a check that only looks at how the path begins would let it pass.
        QTest::newRow("out through a meeting folder") << QStringLiteral("/M/../../X");
        QTest::newRow("the audio folder itself") << QString();
        // The PCM file of this base is "M.pcm" in the audio folder itself, beside the meeting
        // folder and not in it.
        QTest::newRow("a meeting folder") << QStringLiteral("/M");
        QTest::newRow("deeper than a meeting folder") << QStringLiteral("/M/sub/X");
    }

    void conversionStaysInTheAudioFolder() {
        QFETCH(QString, relative);
        useScriptedRunner();
        meetingDir(QStringLiteral("M"));
        const QString base = audioRoot() + relative;
        // The path is cleaned only for writing the file. The conversion gets the base with its
        // ".." parts still in it and has to resolve them itself.
        writeFile(QDir::cleanPath(base) + QStringLiteral(".pcm"), tonePcm(0.1));
        QCOMPARE(errorCode(waitTask(m_utils->compressPcmToOgg(base))),
                 core::errcToString(cloud::errc::kInvalidArgument));
        // A relative path is refused even though it has the right shape. No such PCM file was
        // written, so the code also shows that the path is checked before the file is looked for.
        QCOMPARE(errorCode(waitTask(m_utils->compressPcmToOgg(QStringLiteral("M/X")))),
                 core::errcToString(cloud::errc::kInvalidArgument));
        QVERIFY(m_runner->calls.isEmpty());
    }

    // The contents tell the segments apart in the joined bytes. In number order 1, 2, 10 they give
    // "1111" + "22" + "101010"; sorted as text, segment 10 would come before 2 and give
    // "111110101022".
    void mergeJoinsSegmentsInNumberOrder() {
        const QString dir =
            meetingDir(QStringLiteral("M"),
                       {{"X_seg2.pcm", "22"}, {"X_seg10.pcm", "101010"}, {"X_seg1.pcm", "1111"}});
        const QStringList segments = {dir + "/X_seg2.pcm", dir + "/X_seg10.pcm",
                                      dir + "/X_seg1.pcm"};
        // Made before the merge, so that the lines logged during it are caught.
        core::LogCapture log;
        const QString output = dir + QStringLiteral("/X.pcm");
        QCOMPARE(merged(output, segments), std::optional(output));
        QCOMPARE(readFile(output), QByteArray("111122101010"));
        QVERIFY(log.contains(QStringLiteral("[PCM MERGE] Sorted 3 segments by index")));
        // 4 + 2 + 6 bytes. The order of the parts does not change this sum, so the content is
        // compared separately above.
        QVERIFY(log.contains(QStringLiteral("[PCM MERGE] Verification passed: 12 bytes")));
        // The segments stay; deleting them is the caller's next step.
        for (const QString& segment : segments)
            QVERIFY(QFileInfo::exists(segment));
    }

    void mergeSkipsAMissingSegment() {
        const QString dir =
            meetingDir(QStringLiteral("M"), {{"X_seg0.pcm", "0000"}, {"X_seg2.pcm", "2222"}});
        core::LogCapture log;
        const QString output = dir + QStringLiteral("/X.pcm");
        // Longer than the new merge of 8 bytes: if the output were not emptied first, the old tail
        // would remain behind the new data.
        writeFile(output, "an older, longer merge that must not survive");
        // The gap in the middle is logged and skipped, and the merge still counts as a success
        // with the 4 + 4 bytes it found.
        QCOMPARE(merged(output, {dir + "/X_seg0.pcm", dir + "/X_seg1.pcm", dir + "/X_seg2.pcm"}),
                 std::optional(output));
        QCOMPARE(readFile(output), QByteArray("00002222"));
        QVERIFY(log.contains(QStringLiteral("[PCM MERGE] Segment not found, skipping: ") + dir +
                             QStringLiteral("/X_seg1.pcm")));
        QVERIFY(log.contains(QStringLiteral("[PCM MERGE] Merged 2 segments, total 8 bytes")));
        QVERIFY(log.contains(QStringLiteral("[PCM MERGE] Verification passed: 8 bytes")));
    }

    void mergeOfOneOrNoSegment() {
        const QString dir = meetingDir(QStringLiteral("M"), {{"X_seg0.pcm", "only"}});
        const QString output = dir + QStringLiteral("/X.pcm");
        // Longer than the single segment's 4 bytes, so this case too must replace the old file and
        // not write over its beginning.
        writeFile(output, "longer leftover");
        QCOMPARE(merged(output, {dir + "/X_seg0.pcm"}), std::optional(output));
        QCOMPARE(readFile(output), QByteArray("only"));

        const QString untouched = dir + QStringLiteral("/Y.pcm");
        // An empty list and a list whose only file is missing both fail with the merge code, and
        // neither may leave an empty output behind.
        QCOMPARE(merged(untouched, {}), std::nullopt);
        QCOMPARE(merged(untouched, {dir + "/Y_seg0.pcm"}), std::nullopt);
        QVERIFY(!QFileInfo::exists(untouched));
        // An output that is one of its own inputs would be emptied before it is read.
        QCOMPARE(merged(dir + "/X_seg0.pcm", {dir + "/X_seg0.pcm", dir + "/X_seg1.pcm"}),
                 std::nullopt);
        // The refused merge must not have touched the segment, which may be the only copy of the
        // recording.
        QCOMPARE(readFile(dir + "/X_seg0.pcm"), QByteArray("only"));
    }

    void segmentOrder_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("sorted");
        QTest::newRow("numbers, not text")
            << QStringList{"a/X_seg10.pcm", "a/X_seg9.pcm", "a/X_seg0.pcm"}
            << QStringList{"a/X_seg0.pcm", "a/X_seg9.pcm", "a/X_seg10.pcm"};
        // "X_seg1_temp.pcm" does not count as numbered, because its number is not directly
        // followed by the extension. It keeps its place behind "odd.pcm", as both were given.
        QTest::newRow("unnumbered last, in their order")
            << QStringList{"a/odd.pcm", "a/X_seg3.pcm", "a/X_seg1_temp.pcm", "a/X_seg1.pcm"}
            << QStringList{"a/X_seg1.pcm", "a/X_seg3.pcm", "a/odd.pcm", "a/X_seg1_temp.pcm"};
        // Twenty nines do not fit in 64 bits. Such a name must go last, and not first through a
        // number that wrapped or was read as 0.
        QTest::newRow("too large a number")
            << QStringList{"a/X_seg99999999999999999999.pcm", "a/X_seg2.pcm"}
            << QStringList{"a/X_seg2.pcm", "a/X_seg99999999999999999999.pcm"};
    }

    void segmentOrder() {
        QFETCH(QStringList, paths);
        QFETCH(QStringList, sorted);
        // Works on the path strings alone; none of these files exist.
        QCOMPARE(media::PcmMerge::sortedBySegment(paths), sorted);
    }

    void deletingSegments() {
        const QString dir =
            meetingDir(QStringLiteral("M"), {{"X_seg0.pcm", "0"}, {"X_seg1.pcm", "1"}});
        core::LogCapture log;
        // The result counts files really removed. The missing one in the middle adds nothing and
        // does not keep the third from being deleted: three paths, 2 deleted.
        QCOMPARE(waitTask(m_utils->deletePcmSegments(
                     {dir + "/X_seg0.pcm", dir + "/gone_seg5.pcm", dir + "/X_seg1.pcm"})),
                 2);
        QVERIFY(!QFileInfo::exists(dir + "/X_seg0.pcm"));
        QVERIFY(!QFileInfo::exists(dir + "/X_seg1.pcm"));
        QVERIFY(log.contains(QStringLiteral("[PCM MERGE] Deleted 2 segment files")));
    }

    void deletingTheMergedPcmOfAMessage() {
        QTemporaryDir dbDir;
        // The services outlive a single test, so a queue that is already there is kept.
        if (!m_dbServices.queue)
            m_dbServices.queue = std::make_unique<db::WriteQueue>();
        auto opened = db::Database::open(dbDir.filePath(QStringLiteral("t.db")),
                                         QByteArray(32, '\x07'), db::mavuntSchema());
        QVERIFY(opened.ok());
        m_dbServices.realm = std::move(opened.value());

        const QString dir = meetingDir(QStringLiteral("M"), {{"X.pcm", "pcm"}});
        auto row = [](const QString& id, const QString& pcmPath) {
            db::RMeetingMessage message(id, core::Instant::fromMicros(1, true));
            message.meetingId = QStringLiteral("M");
            message.pcmPath = pcmPath;
            return message;
        };
        // Three rows for three cases: X has a path and a file, E has no path, and G has a path
        // whose file does not exist.
        const core::Status stored = waitTask(m_dbServices.realmUtils.write([&](db::WriteTxn& txn) {
            txn.addOrUpdate(row(QStringLiteral("X"), dir + QStringLiteral("/X.pcm")));
            txn.addOrUpdate(row(QStringLiteral("E"), QString()));
            txn.addOrUpdate(row(QStringLiteral("G"), dir + QStringLiteral("/G.pcm")));
        }));
        QVERIFY(stored.ok());

        // An id on the heap, as the program's ids are: the caller's copy must outlive the call
        // intact (a literal's static text would hide a lost reference).
        const QString heapId = QString::fromLatin1("X");
        QVERIFY(waitTask(m_utils->deletePcmFile(heapId)).ok());
        QVERIFY(!QFileInfo::exists(dir + QStringLiteral("/X.pcm")));
        // After the file is gone the row must not point to it any more, so its path is emptied.
        QCOMPARE(m_dbServices.realm->find<db::RMeetingMessage>(heapId)->pcmPath, QString());
        QCOMPARE(heapId, QStringLiteral("X"));
        // An id without a row is no error, since there is nothing to delete. A row that exists but
        // has an empty path is one, as the next check shows.
        QVERIFY(waitTask(m_utils->deletePcmFile(QStringLiteral("no-row"))).ok());
        QCOMPARE(waitTask(m_utils->deletePcmFile(QStringLiteral("E"))).error().code,
                 core::errc::kNotFound);
        // A file already gone counts as deleted; the row keeps its path.
        QVERIFY(waitTask(m_utils->deletePcmFile(QStringLiteral("G"))).ok());
        QCOMPARE(m_dbServices.realm->find<db::RMeetingMessage>(QStringLiteral("G"))->pcmPath,
                 dir + QStringLiteral("/G.pcm"));
        // Closes the database while its folder still exists, since dbDir is deleted on return, and
        // leaves no open database to the tests that follow.
        m_dbServices.realm.reset();
    }

    // Uses the real runner, so ffmpeg and ffprobe must be installed where this test runs.
    void realFFmpegMakesOggOpusOfTheRecordedLength() {
        const double seconds = 3.0;
        const QString dir = meetingDir(QStringLiteral("M"), {{"X.pcm", tonePcm(seconds)}});
        const QString base = dir + QStringLiteral("/X");
        const auto session = waitTask(m_utils->compressPcmToOgg(base));
        QVERIFY2(session.ok(), qPrintable(errorCode(session)));
        // ok() only says that a conversion was run; whether FFmpeg itself succeeded is in
        // isSuccess(). The end of the log is shown because FFmpeg writes its final error there.
        QVERIFY2(session->isSuccess(), qPrintable(session->log.right(2000)));
        QVERIFY(session->sessionId > 0);
        // The Vorbis fallback also makes an Ogg file, so the "OggS" signature below could not tell
        // the two apart. The argument after "-c:a" does.
        QCOMPARE(session->arguments.at(session->arguments.indexOf("-c:a") + 1),
                 QStringLiteral("libopus"));
        QCOMPARE(readFile(base + QStringLiteral(".ogg")).left(4), QByteArray("OggS"));
        QVERIFY(!QFileInfo::exists(base + QStringLiteral(".ogg.part")));
        const auto duration = probedDuration(base + QStringLiteral(".ogg"));
        QVERIFY(duration);
        // Raw PCM has no header, so the length depends on the format named in the arguments: 3.0 s
        // at 48000 Hz read as 44100 Hz would last about 3.27 s and fail here.
        QVERIFY2(std::abs(*duration - seconds) <= 0.1, qPrintable(QString::number(*duration)));

        // The compatible file is the same conversion.
        const auto again = waitTask(m_utils->compressPcmToCompatibleFile(base));
        QVERIFY(again.ok() && again->isSuccess());
        QCOMPARE(readFile(base + QStringLiteral(".ogg")).left(4), QByteArray("OggS"));
    }

    // The rows pin down when a second run is made: the first ended with a code other than 0 and
    // its log contains "opus" or "Encoder", in exactly that case.
    void encoderFailureFallsBackToVorbis_data() {
        QTest::addColumn<std::optional<int>>("returnCode");
        QTest::addColumn<QString>("log");
        QTest::addColumn<bool>("fallback");
        // Matches through "opus" inside "libopus"; "encoder" in small letters would not be enough.
        QTest::newRow("opus named")
            << std::optional<int>(1) << QStringLiteral("Unknown encoder 'libopus'") << true;
        QTest::newRow("Encoder named")
            << std::optional<int>(234)
            << QStringLiteral("Error initializing output stream: Encoder failed") << true;
        QTest::newRow("other failure")
            << std::optional<int>(1) << QStringLiteral("No space left on device") << false;
        QTest::newRow("case as written")
            << std::optional<int>(1) << QStringLiteral("OPUS ENCODER") << false;
        // The log has both words, but a return code of 0 rules the fallback out. A missing code in
        // the next row does the same.
        QTest::newRow("success") << std::optional<int>(0) << QStringLiteral("opus Encoder")
                                 << false;
        QTest::newRow("no return code") << std::optional<int>() << QStringLiteral("opus") << false;
    }

    void encoderFailureFallsBackToVorbis() {
        QFETCH(std::optional<int>, returnCode);
        QFETCH(QString, log);
        QFETCH(bool, fallback);
        useScriptedRunner();
        // Answers are used in order, so the second one is reached only if the fallback runs.
        m_runner->answers = {{returnCode, log}, {0, QStringLiteral("vorbis done")}};
        const QString dir = meetingDir(QStringLiteral("M"), {{"X.pcm", tonePcm(0.1)}});
        const QString base = dir + QStringLiteral("/X");
        const auto session = waitTask(m_utils->compressPcmToOgg(base));
        // Holds for the failing rows as well: a run that FFmpeg ended with an error is still
        // returned as a session, not as an error result.
        QVERIFY(session.ok());
        const QString input = base + QStringLiteral(".pcm");
        const QString partial = base + QStringLiteral(".ogg.part");
        QCOMPARE(m_runner->calls.size(), fallback ? 2 : 1);
        QCOMPARE(m_runner->calls.first(), MeetingUtils::opusArguments(input, partial, 128));
        if (fallback) {
            // The fallback leaves out the noise filter afftdn, sets a quality in place of a
            // bitrate, and writes to the same partial file as the first run.
            QCOMPARE(m_runner->calls.last(),
                     QStringList({"-f", "s16le", "-ar", "48000", "-ac", "1", "-i", input, "-af",
                                  "highpass=f=80, lowpass=f=15000", "-c:a", "libvorbis", "-q:a",
                                  "8", "-f", "ogg", "-y", partial}));
            QCOMPARE(session->log, QStringLiteral("vorbis done"));
        } else {
            // Without a fallback the caller gets the first session as it was, including one that
            // has no return code.
            QCOMPARE(session->returnCode, returnCode);
        }
    }

    // Each conversion may run 30 s plus the length of its audio; one killed on that limit is a
    // deadline error that leaves no output and no fallback run.
    void aConversionPastItsTimeLimitFails() {
        useScriptedRunner();
        // The log holds the words that otherwise lead to the fallback, so this also shows that a
        // timed-out run is not tried again with Vorbis.
        m_runner->answers = {{std::nullopt, QStringLiteral("opus Encoder"), true}};
        // The output is the last argument. Half a file is written there so that the clean-up has
        // something to remove.
        m_runner->onRun = [](const QStringList& arguments) {
            writeFile(arguments.last(), "OggS half");
        };
        const QString dir = meetingDir(QStringLiteral("M"), {{"X.pcm", tonePcm(10.0)}});
        const QString base = dir + QStringLiteral("/X");
        core::LogCapture log;
        const auto session = waitTask(m_utils->compressPcmToOgg(base));
        QCOMPARE(errorCode(session), core::errcToString(cloud::errc::kDeadlineExceeded));
        QVERIFY2(session.error().message.contains(
                     QStringLiteral("ran past its time limit of 40.0 s for 10.0 s of audio")),
                 qPrintable(session.error().message));
        QVERIFY(log.contains(QStringLiteral("[FFmpeg] The conversion of ") + base +
                             QStringLiteral(".pcm was stopped")));
        // 30 s plus 10 s of audio gives 40 s. The list has a single entry, so there was no second
        // run.
        QCOMPARE(m_runner->limits, QList<std::chrono::milliseconds>{std::chrono::seconds(40)});
        QVERIFY(!QFileInfo::exists(base + QStringLiteral(".ogg")));
        QVERIFY(!QFileInfo::exists(base + QStringLiteral(".ogg.part")));

        // The limit is the owner's to set.
        m_utils->setFFmpegTimeLimit({std::chrono::seconds(5), 0.5});
        m_runner->answers = {{0, {}}};
        QVERIFY(waitTask(m_utils->compressPcmToOgg(base))->isSuccess());
        QCOMPARE(m_runner->limits.last(), std::chrono::milliseconds(10000));
    }

    void opusArgumentsAreTheRecordedFormat() {
        m_utils->opusBitrateKbps = 96;
        useScriptedRunner();
        const QString dir = meetingDir(QStringLiteral("M"), {{"X.pcm", tonePcm(0.1)}});
        (void)waitTask(m_utils->compressPcmToOgg(dir + QStringLiteral("/X")));
        QCOMPARE(m_runner->calls.size(), 1);
        // The order matters to FFmpeg: what stands before "-i" describes the headerless input,
        // what follows it the output. "-f ogg" is needed because a name ending in ".part" does not
        // tell the format, and "-y" lets a leftover partial file be overwritten.
        QCOMPARE(m_runner->calls.first(),
                 QStringList({"-f",
                              "s16le",
                              "-ar",
                              "48000",
                              "-ac",
                              "1",
                              "-i",
                              dir + "/X.pcm",
                              "-af",
                              "afftdn=nf=-20:nr=0.01, highpass=f=80, lowpass=f=15000",
                              "-c:a",
                              "libopus",
                              "-ar",
                              "48000",
                              "-b:a",
                              "96k",
                              "-vbr",
                              "on",
                              "-compression_level",
                              "10",
                              "-application",
                              "audio",
                              "-f",
                              "ogg",
                              "-y",
                              dir + "/X.ogg.part"}));
    }

    void oggAppearsOnlyWhenComplete() {
        useScriptedRunner();
        const QString dir =
            meetingDir(QStringLiteral("M"), {{"X.pcm", tonePcm(0.1)}, {"X.ogg", "previous"}});
        const QString base = dir + QStringLiteral("/X");
        QByteArray seenWhileRunning;
        // Looks at the finished name from inside the run, the only moment when a half-written
        // result could be seen there.
        m_runner->onRun = [&](const QStringList& arguments) {
            writeFile(arguments.last(), "OggS half");
            seenWhileRunning = readFile(base + QStringLiteral(".ogg"));
        };
        m_runner->answers = {{0, {}}};
        QVERIFY(waitTask(m_utils->compressPcmToOgg(base))->isSuccess());
        QCOMPARE(seenWhileRunning, QByteArray("previous"));
        // Only after the run has succeeded does the partial file take the final name and replace
        // the earlier one.
        QCOMPARE(readFile(base + QStringLiteral(".ogg")), QByteArray("OggS half"));

        // A failed run leaves neither its partial file nor a new ".ogg".
        QFile::remove(base + QStringLiteral(".ogg"));
        // onRun is still set, so this failing run writes a partial file too, and the checks below
        // test that it is removed.
        m_runner->answers = {{1, QStringLiteral("Invalid data found when processing input")}};
        QVERIFY(!waitTask(m_utils->compressPcmToOgg(base))->isSuccess());
        QVERIFY(!QFileInfo::exists(base + QStringLiteral(".ogg")));
        QVERIFY(!QFileInfo::exists(base + QStringLiteral(".ogg.part")));
    }

    void missingPcmFailsBeforeAnyProcess() {
        useScriptedRunner();
        // The folder exists but is empty, so the missing file is the only thing wrong.
        const QString dir = meetingDir(QStringLiteral("M"));
        core::LogCapture log;
        const auto session = waitTask(m_utils->compressPcmToOgg(dir + QStringLiteral("/X")));
        QCOMPARE(errorCode(session), core::errcToString(cloud::errc::kNotFound));
        // The message handed to the caller has no path in it; the full path goes to the log.
        QCOMPARE(session.error().message, QStringLiteral("PCM file not found"));
        QVERIFY(log.contains(QStringLiteral("PCM file not found: ") + dir + "/X.pcm"));
        QVERIFY(m_runner->calls.isEmpty());
    }

    void runnerStopsFFmpegWhenItGoes() {
        auto runner = std::make_unique<media::ProcessFFmpegRunner>();
        // Silence paced at its real rate: a minute unless stopped.
        const QStringList pacedMinute = {
            "-nostdin", "-re", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono",
            "-t",       "60",  "-f", "null",  "-"};
        // The run begins with this call, before anything awaits the task. Five minutes is far more
        // than the test lasts, so the limit cannot be what ends it.
        auto running = runner->execute(pacedMinute, std::chrono::minutes(5));
        QTRY_COMPARE_WITH_TIMEOUT(runner->runningCount(), 1, kRealWorkWaitMs);
        // Gives FFmpeg a moment to get into its work, so that a running process is stopped and not
        // one just starting.
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        // The runner is destroyed while its task is still pending. The task must nevertheless
        // finish and deliver a session, which is awaited next.
        runner.reset();
        const media::FFmpegSession session = waitTask(std::move(running));
        // Left running, it would take its minute.
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!session.returnCode);
        QVERIFY(session.log.contains(QStringLiteral("owner went away")));

        // A program that cannot start gives a session without a return code.
        media::ProcessFFmpegRunner missing(QStringLiteral("/nonexistent/ffmpeg"));
        const auto failed = waitTask(missing.execute({"-version"}, std::chrono::seconds(30)));
        QVERIFY(!failed.returnCode);
        QVERIFY(failed.log.contains(QStringLiteral("cannot start")));

        // A run past its time limit is killed, says so, and is no success.
        media::ProcessFFmpegRunner limited;
        core::LogCapture log;
        // 300 ms against a minute of paced input, so the limit is certain to come first.
        const auto stopped = waitTask(limited.execute(pacedMinute, std::chrono::milliseconds(300)));
        // A run stopped by its owner or never started has no return code either, so this flag is
        // what marks a time limit.
        QVERIFY(stopped.timedOut);
        QVERIFY(!stopped.returnCode);
        QVERIFY(!stopped.isSuccess());
        QVERIFY(stopped.log.contains(QStringLiteral("ran past its time limit of 0.3 s")));
        QVERIFY(log.contains(QStringLiteral("ran past its time limit of 0.3 s; killing it")));
        // The killed run must be taken off the count, or the runner would seem busy for good.
        QCOMPARE(limited.runningCount(), 0);
    }
};

// Gives the tests an application object with an event loop, which the processes and awaited tasks
// need, but without a display.
QTEST_GUILESS_MAIN(MediaFilesTest)
#include "test_media_files.moc"
