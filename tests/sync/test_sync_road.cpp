// The upload-and-send road against the local backend and real FFmpeg: conversion, upload into the
// meeting's folder, the send, the checks that stop a broken file, and a failure at every step.
#include "sync_test_support.h"

#include "cloud/firebase_settings.h"

#include <QFileInfo>

using namespace mavunt;
using namespace mavunt::testing;
using sync::EMessageState;

// Runs uploadFileAndSendMessage(), and in a few tests sendMessage() alone, and follows a message
// from its stored row to the request the backend receives. A test first writes the files and the
// row, then runs the road through road(), which waits for its end, and last compares the row, the
// journaled calls and the log. The backend starts once for the class, and init() runs before each
// test and data row. Failures come from scripted backend answers, broken or missing files, or a
// scripted FFmpeg runner.
class SyncRoadTest : public QObject {
    Q_OBJECT

private:
    SyncFixture m_fx;

    // A recording's row after its stop: the merged PCM beside it, nothing converted yet.
    void storeRecording(const QString& id, const QByteArray& pcm, qint64 seconds) {
        // The file is written before the row that names it. No filePath is set, so the road has to
        // convert the PCM first.
        QVERIFY(writeFile(m_fx.audioPath(id + QStringLiteral(".pcm")), pcm));
        m_fx.storeRow(id, QStringLiteral("MT_AUDIO"), [&](db::RMeetingMessage& row) {
            row.pcmPath = m_fx.audioPath(id + QStringLiteral(".pcm"));
            row.durationSeconds = seconds;
            row.state = QStringLiteral("processing");
        });
    }

    // The message handed to the road is read from the store at this moment, so storeRow() has to
    // come first; later changes are checked through row().
    core::Status road(const QString& id, sync::UploadOptions options = {}) {
        return waitTask(m_fx.sync().uploadFileAndSendMessage(m_fx.meetingId, m_fx.value(id), id,
                                                             std::move(options)));
    }

private slots:
    // No data folder is passed, since these tests do not open the backend's database.
    void initTestCase() { QCOMPARE(m_fx.start(), QString()); }
    // Runs before each data row as well, so rows can share ids such as "bad" and "F" and count
    // calls from zero.
    void init() { QVERIFY(m_fx.init()); }
    void cleanupTestCase() { m_fx.stop(); }

    void recordingIsConvertedUploadedAndSentOnce() {
        storeRecording(QStringLiteral("I"), tonePcm(3.0), 3);
        core::LogCapture log;
        // Has to be listening before the road starts, or the first progress changes would be
        // missed.
        QSignalSpy progress(&m_fx.sync().uploadProgress, &core::ObservableBase::changed);
        QVERIFY(road(QStringLiteral("I")));

        // The whole list is compared, so a repeated, skipped or additional state fails the test,
        // not just a wrong last one.
        QCOMPARE(SyncFixture::states(log, QStringLiteral("I")),
                 QStringList({"processing", "uploading", "sending", "sent"}));
        const auto row = m_fx.row(QStringLiteral("I"));
        const QString ogg = m_fx.audioPath(QStringLiteral("I.ogg"));
        QCOMPARE(row->state, QStringLiteral("sent"));
        QCOMPARE(row->filePath, ogg);
        // The stored size is that of the converted OGG, not of the PCM it was made from.
        QCOMPARE(row->fileSize, QFileInfo(ogg).size());
        const QString bucket = m_fx.api().app().storage()->bucket();
        // The meeting's id is part of the path, and the file name is the message's id with the
        // extension of the converted file.
        QCOMPARE(row->storagePath,
                 QStringLiteral("gs://%1/prod/meeting/%2/I.ogg").arg(bucket, m_fx.meetingId));
        // Fetching the stored URL must give back the local file byte for byte, which proves that
        // it leads to this upload.
        QVERIFY(httpGet(row->downloadUrl) == readFile(ogg));
        // Progress was shown while it ran, and nothing is left of it.
        QVERIFY(progress.count() >= 2);
        // The entry is removed at the end; left behind, it would show a finished message as still
        // uploading.
        QVERIFY(!m_fx.sync().uploadProgress.get().contains(QStringLiteral("I")));

        const auto sends = m_fx.api().calls(kSendMethod);
        QCOMPARE(sends.size(), 1);
        // The backend must have received the same path and size as the row holds, so both sides
        // describe one file.
        const auto request = ApiFixture::request<SendMeetingMessageRequest>(sends.first());
        QCOMPARE(QString::fromStdString(request.meetingmessage().storagepath()), row->storagePath);
        QCOMPARE(qint64(request.meetingmessage().filesize()), row->fileSize);
    }

