// The repair of a recording against the local backend: the size check that re-uploads a larger
// local file through the message layer's road, the conversion with FFmpeg's exact arguments and
// its acceptance rules, and the repaired upload beside the original with its metadata.
#include "audio_player_support.h"

#include "support/real_work.h"

#include <QRandomGenerator>

#include <QSignalSpy>
#include <cstring>
#include <new>

using namespace mavunt;
using namespace mavunt::testing;
using state::AudioRepair;

namespace {

// The row key and the stem of the names the tests build from it: msg1.ogg for the recording,
// msg1_recovered.m4a for a repaired copy, msg1_seg000.pcm for a segment.
const QString kId = QStringLiteral("msg1");
// Typed qint64 so that a product such as 10 * kMB fits a qint64 test column as it stands; QTest
// wants the exact column type.
constexpr qint64 kMB = 1024 * 1024;

// Noise that starts like an Ogg file but holds no playable audio, enough for tests that go by
// size. The seed is fixed, so a size divisible by four gives the same bytes on each run, and two
// seeds keep the local and the server copy apart. fillRange counts 32-bit words, hence the
// division by four.
QByteArray oggLike(qint64 bytes, quint32 seed) {
    QByteArray out(bytes, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(out.data()), bytes / 4);
    out.replace(0, 4, "OggS");
    return out;
}

} // namespace

// The tests share one backend, started once, and one message id, so init prepares the fixture and
// resets the player parts before each test. A test then sets up files, a row and stored objects,
// runs one repair task through waitTask, and reads the outcome from the request journal, the
// object's metadata and the row.
class AudioRepairTest : public QObject {
    Q_OBJECT

private:
    // Declared before m_parts, which is built on a reference to it: members are constructed in
    // this order and destroyed in reverse.
    SyncFixture m_fx;
    AudioPlayerParts m_parts{m_fx};
    // Handed to m_parts.reset by the tests that need a real conversion. The others leave the
    // scripted runner in place, which records its arguments and returns preset exit codes.
    media::ProcessFFmpegRunner m_ffmpeg;

    QString folderFile(const QString& name) const { return m_fx.audioPath(name); }

    // A sent recording: its file on disk and its object in the meeting's folder.
    models::JMeetingMessage
    sentRecording(const QByteArray& local, const QByteArray& server, bool withDownloadUrl = true,
                  qint64 seconds = 0, const std::function<void(db::RMeetingMessage&)>& more = {}) {
        // The local and the server bytes are given separately, so a test can make the two copies
        // differ in size while one row describes both.
        const QString name = kId + QStringLiteral(".ogg");
        const QString url = m_parts.store(name, server, QStringLiteral("audio/ogg"));
        writeFile(folderFile(name), local);
        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            row.state = QStringLiteral("sent");
            row.filePath = folderFile(name);
            row.storagePath = m_parts.gsUri(name);
            // The object exists on the server either way; without the link the row looks like a
            // recording whose upload has not finished.
            row.downloadUrl = withDownloadUrl ? url : QString();
            row.durationSeconds = seconds;
            if (more)
                more(row);
        });
        (void)m_fx.control().clearJournal();
        // The journal was emptied just above, so later call counts start after this set-up. The
        // message is read back from the stored row and so includes what the more callback changed.
        return m_fx.value(kId);
    }

    // Turns a word from a data table into the answer of a fake player: "error" fails to load,
    // "none" loads without a length, "zero" loads with length 0, and anything else is read as
    // milliseconds, so "40000" is 40 s.
    static FakePlayback::Answer scriptedProbe(const QString& kind) {
        if (kind == QLatin1String("error"))
            return FakePlayback::refuse(QStringLiteral("Cannot decode"));
        // A successful load with an empty length, which is a different case from the refusal
        // above.
        if (kind == QLatin1String("none"))
            return std::optional<qint64>();
        if (kind == QLatin1String("zero"))
            return std::optional<qint64>(0);
        return std::optional<qint64>(kind.toLongLong());
    }

    // Replaces the factory for the players that measure a converted file. Each call builds a new
    // player, because the caller takes ownership, and kind is captured by value since the factory
    // is used after this function has returned.
    void probeAnswers(const QString& kind) {
        m_parts.probes = [kind] {
            auto player = std::make_unique<FakePlayback>();
            player->answer = [kind](const QString&, bool) { return scriptedProbe(kind); };
            return std::unique_ptr<media::MediaPlayback>(std::move(player));
        };
    }