    // 60 s of a quiet room compresses far below 8,000 bytes a second; it is still a recording.
    void quietMinuteIsSent() {
        storeRecording(QStringLiteral("quiet"), quietPcm(60.0), 60);
        QVERIFY(road(QStringLiteral("quiet")));
        const auto row = m_fx.row(QStringLiteral("quiet"));
        QCOMPARE(row->state, QStringLiteral("sent"));
        // Makes sure the sample really is below the rate in question: 60 × 8,000 = 480,000 bytes.
        // Were the file larger, the test would pass without proving anything.
        QVERIFY2(row->fileSize < 60 * 8000, qPrintable(QString::number(row->fileSize)));
        QCOMPARE(m_fx.calls(kSendMethod), 1);
    }

    void brokenFilesFail_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("segmentsListed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("state");
        // 4 + 4,000 = 4,004 bytes, large enough to get past the size check, so the wrong first
        // four bytes are what stops it.
        QTest::newRow("RIFF") << QByteArray("RIFF").append(4000, 'x') << qint64(0) << false
                              << "Invalid OGG file header (missing OggS signature)"
                              << "failed";
        // 4 + 995 = 999 bytes behind a correct signature, so the size is what stops it.
        QTest::newRow("999 bytes") << QByteArray("OggS").append(995, 'x') << qint64(0) << false
                                   << "Audio file too small: 999 bytes (messageId: bad)"
                                   << "failed";
        // Passes both the signature and the size check with its 4,004 bytes; that it holds no
        // audio shows when the file is actually read.
        QTest::newRow("not audio") << QByteArray("OggS").append(4000, 'x') << qint64(30) << false
                                   << "Audio file cannot be read"
                                   << "failed";
        // The same 999 bytes as above, but the row still lists a segment: the short file may just
        // be unfinished, so the message stays in "processing".
        QTest::newRow("short, segments still listed")
            << QByteArray("OggS").append(995, 'x') << qint64(0) << true
            << "Audio file too small: 999 bytes"
            << "processing";
    }

    void brokenFilesFail() {
        QFETCH(QByteArray, content);
        QFETCH(qint64, seconds);
        QFETCH(bool, segmentsListed);
        QFETCH(QString, text);
        QFETCH(QString, state);
        const QString path = m_fx.audioPath(QStringLiteral("bad.ogg"));
        QVERIFY(writeFile(path, content));
        m_fx.storeRow(QStringLiteral("bad"), QStringLiteral("MT_AUDIO"),
                      [&](db::RMeetingMessage& row) {
                          // Naming the file in the row directly skips the conversion, so the
                          // checks see exactly these bytes.
                          row.filePath = path;
                          row.durationSeconds = seconds;
                          if (segmentsListed)
                              row.pcmTempPath = QStringLiteral("[\"/x/bad_seg0.pcm\"]");
                      });
        core::LogCapture log;
        const core::Status sent = road(QStringLiteral("bad"));
        QVERIFY(!sent);
        // Segments still to merge make it wait; an unusable file is final.
        QCOMPARE(sent.error().code,
                 segmentsListed ? core::errc::kFailedPrecondition : core::errc::kInvalidArgument);
        QVERIFY2(log.contains(text), qPrintable(log.lines().join('\n')));
        QCOMPARE(m_fx.row(QStringLiteral("bad"))->state, state);
        // The checks come before the first call to the backend, so a broken file costs no upload.
        QCOMPARE(m_fx.calls(kUploadMethod), 0);
        QCOMPARE(m_fx.calls(kSendMethod), 0);
        // The file stays on disk even when the verdict on it is final.
        QVERIFY(QFileInfo::exists(path));
    }

    // A file that holds far less than was recorded is not sent as the recording.
    void truncatedRecordingFails() {
        // The first road exists to produce a real, readable OGG of four seconds. Its success also
        // shows that the file passes when the row expects that length.
        storeRecording(QStringLiteral("cut"), tonePcm(4.0), 4);
        QVERIFY(road(QStringLiteral("cut")));
        // A second row claims 60 seconds for the same four-second file, so the recorded length is
        // the one thing that differs.
        m_fx.storeRow(QStringLiteral("cut2"), QStringLiteral("MT_AUDIO"),
                      [&](db::RMeetingMessage& row) {
                          row.filePath = m_fx.audioPath(QStringLiteral("cut.ogg"));
                          row.durationSeconds = 60;
                      });
        core::LogCapture log;
        const core::Status sent = road(QStringLiteral("cut2"));
        QVERIFY(!sent);
        QCOMPARE(sent.error().code, core::errc::kInvalidArgument);
        QVERIFY(log.contains(QStringLiteral("Audio file too short: 4.0s of 60s recorded")));
        QCOMPARE(m_fx.row(QStringLiteral("cut2"))->state, QStringLiteral("failed"));
    }

    void backendAnswers_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("state");
        QTest::newRow("not authorised among other words")
            << 7 << "denied: you are not authorized to send messages to this meeting (M)"
            << "unauthorized";
        QTest::newRow("other refusal") << 7 << "not yours"
                                       << "unauthorized";
        QTest::newRow("meeting gone") << 5 << "no such meeting"
                                      << "unauthorized";
        QTest::newRow("unavailable") << 14 << "down"
                                     << "failed";
    }

    void backendAnswers() {
        QFETCH(int, status);
        QFETCH(QString, message);
        QFETCH(QString, state);
        m_fx.storeRow(QStringLiteral("t"), QStringLiteral("MT_TEXT"),
                      [](db::RMeetingMessage& row) { row.text = QStringLiteral("hello"); });
        // The status is scripted for the send, the one call a text message needs.
        QVERIFY(m_fx.control().scriptStatus(kSendMethod, status, message).ok());
        const core::Status sent =
            waitTask(m_fx.sync().sendMessage(m_fx.value(QStringLiteral("t"))));
        QVERIFY(!sent);
        // Statuses 7 and 5 both end as a permission error, whatever the backend's wording. The
        // unavailable backend gives kUploadFailed, although a text message uploads nothing.
        QCOMPARE(sent.error().code, state == QStringLiteral("unauthorized")
                                        ? core::errc::kPermissionDenied
                                        : core::errc::kUploadFailed);
        QCOMPARE(m_fx.row(QStringLiteral("t"))->state, state);
    }

    void notAParticipantIsUnauthorized() {
        m_fx.storeRow(QStringLiteral("elsewhere"), QStringLiteral("MT_TEXT"),
                      [](db::RMeetingMessage& row) {
                          // Nothing is scripted here: the backend itself refuses a meeting other
                          // than the fixture's, which checks that its real answer is understood
                          // like the scripted ones.
                          row.meetingId = QStringLiteral("someone-elses");
                          row.text = QStringLiteral("hello");
                      });
        const core::Status sent =
            waitTask(m_fx.sync().sendMessage(m_fx.value(QStringLiteral("elsewhere"))));
        QVERIFY(!sent);
        QCOMPARE(sent.error().code, core::errc::kPermissionDenied);
        QCOMPARE(m_fx.sync().getMessageState(QStringLiteral("elsewhere")),
                 EMessageState::unauthorized);
    }

    // Whatever step fails, the message ends "failed" ("unauthorized" when storage refuses the
    // sender, which no retry changes), nothing is sent, and the files stay.
    void failingStep_data() {
        // The rows follow the order of the road: upload, download URL, send. A failure at one step
        // shows that the later ones are not reached.
        QTest::addColumn<QString>("method");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("state");
        QTest::newRow("upload refused") << kUploadMethod << 7 << "unauthorized";
        QTest::newRow("upload unavailable") << kUploadMethod << 14 << "failed";
        // The file is already on the backend when this step fails, yet the row must not count as
        // uploaded.
        QTest::newRow("download URL") << kDownloadUrlMethod << 14 << "failed";
        QTest::newRow("send") << kSendMethod << 13 << "failed";
    }

    void failingStep() {
        QFETCH(QString, method);
        QFETCH(int, status);
        QFETCH(QString, state);
        storeRecording(QStringLiteral("F"), tonePcm(2.0), 2);
        QVERIFY(m_fx.control().scriptStatus(method, status, QStringLiteral("scripted")).ok());
        QVERIFY(!road(QStringLiteral("F")));
        const auto row = m_fx.row(QStringLiteral("F"));
        QCOMPARE(row->state, state);
        // The converted file is kept whichever step failed, since a retry needs it.
        QVERIFY(QFileInfo::exists(m_fx.audioPath(QStringLiteral("F.ogg"))));
        // The failing send is itself a journaled call and comes after the upload, so these two
        // checks hold just for the earlier steps.
        if (method != kSendMethod) {
            QCOMPARE(m_fx.calls(kSendMethod), 0);
            // A retry takes a stored path as proof of a finished upload and skips that step, so a
            // half-finished one must leave the path empty.
            QVERIFY(row->storagePath.isEmpty());
        }
    }

    void conversionFailureKeepsTheRecording() {
        // Replaces the real FFmpeg with a runner that gives scripted answers, so that the
        // conversion of a good recording fails.
        auto runner = std::make_shared<ScriptedRunner>();
        runner->answers = {{1, QStringLiteral("Invalid data found")}};
        m_fx.media().setFFmpegRunner(runner);
        storeRecording(QStringLiteral("C"), tonePcm(1.0), 1);
        core::LogCapture log;
        const core::Status sent = road(QStringLiteral("C"));
        QVERIFY(!sent);
        // The road goes on after the failed conversion and ends because there is no file to
        // upload, so the error is "not found"; the cause from FFmpeg is found in the log.
        QCOMPARE(sent.error().code, core::errc::kNotFound);
        QVERIFY(log.contains(QStringLiteral("FFmpeg conversion failed for message: C")));
        QVERIFY(log.contains(QStringLiteral("Invalid data found")));
        QVERIFY(log.contains(QStringLiteral("No audio file available for upload: C")));
        QCOMPARE(m_fx.row(QStringLiteral("C"))->state, QStringLiteral("failed"));
        // The PCM is now the sole copy of the recording, so a failed conversion must leave it in
        // place.
        QVERIFY(QFileInfo::exists(m_fx.audioPath(QStringLiteral("C.pcm"))));
    }

    void alreadyUploaded() {
        const QString ogg = m_fx.audioPath(QStringLiteral("D.ogg"));
        storeRecording(QStringLiteral("D"), tonePcm(2.0), 2);
        QVERIFY(road(QStringLiteral("D")));
        // The third road below uploads this file again, so it must outlive its first upload.
        QVERIFY(QFileInfo::exists(ogg));
        (void)m_fx.control().clearJournal();

        // Succeeds without a single upload or send: for a message already sent with its file,
        // there is nothing left to do.
        QVERIFY(road(QStringLiteral("D")));
        QCOMPARE(m_fx.calls(kUploadMethod), 0);
        QCOMPARE(m_fx.calls(kSendMethod), 0);

        // With the check switched off, the same row goes through both the upload and the send once
        // more.
        QVERIFY(road(QStringLiteral("D"), {.skipDuplicateCheck = true}));
        QCOMPARE(m_fx.calls(kUploadMethod), 1);
        QCOMPARE(m_fx.calls(kSendMethod), 1);
    }

    // The row names a file that is gone; the message's ".m4a" beside it is taken as it is.
    void missingFileFoundUnderAnotherExtension() {
        const QString m4a = m_fx.audioPath(QStringLiteral("E.m4a"));
        // The filler bytes are no real audio and carry no OGG signature; a file with this
        // extension is uploaded without being converted.
        QVERIFY(writeFile(m4a, QByteArray(2000, 'a')));
        m_fx.storeRow(QStringLiteral("E"), QStringLiteral("MT_AUDIO"),
                      [&](db::RMeetingMessage& row) {
                          row.filePath = m_fx.audioPath(QStringLiteral("E.ogg"));
                      });
        QVERIFY(road(QStringLiteral("E")));
        const auto row = m_fx.row(QStringLiteral("E"));
        // The row is corrected to the file that was found, so the next road does not have to
        // search for it.
        QCOMPARE(row->filePath, m4a);
        QVERIFY(row->storagePath.endsWith(QStringLiteral("/E.m4a")));
        const auto ref = m_fx.api().app().storage()->refFromUrl(row->storagePath);
        QVERIFY(ref);
        // The content type follows the extension, as the bytes themselves would not give it away.
        QCOMPARE(waitTask(ref->getMetadata())->contentType, QStringLiteral("audio/mp4"));
    }

    void noAudioAnywhere() {
        m_fx.storeRow(QStringLiteral("G"), QStringLiteral("MT_AUDIO"),
                      [](db::RMeetingMessage& row) {
                          // The listed segment does not exist. Unlike a short file with segments
                          // listed, which waits in "processing", a message with no file at all
                          // ends as "failed".
                          row.pcmTempPath = QStringLiteral("[\"/gone_seg0.pcm\"]");
                      });
        core::LogCapture log;
        const core::Status sent = road(QStringLiteral("G"));
        QVERIFY(!sent);
        QCOMPARE(sent.error().code, core::errc::kNotFound);
        QVERIFY(log.contains(
            QStringLiteral("[UPLOAD-FIX] Found pcmTempPath, temp segments may exist")));
        QVERIFY(log.contains(QStringLiteral("No audio file available for upload: G")));
        QCOMPARE(m_fx.row(QStringLiteral("G"))->state, QStringLiteral("failed"));
    }

    // "text" is the start of the expected log line; the test adds the message's id to it. It stays
    // empty where the file exists, as nothing is logged then.
    void imagesAndVideosNeedTheirFile_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("fileThere");
        QTest::addColumn<QString>("text");
        QTest::newRow("image") << "MT_IMAGE"
                               << "P.png" << true << QString();
        QTest::newRow("video") << "MT_VIDEO"
                               << "V.mp4" << true << QString();
        QTest::newRow("image missing") << "MT_IMAGE"
                                       << "P.png" << false << "Image file not found for upload: ";
        QTest::newRow("video missing") << "MT_VIDEO"
                                       << "V.mp4" << false << "Video file not found for upload: ";
    }

    void imagesAndVideosNeedTheirFile() {
        QFETCH(QString, type);
        QFETCH(QString, name);
        QFETCH(bool, fileThere);
        QFETCH(QString, text);
        const QString path = m_fx.audioPath(name);
        // The bytes are neither a picture nor a video: the road asks that the file exists and does
        // not look into it.
        if (fileThere)
            QVERIFY(writeFile(path, QByteArray(1500, 'p')));
        m_fx.storeRow(QStringLiteral("pic"), type,
                      [&](db::RMeetingMessage& row) { row.filePath = path; });
        core::LogCapture log;
        // A path handed in is not used for pictures and videos: the row names their file.
        const bool sent = road(QStringLiteral("pic"), {.localFilePath = path}).ok();
        QCOMPARE(sent, fileThere);
        const auto row = m_fx.row(QStringLiteral("pic"));
        if (fileThere) {
            QCOMPARE(row->state, QStringLiteral("sent"));
            // The stored name comes from the file and not from the message's id: "pic" with P.png
            // ends in "/P.png".
            QVERIFY(row->storagePath.endsWith(QLatin1Char('/') + name));
            QVERIFY(!row->downloadUrl.isEmpty());
        } else {
            QVERIFY(log.contains(text + QStringLiteral("pic")));
            QCOMPARE(row->state, QStringLiteral("failed"));
            QCOMPARE(m_fx.calls(kSendMethod), 0);
        }
    }

    // Sending a video without its uploaded file would deliver a message with nothing to play.
    void videoIsNotSentWithoutItsFile() {
        // Stored without a filePath or storagePath, and handed to sendMessage() directly, so the
        // road's own file checks do not run and the send has to stop it.
        m_fx.storeRow(QStringLiteral("vid"), QStringLiteral("MT_VIDEO"));
        core::LogCapture log;
        const core::Status sent =
            waitTask(m_fx.sync().sendMessage(m_fx.value(QStringLiteral("vid"))));
        QVERIFY(!sent);
        QCOMPARE(sent.error().code, core::errc::kFailedPrecondition);
        // The log text speaks of audio and images, but the same check covers videos.
        QVERIFY(
            log.contains(QStringLiteral("Cannot send audio/image message without storagePath")));
        QCOMPARE(m_fx.calls(kSendMethod), 0);
        // The row was stored with the fixture's default state, so "failed" was written by the
        // refused send.
        QCOMPARE(m_fx.row(QStringLiteral("vid"))->state, QStringLiteral("failed"));
    }

    // A handed-in file is uploaded under its own name and content type.
    void attachmentKeepsItsExtension() {
        const QString mp3 = m_fx.audioPath(QStringLiteral("A.mp3"));
        QVERIFY(writeFile(mp3, QByteArray(3000, 'm')));
        // The row names no file; the path in the options is the one source for it.
        m_fx.storeRow(QStringLiteral("A"), QStringLiteral("MT_AUDIO"));
        QVERIFY(road(QStringLiteral("A"), {.localFilePath = mp3}));
        const auto row = m_fx.row(QStringLiteral("A"));
        // The handed-in path is stored in the row as it is, with no OGG made from it.
        QCOMPARE(row->filePath, mp3);
        const auto ref = m_fx.api().app().storage()->refFromUrl(row->storagePath);
        QCOMPARE(waitTask(ref->getMetadata())->contentType, QStringLiteral("audio/mpeg"));
    }
};

// Gives the tests an event loop without a display. The .moc include must follow the class, whose
// Q_OBJECT code it defines.
QTEST_GUILESS_MAIN(SyncRoadTest)
#include "test_sync_road.moc"