private slots:
    void initTestCase() { QCOMPARE(m_fx.start(), QString()); }
    void init() {
        // A failed check here makes QTest skip the test function, so no test runs on a
        // half-prepared fixture.
        QVERIFY(m_fx.init());
        m_parts.reset();
    }
    void cleanupTestCase() {
        // The parts refer to the fixture, so they are reset while its backend is still running.
        m_parts.reset();
        m_fx.stop();
    }

    void largerLocalFileIsUploadedAgain_data() {
        QTest::addColumn<qint64>("localBytes");
        QTest::addColumn<qint64>("serverBytes");
        QTest::addColumn<bool>("downloadUrl");
        QTest::addColumn<bool>("uploads");
        // 10.5 MB against 10 MB is a ratio of 1.05, within the tolerated tenth. The cast is needed
        // because 10.5 * kMB is a double.
        QTest::newRow("5 % larger") << qint64(10.5 * kMB) << 10 * kMB << true << false;
        // The ratio of 1.11 is just past the tenth, so this row and the one above enclose the
        // limit.
        QTest::newRow("11 % larger") << qint64(11.1 * kMB) << 10 * kMB << true << true;
        // The difference is large but in the other direction: a smaller local file must not
        // replace a fuller server copy.
        QTest::newRow("server copy larger") << 2 * kMB << 10 * kMB << true << false;
        QTest::newRow("server copy of no size") << qint64(2000) << qint64(0) << true << true;
        // The sizes are those of the 11 % row, which does upload, so the missing link alone
        // accounts for the different result.
        QTest::newRow("still uploading: no download link")
            << qint64(11.1 * kMB) << 10 * kMB << false << false;
    }

    void largerLocalFileIsUploadedAgain() {
        QFETCH(qint64, localBytes);
        QFETCH(qint64, serverBytes);
        QFETCH(bool, downloadUrl);
        QFETCH(bool, uploads);
        const QByteArray server = oggLike(serverBytes, 1);
        const QByteArray local = oggLike(localBytes, 2);
        const auto message = sentRecording(local, server, downloadUrl);
        const auto updated = waitTask(m_parts.repair->checkAndReuploadIfNeeded(message));

        // The row said "sent" with its file uploaded: only a skipped duplicate check sends again.
        QCOMPARE(m_fx.calls(kUploadMethod), uploads ? 1 : 0);
        // The re-upload takes the message layer's road, so an upload brings a send with it and the
        // two counts move together.
        QCOMPARE(m_fx.calls(kSendMethod), uploads ? 1 : 0);
        QVERIFY(updated);
        // Success has two forms: an empty optional when nothing had to be uploaded, and the
        // updated message when something was.
        QCOMPARE(updated->has_value(), uploads);
        const auto metadata =
            waitTask(m_parts.objectRef(kId + QStringLiteral(".ogg")).getMetadata());
        QVERIFY(metadata.ok());
        // The stored size shows whose bytes the server holds: the local file's after an upload,
        // otherwise the ones stored at set-up.
        QCOMPARE(metadata->size, uploads ? localBytes : serverBytes);
        // The returned message must carry the same link as the row, or its holder would go on
        // using an outdated one.
        if (uploads)
            QCOMPARE((*updated)->downloadUrl(), m_fx.row(kId)->downloadUrl);
    }

    // A recording as the message layer sends it: its player finds the server's copy as large as
    // the local file and uploads nothing, at every opening; a local file that grew by more than a
    // tenth afterwards is uploaded once, and the opening after that uploads nothing again.
    void aRecordingSentOnceIsNotUploadedAgainOnOpening() {
        m_parts.reset(&m_ffmpeg);
        const QString ogg = folderFile(kId + QStringLiteral(".ogg"));
        // The tone is as long as the 6 s entered in the row below.
        QVERIFY(writeFile(ogg, encodedTone(6.0, QStringLiteral("ogg"))));
        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            row.filePath = ogg;
            row.durationSeconds = 6;
            row.state = QStringLiteral("processing");
        });
        sync::UploadOptions options;
        options.localFilePath = ogg;
        // The first send goes through the message layer and not through sentRecording, so the
        // object compared later is the one that layer wrote itself.
        QVERIFY(waitTask(
            m_fx.sync().uploadFileAndSendMessage(m_fx.meetingId, m_fx.value(kId), kId, options)));
        QCOMPARE(m_fx.row(kId)->state, QStringLiteral("sent"));
        (void)m_fx.control().clearJournal();
        // Reads the row afresh, as an opening would, and is true only if the check succeeded and
        // had nothing to upload. A failed check counts as false, so an error cannot pass for
        // "nothing to do".
        const auto opened = [&] {
            const auto updated =
                waitTask(m_parts.repair->checkAndReuploadIfNeeded(m_fx.value(kId)));
            return updated.ok() && !updated->has_value();
        };
        QVERIFY(opened());
        QVERIFY(opened());
        QCOMPARE(m_fx.calls(kUploadMethod), 0);

        {
            // The inner scope closes the file before the next check, so the appended bytes are
            // flushed and count in its size on disk.
            QFile file(ogg);
            QVERIFY(file.open(QIODevice::Append));
            // Adds a quarter of the current size, a ratio of about 1.25 and well past the tenth.
            QVERIFY(file.write(QByteArray(int(file.size() / 4), '\0')) > 0);
        }
        const auto repaired = waitTask(m_parts.repair->checkAndReuploadIfNeeded(m_fx.value(kId)));
        QVERIFY(repaired && repaired->has_value());
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        const auto metadata =
            waitTask(m_parts.objectRef(kId + QStringLiteral(".ogg")).getMetadata());
        QVERIFY(metadata.ok());
        // Both sizes are equal again, which is why the opening that follows finds nothing to do.
        QCOMPARE(metadata->size, QFileInfo(ogg).size());
        QVERIFY(opened());
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        QCOMPARE(m_fx.calls(kSendMethod), 1);
    }

    // Beside the sent recording lies a left-over of its capture (a part file, or segments its
    // row still names) that looks like a recording to rescue: the message layer's wait for a
    // rescue must not pass for the upload. The larger local file reaches the server, once.
    void aLeftOverOfTheCaptureDoesNotPassForTheUpload_data() {
        QTest::addColumn<bool>("segments");
        // The row does not mention the part file; its name beside the recording is the link to the
        // message.
        QTest::newRow("a part file") << false;
        QTest::newRow("unmerged segments") << true;
    }

    void aLeftOverOfTheCaptureDoesNotPassForTheUpload() {
        QFETCH(bool, segments);
        // Twice the 20000 bytes on the server, so the size check asks for an upload whatever else
        // lies in the folder.
        const QByteArray local = oggLike(40000, 2);
        // Audio for more than a minute beyond the row's length.
        const QByteArray pcm(64000 * 70, 'a');
        const QString leftOver = folderFile(
            kId + (segments ? QStringLiteral("_seg000.pcm") : QStringLiteral(".pcm.part")));
        QVERIFY(writeFile(leftOver, pcm));
        const auto message =
            sentRecording(local, oggLike(20000, 1), true, 0, [&](db::RMeetingMessage& row) {
                // The segment list is stored as a JSON array of paths, here with a single entry.
                if (segments)
                    row.pcmTempPath = QStringLiteral("[\"%1\"]").arg(leftOver);
            });
        const auto updated = waitTask(m_parts.repair->checkAndReuploadIfNeeded(message));
        QVERIFY(updated);
        QVERIFY(updated->has_value());
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        const auto metadata =
            waitTask(m_parts.objectRef(kId + QStringLiteral(".ogg")).getMetadata());
        QVERIFY(metadata.ok());
        // 40000 bytes show that the local recording arrived: the server's old copy has 20000 and
        // the left-over 64000 * 70 = 4480000.
        QCOMPARE(metadata->size, qint64(local.size()));
        // Opened again: nothing more to upload.
        const auto again = waitTask(m_parts.repair->checkAndReuploadIfNeeded(m_fx.value(kId)));
        // The left-over is not removed by the test, yet the row read again and the equal sizes
        // give an empty result.
        QVERIFY(again && !again->has_value());
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        QCOMPARE(m_fx.calls(kSendMethod), 1);
    }

    // The player's page owns the repair and may close while the repair waits on the storage's
    // metadata or on the re-upload. The repair lives in memory of the test's own, filled with
    // garbage once it is gone, so a run that still reads it fails here rather than by chance.
    void repairOutlivesThePageThatOwnsIt_data() {
        QTest::addColumn<bool>("duringUpload");
        QTest::newRow("gone during the metadata read") << false;
        QTest::newRow("gone during the re-upload") << true;
    }

    void repairOutlivesThePageThatOwnsIt() {
        QFETCH(bool, duringUpload);
        // 40000 against 20000 bytes makes the upload necessary, so the run passes through both
        // waiting points, the metadata read and the re-upload.
        const QByteArray local = oggLike(40000, 2);
        const auto message = sentRecording(local, oggLike(20000, 1));
        // Raw storage outlives the object built in it, so it can be overwritten and still be read
        // after the destructor; with heap memory such a read would be undefined. The alignment
        // must be that of AudioRepair for the placement new.
        alignas(AudioRepair) std::byte place[sizeof(AudioRepair)];
        auto* repair = new (place) AudioRepair(m_parts.repairDependencies());
        auto checking = repair->checkAndReuploadIfNeeded(message);
        // Waits until the backend has logged the upload call. In the other row the repair is
        // destroyed straight after the start, while the metadata is still being read.
        if (duringUpload)
            QVERIFY(
                QTest::qWaitFor([&] { return m_fx.calls(kUploadMethod) > 0; }, kRealWorkWaitMs));
        // Proves that the run is still under way. A task that had already finished would make the
        // rest of the test meaningless.
        QVERIFY(!checking.isReady());
        // An object made by placement new is destroyed by an explicit call, since delete would try
        // to free the array. The overwrite has to come after it, because the destructor still
        // needs intact members.
        repair->~AudioRepair();
        std::memset(place, 0xA5, sizeof place);

        // The task must finish from what it holds itself, with the full result: one upload, one
        // send, and the row in step with the returned message.
        const auto updated = waitTask(std::move(checking));
        QVERIFY(updated);
        QVERIFY(updated->has_value());
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        QCOMPARE(m_fx.calls(kSendMethod), 1);
        const auto metadata =
            waitTask(m_parts.objectRef(kId + QStringLiteral(".ogg")).getMetadata());
        QVERIFY(metadata.ok());
        QCOMPARE(metadata->size, qint64(local.size()));
        QCOMPARE((*updated)->downloadUrl(), m_fx.row(kId)->downloadUrl);
        QCOMPARE(m_fx.row(kId)->state, QStringLiteral("sent"));
    }

    void conversionArguments_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("target");
        // Holds just the middle of the command line; the input and output arguments are the same
        // for each row and are added in the test.
        QTest::addColumn<QStringList>("codec");
        // The container is named with -f because the output path ends in .part, from which FFmpeg
        // could not infer a format.
        QTest::newRow("ogg to m4a")
            << "ogg"
            << "m4a" << QStringList{"-c:a", "aac",       "-profile:a", "aac_low", "-b:a",
                                    "96k",  "-movflags", "+faststart", "-f",      "mp4"};
        // The target is a format other than the input's: ogg becomes m4a and m4a becomes ogg,
        // while mp3 below shares the m4a arguments.
        QTest::newRow("m4a to ogg")
            << "m4a"
            << "ogg"
            << QStringList{
                   "-c:a", "libopus",      "-b:a", "64k", "-vbr", "on", "-compression_level",
                   "10",   "-application", "voip", "-f",  "ogg"};
        QTest::newRow("mp3 to m4a")
            << "mp3"
            << "m4a" << QStringList{"-c:a", "aac",       "-profile:a", "aac_low", "-b:a",
                                    "96k",  "-movflags", "+faststart", "-f",      "mp4"};
    }

    void conversionArguments() {
        QFETCH(QString, format);
        QFETCH(QString, target);
        QFETCH(QStringList, codec);
        const QString input = folderFile(kId + QLatin1Char('.') + format);
        // The content does not matter here, as the scripted runner takes the place of FFmpeg.
        QVERIFY(writeFile(input, "bad bytes"));
        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"),
                      [](db::RMeetingMessage& row) { row.durationSeconds = 60; });
        // 60000 ms equals the 60 s in the row, so the length check accepts the result and the test
        // is left with the arguments.
        probeAnswers(QStringLiteral("60000"));
        const auto output = waitTask(
            m_parts.repair->attemptAudioRecoveryWithConversion(m_fx.value(kId), input, format));
        const QString expected = folderFile(kId + QStringLiteral("_recovered.") + target);
        QVERIFY(output);
        QCOMPARE(*output, expected);
        // FFmpeg is told to write to the .part name, yet the file stands under its final name once
        // the task has succeeded.
        QVERIFY(QFileInfo(expected).isFile());
        QCOMPARE(m_parts.scripted->calls.size(), 1);
        // The file: prefix keeps FFmpeg from taking part of the path for a protocol, and -y lets
        // it overwrite a .part file left by an earlier run.
        const QStringList arguments = QStringList{"-i", QStringLiteral("file:") + input} + codec +
                                      QStringList{"-y", expected + QStringLiteral(".part")};
        QCOMPARE(m_parts.scripted->calls[0], arguments);
    }

    void conversionIsRejectedUnlessItPlays_data() {
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("probe");
        // The probe would report the right length, so the exit code alone must cause the
        // rejection. The rows below are the reverse: exit code 0 and a bad probe.
        QTest::newRow("FFmpeg fails") << 1 << "60000";
        QTest::newRow("does not load") << 0 << "error";
        QTest::newRow("no length") << 0 << "none";
        QTest::newRow("zero length") << 0 << "zero";
        // 40000 ms against the 60 s in the row.
        QTest::newRow("20 s short of the recording") << 0 << "40000";
    }

    void conversionIsRejectedUnlessItPlays() {
        QFETCH(int, exitCode);
        QFETCH(QString, probe);
        const QString input = folderFile(kId + QStringLiteral(".ogg"));
        QVERIFY(writeFile(input, "bad bytes"));
        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"),
                      [](db::RMeetingMessage& row) { row.durationSeconds = 60; });
        // One preset answer for the single run expected: the exit code and the log text.
        m_parts.scripted->answers = {{exitCode, QStringLiteral("log")}};
        probeAnswers(probe);
        const auto output = waitTask(m_parts.repair->attemptAudioRecoveryWithConversion(
            m_fx.value(kId), input, QStringLiteral("ogg")));
        QVERIFY(!output);
        // A file no player opens fails with the player's own error.
        if (probe != QStringLiteral("error"))
            QCOMPARE(output.error().code, core::errc::kConversionFailed);
    }

    // Real FFmpeg and the length ffprobe reads: a short copy is not the recording.
    void convertedLengthMustMatchTheRecording_data() {
        // Seconds written to the row; the audio itself lasts 4 s in each case.
        QTest::addColumn<qint64>("recorded");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("same length") << qint64(4) << true;
        // A length of 0 means there is nothing to compare with, so any playable result is
        // accepted.
        QTest::newRow("length unknown") << qint64(0) << true;
        // The row claims 24 s and the file has 4 s, so the copy is rejected although the
        // conversion went well.
        QTest::newRow("20 s longer recorded") << qint64(24) << false;
    }

    void convertedLengthMustMatchTheRecording() {
        QFETCH(qint64, recorded);
        QFETCH(bool, accepted);
        m_parts.reset(&m_ffmpeg);
        const QString input = folderFile(kId + QStringLiteral(".ogg"));
        QVERIFY(writeFile(input, encodedTone(4.0, QStringLiteral("ogg"))));
        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"),
                      [&](db::RMeetingMessage& row) { row.durationSeconds = recorded; });
        const auto output = waitTask(m_parts.repair->attemptAudioRecoveryWithConversion(
            m_fx.value(kId), input, QStringLiteral("ogg")));
        QCOMPARE(output.ok(), accepted);
        const QString converted = folderFile(kId + QStringLiteral("_recovered.m4a"));
        // The converted file exists in the rejected case too, so the refusal comes from the
        // comparison of lengths and not from a failed FFmpeg run.
        QVERIFY(QFileInfo(converted).isFile());
        // Allows 200 ms for encoder padding. An unreadable length becomes 0, which is 4000 ms off
        // and fails.
        QVERIFY(std::abs(probedMs(converted).value_or(0) - 4000) < 200);
    }

    void repairedUploadLandsBesideTheOriginal_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("contentType");
        QTest::newRow("m4a") << "m4a"
                             << "audio/mp4";
        // The format and extension match the original's, so the _recovered part of the name is all
        // that keeps the two objects apart.
        QTest::newRow("ogg: not over the original") << "ogg"
                                                    << "audio/ogg";
    }

    void repairedUploadLandsBesideTheOriginal() {
        QFETCH(QString, format);
        QFETCH(QString, contentType);
        const QByteArray original = oggLike(5000, 3);
        const auto message = sentRecording(original, original);
        // Taken before the upload, so that size and update time can show afterwards that the
        // original was not written again.
        const auto before = waitTask(m_parts.objectRef(kId + QStringLiteral(".ogg")).getMetadata());
        QVERIFY(before.ok());
        const QString path = folderFile(kId + QStringLiteral("_recovered.") + format);
        const QByteArray repaired = encodedTone(2.0, format);
        QVERIFY(writeFile(path, repaired));

        const auto result =
            waitTask(m_parts.repair->reuploadCorrectedAudioToFirebase(message, path, format));
        QVERIFY(result);
        // Compares the whole content behind the new link, so a link to the original object would
        // fail.
        QVERIFY(httpGet(result->downloadUrl) == repaired);

        const QString name = kId + QStringLiteral("_recovered.") + format;
        const auto metadata = waitTask(m_parts.objectRef(name).getMetadata());
        QVERIFY(metadata.ok());
        QCOMPARE(metadata->contentType, contentType);
        // The list is compared as a whole, so an extra key fails as much as a missing one.
        const QStringList keys{"meetingId", "messageId", "recoveredFormat", "recoveryTimestamp"};
        QCOMPARE(metadata->customMetadata.keys(), keys);
        QCOMPARE(metadata->customMetadata.value(QStringLiteral("messageId")), kId);
        QCOMPARE(metadata->customMetadata.value(QStringLiteral("meetingId")), m_fx.meetingId);
        QCOMPARE(metadata->customMetadata.value(QStringLiteral("recoveredFormat")), format);
        // The time has six fraction digits and no zone suffix; the anchors reject anything before
        // or after it.
        QVERIFY(QRegularExpression(
                    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}$"))
                    .match(metadata->customMetadata.value(QStringLiteral("recoveryTimestamp")))
                    .hasMatch());

        // The original object is as it was; the row points at the repaired one.
        const auto after = waitTask(m_parts.objectRef(kId + QStringLiteral(".ogg")).getMetadata());
        QCOMPARE(after->size, before->size);
        QCOMPARE(after->updated, before->updated);
        QVERIFY(httpGet(message.downloadUrl()) == original);
        const auto row = m_fx.row(kId);
        // Link, storage path and local path must move together, or the row would mix the original
        // with the repaired file.
        QCOMPARE(row->downloadUrl, result->downloadUrl);
        QCOMPARE(row->storagePath, m_parts.gsUri(name));
        QCOMPARE(row->filePath, path);
        QCOMPARE(result->message->storagePath(), row->storagePath);
    }

    // The player end to end: a download no player opens is converted, played and uploaded.
    void playerPlaysAndUploadsTheRepairedFile() {
        m_parts.reset(&m_ffmpeg);
        const QByteArray server = encodedTone(3.0, QStringLiteral("ogg"));
        const QString url =
            m_parts.store(kId + QStringLiteral(".ogg"), server, QStringLiteral("audio/ogg"));
        // The row is given a link and a length but no local path, so the recording has to come
        // from the server.
        m_fx.storeRow(kId, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            row.downloadUrl = url;
            row.durationSeconds = 3;
        });
        // Refuses each source except the converted file, which forces the repair even though the
        // stored tone is valid. The 3000 ms match the 3 s in the row.
        m_parts.player->answer = [](const QString& source, bool) {
            return source.contains(QLatin1String("_recovered"))
                       ? FakePlayback::Answer(std::optional<qint64>(3000))
                       : FakePlayback::refuse();
        };
        auto& controller = m_parts.make(m_fx.value(kId));
        // Attached before initialize, so that a toast sent early would be recorded as well.
        QSignalSpy toast(&controller, &state::AudioPlayerController::toastRequested);
        m_parts.initialize();
        const QString recovered = folderFile(kId + QStringLiteral("_recovered.m4a"));
        // Playback ends on the converted local file and does not wait for the upload.
        QCOMPARE(m_parts.player->loads.last(), QStringLiteral("file:") + recovered);
        QCOMPARE(controller.errorMessage(), std::nullopt);
        // The toast arrives after initialize has returned and marks the end of the upload, so the
        // storage path is checked only after it.
        QVERIFY(toast.wait(kRealWorkWaitMs));
        QCOMPARE(toast.first().first().toString(),
                 QStringLiteral("Audio recovered and updated successfully"));
        QCOMPARE(controller.message().storagePath(),
                 m_parts.gsUri(kId + QStringLiteral("_recovered.m4a")));
        // The original object still serves its own bytes under the old link.
        QVERIFY(httpGet(url) == server);
    }
};

QTEST_GUILESS_MAIN(AudioRepairTest)
#include "test_audio_repair.moc"
