// The clean-ups of recording files on real files and the real database, with file times set and
// the clock moved: corrupted recordings, the orphan sweep, the uploaded files of a meeting and the
// old-audio clean-up. Audio not safe in the cloud is only deleted when its row says it may be.
#include "recording_rig.h"
#include "support/wait_for.h"

#include "core/clock.h"
#include "core/logger.h"
#include "media/meeting_utils.h"

#include <QTest>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

// Each test lays files of a chosen name, content and age in a meeting's audio folder, stores the
// database row that goes with them, runs one clean-up and then checks the disk, the row and the
// captured log. Ages count back from one fixed moment, for the files as for the rows, so limits of
// an hour or a day can be met to the minute. Start-up recovery and the clean-up of uploaded files
// go through the recording service of a rig, the old-audio clean-up through an object of its own
// that is pointed at the same documents folder. The rig is rebuilt for each test and each data
// row, while the database services outlive it.
const QString kMeeting = QStringLiteral("meeting-1");
// The file names in these tests start with this id, and the clean-ups must get it back from the
// name to find the message's row.
const QString kId = QStringLiteral("0b9d3c2e-1f4a-4b5c-9d6e-7f8a9b0c1d2e");
// Ages are in microseconds, the unit of the clock, so a minute is 60,000,000.
constexpr qint64 kMinute = 60LL * 1000 * 1000;
constexpr qint64 kHour = 60 * kMinute;
// The clock's "now" in these tests, 2026-03-04 12:00 UTC: a fixed moment, so ages are exact.
constexpr qint64 kNow = 1772625600LL * 1000 * 1000;

// Also false on a short write, so a test never starts from a half-written file. The modification
// time is left at the real now; writeAged is for tests that depend on age.
bool writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file modified `age` microseconds before kNow.
bool writeAged(const QString& path, qint64 age, const QByteArray& bytes = "audio") {
    // Opening for writing truncates, so calling this again for the same path replaces the content
    // and sets a new age.
    QFile file(path);
    // Written out before the time is set: a later flush would move it to now.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        return false;
    // Qt takes milliseconds, hence the division by 1000. With an age of kHour the file is dated
    // 2026-03-04 11:00 UTC.
    return file.setFileTime(QDateTime::fromMSecsSinceEpoch((kNow - age) / 1000),
                            QFileDevice::FileModificationTime);
}

// Puts a message of kMeeting into the database. The meeting and the type are set before `change`
// runs, so a caller names only the fields its case is about and may override these two as well.
void store(db::DbServices& db, const QString& id,
           const std::function<void(db::RMeetingMessage&)>& change) {
    db::RMeetingMessage row(id, core::Instant::fromMicros(kNow));
    row.meetingId = kMeeting;
    row.type = QStringLiteral("MT_AUDIO");
    change(row);
    // In this free function a failed QVERIFY records the failure and returns from here only, not
    // from the calling test.
    QVERIFY(db.realm->transaction([&row](db::WriteTxn& txn) { txn.addOrUpdate(row); }).ok());
}

} // namespace

// Qt Test runs init() and cleanup() around every test function and, where there is a _data
// function, around every row of it. No row sees the rig of the one before.
class TestRecordingCleanup : public QObject {
    Q_OBJECT

    db::DbServices m_dbServices;
    // Declared after m_dbServices, which it is built on, so it is destroyed first.
    std::unique_ptr<RecordingRig> m_rig;

    // The full path of a name in kMeeting's audio folder, the folder that the clean-ups search. It
    // needs a live rig.
    QString file(const QString& name) const {
        return m_rig->audioDir(kMeeting) + QLatin1Char('/') + name;
    }
    // Returned by value, so a row fetched before a clean-up can be compared with the one fetched
    // after it.
    std::optional<db::RMeetingMessage> find(const QString& id) const { return m_rig->row(id); }
    // Runs the start-up recovery, which covers both the repair of corrupted recordings and the
    // orphan sweep. The rig is settled before the status is checked, so follow-up work has ended
    // even when the check fails.
    void recover() {
        const core::Status recovered = waitTask(m_rig->service->recoverIncompleteRecordings());
        m_rig->settle();
        QVERIFY(recovered.ok());
    }

private slots:
    void init() {
        m_rig = std::make_unique<RecordingRig>(m_dbServices, QByteArray());
        // The tests write files here without making a recording first, so the folder has to exist
        // already.
        QVERIFY(QDir().mkpath(m_rig->audioDir(kMeeting)));
    }
    void cleanup() { m_rig.reset(); }

    // The start-up's repair of recordings whose Ogg file is broken (at most 1 s, not uploaded).
    void corruptedRecordings_data() {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<bool>("uploaded");
        // "segments": a list whose files exist; "missing": a list whose files are gone;
        // "merged": only a merged PCM file named by pcmPath; "none": nothing of a recording.
        QTest::addColumn<QString>("recording");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("log");
        QTest::newRow("recovered from its segments")
            << 1 << false << "segments"
            << "recovered"
            << "[CLEANUP] Recovered 1 corrupted files from segments";
        // The row still lists a segment, but no such file is on the disk. The recovery is tried,
        // fails, and the broken file goes.
        QTest::newRow("recovery fails: files deleted")
            << 1 << false << "missing"
            << "deleted"
            << "[CLEANUP] Recovery from segments failed: All segments missing";
        QTest::newRow("a recording without segments: deleted")
            << 0 << false << "merged"
            << "deleted"
            << "[CLEANUP] Deleted corrupted ogg: ";
        // Differs from the row above only in having no pcmPath. With 0 seconds and no trace of a
        // recording, the length is merely unknown and the file must stay.
        QTest::newRow("an attachment of unknown length is no recording") << 0 << false << "none"
                                                                         << "untouched"
                                                                         << "";
        // The first length above the limit of 1 s. The next case is within the limit and is spared
        // by its storagePath alone.
        QTest::newRow("2 s is not corrupted") << 2 << false << "merged"
                                              << "untouched"
                                              << "";
        QTest::newRow("uploaded is not corrupted") << 1 << true << "merged"
                                                   << "untouched"
                                                   << "";
    }

    // Builds the broken Ogg file and the row of one case, runs the recovery and checks one of
    // three outcomes: untouched, rebuilt from segments, or deleted with the row marked as failed.
    void corruptedRecordings() {
        QFETCH(int, seconds);
        QFETCH(bool, uploaded);
        QFETCH(QString, recording);
        QFETCH(QString, outcome);
        QFETCH(QString, log);
        const QString ogg = file(kId + ".ogg");
        const QString seg0 = file(kId + "_seg0.pcm");
        const QString merged = file(kId + ".pcm");
        QVERIFY(writeBytes(ogg, "OggS broken"));
        if (recording == "segments")
            QVERIFY(writeBytes(seg0, varyingSignal(6)));
        if (recording == "merged")
            QVERIFY(writeBytes(merged, varyingSignal(0.5)));
        // For "missing" the row gets the same segment list as for "segments", but the file was
        // never written. The list is a JSON array of full paths, here with one entry.
        store(m_dbServices, kId, [&](db::RMeetingMessage& row) {
            row.durationSeconds = seconds;
            row.filePath = ogg;
            if (uploaded)
                row.storagePath = QStringLiteral("gs://bucket/x.ogg");
            if (recording == "segments" || recording == "missing")
                row.pcmTempPath = QStringLiteral("[\"%1\"]").arg(seg0);
            if (recording == "merged")
                row.pcmPath = merged;
        });
        // Read back from the database instead of being built by hand, so "untouched" compares
        // every field with what was really stored.
        const auto before = find(kId);
        QVERIFY(before);
        // Must exist before the recovery runs, since the lines it checks are logged during it.
        core::LogCapture capture;
        recover();
        if (!log.isEmpty())
            QVERIFY2(capture.contains(log), qPrintable(log));
        const auto row = find(kId);
        QVERIFY(row.has_value());
        if (outcome == "untouched") {
            QCOMPARE(*row, *before);
            QVERIFY(QFileInfo::exists(ogg));
        } else if (outcome == "recovered") {
            QVERIFY(row->pcmTempPath.isEmpty());
            QCOMPARE(row->filePath, ogg);
            // The row said 1 s. The length is taken anew from the 6 s of segment audio, not kept
            // from the row.
            QCOMPARE(row->durationSeconds, 6);
            QVERIFY(m_rig->convertedPcm() == varyingSignal(6));
            // The broken file held 11 bytes, so a size above 1000 shows that it was replaced under
            // the same path.
            QVERIFY(QFileInfo(ogg).size() > 1000);
        } else {
            // The message itself survives. Only its state and its local paths change, so that no
            // path points to a deleted file.
            QCOMPARE(row->state, QStringLiteral("failed"));
            QVERIFY(row->filePath.isEmpty() && row->pcmPath.isEmpty() &&
                    row->pcmTempPath.isEmpty());
            QVERIFY(!QFileInfo::exists(ogg));
            QVERIFY(!QFileInfo::exists(merged));
        }
    }

    // The orphan sweep by the age of the file and of its message's last change.
    void orphanSweep_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("fileAge");
        // "none" for no row.
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<qint64>("rowAge");
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QString>("log");
        const QString part = kId + ".pcm.part";
        const QString seg0 = kId + "_seg0.pcm";
        // An uploaded message that failed 48 h ago would let the file go. The file's own age,
        // under an hour, comes first and keeps it.
        QTest::newRow("59 minutes old: kept whatever its message")
            << part << 59 * kMinute << "failed" << true << 48 * kHour << true << "";
        // This row and the next stand on both sides of the limit. At 24 h 59 min the log still
        // says 24h, which is not more than 24; at 25 h the file goes.
        QTest::newRow("failed 24 h 59 min ago: kept")
            << seg0 << 30 * kHour << "failed" << false << 24 * kHour + 59 * kMinute << true
            << "failed but still recoverable (24h old)";
        QTest::newRow("failed 25 h ago: deleted")
            << seg0 << 30 * kHour << "failed" << false << 25 * kHour << false
            << "Deleted orphaned temp file: " + seg0 + " (failed for >24h)";
        // Deletion proves that the id was read correctly from the name. With a wrong id no row
        // would be found, and a segment without a row is kept. The same goes for the "_temp" name
        // below.
        QTest::newRow("segment 12 of its message")
            << kId + "_seg12.pcm" << 30 * kHour << "failed" << false << 25 * kHour << false << "";
        QTest::newRow("a transcript copy of segment 12")
            << kId + "_seg12_temp.pcm" << 30 * kHour << "failed" << false << 25 * kHour << false
            << "";
        QTest::newRow("sending: kept at any age")
            << part << 500 * kHour << "sending" << false << 500 * kHour << true
            << "Skipping " + part + " - currently sending";
        // The row failed just now, which alone would keep the file for a day. The upload overrides
        // that, and the file is only just past its first hour.
        QTest::newRow("uploaded, an hour old: deleted whatever the state")
            << part << 61 * kMinute << "failed" << true << 0LL << false << "(already uploaded)";
        QTest::newRow("no row: kept and named")
            << kId + "_seg3.pcm" << 48 * kHour << "none" << false << 0LL << true
            << "Keeping " + kId + "_seg3.pcm - message not found (file age: 48h)";
        QTest::newRow("a part without a row: kept")
            << part << 48 * kHour << "none" << false << 0LL << true << "";
        QTest::newRow("sent without upload: kept")
            << seg0 << 48 * kHour << "sent" << false << 48 * kHour << true << "";
        // The age and the failed state would both allow deletion, so the name alone keeps this
        // file.
        QTest::newRow("merged PCM files are not the sweep's")
            << kId + ".pcm" << 48 * kHour << "failed" << false << 48 * kHour << true << "";
        QTest::newRow("an Ogg file with its row is not the sweep's")
            << kId + ".ogg" << 48 * kHour << "failed" << true << 48 * kHour << true << "";
        QTest::newRow("a cut-off conversion with its row is not the sweep's")
            << kId + ".ogg.part" << 48 * kHour << "failed" << false << 48 * kHour << true << "";
        // Its row may have been refused or lost with a moved-aside database: audio nobody has.
        QTest::newRow("an Ogg file without a row: kept and named")
            << kId + ".ogg" << 2 * kHour << "none" << false << 0LL << true
            << "Keeping " + kId + ".ogg - message not found (file age: 2h)";
        QTest::newRow("a cut-off conversion without a row: deleted")
            << kId + ".ogg.part" << 2 * kHour << "none" << false << 0LL << false << "";
        // Same name as the row above and also without a message. Only the first hour's grace keeps
        // it.
        QTest::newRow("a rowless Ogg file 59 minutes old: kept")
            << kId + ".ogg.part" << 59 * kMinute << "none" << false << 0LL << true << "";
    }

    // The stored rows carry no file path, so the sweep can link a file to its message only through
    // the file name.
    void orphanSweep() {
        QFETCH(QString, name);
        QFETCH(qint64, fileAge);
        QFETCH(QString, state);
        QFETCH(bool, uploaded);
        QFETCH(qint64, rowAge);
        QFETCH(bool, kept);
        QFETCH(QString, log);
        // Set before the sweep runs, because writeAged dates the files back from kNow and not from
        // the real time.
        const core::FunctionClock::Use time(m_rig->clock, [] { return kNow; });
        QVERIFY(writeAged(file(name), fileAge));
        // Files lying in the audio folder itself are never looked at.
        const QString loose = m_rig->documents() + QStringLiteral("/audio/") + name;
        // Same name and age as the file in the meeting's folder, so where it lies is the only
        // difference.
        QVERIFY(writeAged(loose, fileAge));
        if (state != "none") {
            store(m_dbServices, kId, [&](db::RMeetingMessage& row) {
                row.state = state;
                // A rowAge of 25 h dates the message 2026-03-03 11:00 UTC.
                row.createdAt = core::Instant::fromMicros(kNow - rowAge);
                if (uploaded)
                    row.storagePath = QStringLiteral("gs://bucket/x.ogg");
            });
        }
        core::LogCapture capture;
        recover();
        QCOMPARE(QFileInfo::exists(file(name)), kept);
        QVERIFY(QFileInfo::exists(loose));
        if (!log.isEmpty())
            QVERIFY2(capture.contains(log), qPrintable(log));
    }

    // Neither clean-up touches the running recording's files, even when its row is gone (its
    // meeting deleted under it); another message's leftover conversion goes.
    void runningRecordingsOggIsKept() {
        // One rig at a time: the old one closes the database as it goes.
        m_rig.reset();
        // This rig has 20 s of audio to record, where the one from init() has none. The clock
        // override below takes this rig's clock, so it has to come after this line.
        m_rig = std::make_unique<RecordingRig>(m_dbServices, varyingSignal(20));
        const core::FunctionClock::Use time(m_rig->clock, [] { return kNow; });
        QVERIFY(QDir().mkpath(m_rig->audioDir(kMeeting)));
        QVERIFY(
            waitTask(m_rig->service->startRecording(kMeeting, kId, QStringLiteral("unused"))).ok());
        advance(*m_rig, 2000);
        m_rig->settle();
        // Without its row the running file looks like any leftover conversion, which the sweep
        // deletes after an hour. Only the knowledge that the message is being recorded can save
        // it.
        QVERIFY(m_dbServices.realm
                    ->transaction([](db::WriteTxn& txn) {
                        txn.removeByKey<db::RMeetingMessage>(db::PrimaryKey(kId));
                    })
                    .ok());
        const QString running = file(kId + ".ogg.part");
        const QString orphan = file(QStringLiteral("other.ogg.part"));

        // Two hours is past the sweep's first hour. Writing the running file here also makes sure
        // that it exists, whatever the recorder has put out so far.
        QVERIFY(writeAged(running, 2 * kHour) && writeAged(orphan, 2 * kHour));
        recover();
        QVERIFY(QFileInfo::exists(running));
        QVERIFY(!QFileInfo::exists(orphan));

        // The sweep has removed the orphan, so it is written again. At 25 h both files are also
        // past the day that the old-audio clean-up waits.
        QVERIFY(writeAged(running, 25 * kHour) && writeAged(orphan, 25 * kHour));
        media::MeetingUtils utils(&m_dbServices.realmUtils, nullptr, m_rig->clock);
        utils.setDocumentsDir(m_rig->documents());
        recording::MeetingRecordingService* engine = m_rig->service.get();
        // The old-audio clean-up belongs to another object and knows nothing of recordings, so it
        // is told through this callback. The plain pointer holds because the rig lives until
        // cleanup().
        const std::function<bool(const QString&)> inUse = [engine](const QString& id) {
            return engine->isBusyMessage(id);
        };
        waitTask(utils.cleanupOldAudioFiles(inUse));
        QVERIFY(QFileInfo::exists(running));
        QVERIFY(!QFileInfo::exists(orphan));
        // The recording itself must have come through both clean-ups, not only its file.
        QVERIFY(m_rig->service->isRecording());
    }

    // Local copies of a meeting's uploaded messages.
    void uploadedFilesOfAMeeting() {
        const auto uploaded = [](db::RMeetingMessage& row) {
            row.storagePath = QStringLiteral("gs://bucket/x.ogg");
            row.downloadUrl = QStringLiteral("http://127.0.0.1/x");
        };
        const QByteArray kilobytes(2048, 'o');
        QVERIFY(writeBytes(file("a.ogg"), kilobytes) && writeBytes(file("a.pcm"), "pcm"));
        store(m_dbServices, "a", [&](db::RMeetingMessage& row) {
            uploaded(row);
            row.state = QStringLiteral("unauthorized");
            row.filePath = file("a.ogg");
            row.pcmPath = file("a.pcm");
        });
        QVERIFY(writeBytes(file("b.ogg"), kilobytes));
        store(m_dbServices, "b", [&](db::RMeetingMessage& row) {
            uploaded(row);
            row.state = QStringLiteral("failed");
            row.filePath = file("b.ogg");
        });
        // Its file is already gone: the path is still cleared, nothing is counted.
        store(m_dbServices, "c", [&](db::RMeetingMessage& row) {
            uploaded(row);
            row.filePath = file("c.ogg");
        });
        QVERIFY(writeBytes(file("d.ogg"), kilobytes));
        // The file d.pcm.part is never written: the path in the row is enough to count as a
        // pending recovery and hold the Ogg file back.
        store(m_dbServices, "d", [&](db::RMeetingMessage& row) {
            uploaded(row);
            row.filePath = file("d.ogg");
            row.pcmTempPath = file("d.pcm.part");
        });
        QVERIFY(writeBytes(file("e.ogg"), kilobytes));
        store(m_dbServices, "e", [&](db::RMeetingMessage& row) { row.filePath = file("e.ogg"); });

        core::LogCapture capture;
        waitTask(m_rig->service->cleanupUploadedFilesForMeeting(kMeeting));
        m_rig->settle();
        QVERIFY(!QFileInfo::exists(file("a.ogg")) && !QFileInfo::exists(file("a.pcm")));
        QVERIFY(find("a")->filePath.isEmpty() && find("a")->pcmPath.isEmpty());
        // Only the local paths are cleared. The cloud path stays, as it is now the way to the
        // audio.
        QCOMPARE(find("a")->storagePath, QStringLiteral("gs://bucket/x.ogg"));
        QVERIFY(QFileInfo::exists(file("b.ogg")));
        QVERIFY(capture.contains("[CLEANUP] Skipping b - state is failed"));
        QVERIFY(find("c")->filePath.isEmpty());
        QVERIFY(QFileInfo::exists(file("d.ogg")));
        QVERIFY(capture.contains("[CLEANUP] Skipping d - has pending recovery"));
        QVERIFY(QFileInfo::exists(file("e.ogg")));
        QVERIFY(capture.contains("[CLEANUP] Skipping e - not uploaded yet"));
        // "a" lost two files, yet the count is 1, so its PCM file is not counted separately; "c"
        // adds nothing. The 2 KB of a.ogg are about 0.002 MB, which prints as 0.00.
        QVERIFY(capture.contains("[CLEANUP] Completed for meeting " + kMeeting +
                                 ": deleted 1 files, freed 0.00MB"));
    }

    // Old audio: a file is deleted once it is a day old and its message is sent with a URL.
    void oldAudio_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("age");
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("url");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("log");
        const QString ogg = kId + ".ogg";
        QTest::newRow("sent, 25 h old") << ogg << 25 * kHour << "sent" << true << true
                                        << "Completed. Deleted: 1, Skipped: 0 files.";
        // Skipped stays at 0 too: that number is for files old enough to go but kept, not for
        // files that are still too young.
        QTest::newRow("23 h old: neither deleted nor counted")
            << ogg << 23 * kHour << "sent" << true << false
            << "Completed. Deleted: 0, Skipped: 0 files.";
        QTest::newRow("failed") << ogg << 25 * kHour << "failed" << true << false
                                << "Kept: " + ogg + " (state: failed)";
        // With the next two rows: without a message, whole Ogg files and PCM data are kept as
        // possibly the only copy, and only a cut-off conversion goes.
        QTest::newRow("no row: a whole Ogg file is kept")
            << ogg << 25 * kHour << "none" << true << false
            << "Kept: " + ogg + " (message not found)";
        QTest::newRow("no row: a cut-off conversion")
            << kId + ".ogg.part" << 25 * kHour << "none" << true << true << "";
        QTest::newRow("no row: PCM data is kept")
            << kId + ".pcm" << 25 * kHour << "none" << true << false
            << "Kept: " + kId + ".pcm (message not found)";
        QTest::newRow("sent without a URL") << ogg << 25 * kHour << "sent" << false << false
                                            << "Kept: " + ogg + " (no downloadUrl)";
        // The rows from here on vary the name around the same id. For a segment or a whole Ogg
        // file, a wrongly read id would end in "message not found" and the file would stay, so
        // deletion shows that the suffix was stripped.
        QTest::newRow("segment 1")
            << kId + "_seg1.pcm" << 25 * kHour << "sent" << true << true << "";
        QTest::newRow("segment 12")
            << kId + "_seg12.pcm" << 25 * kHour << "sent" << true << true << "";
        QTest::newRow("a transcript Ogg of segment 12")
            << kId + "_seg12_temp.ogg" << 25 * kHour << "sent" << true << true << "";
        QTest::newRow("a stored transcript name of segment 3")
            << kId + "_temp_seg3.ogg" << 25 * kHour << "sent" << true << true << "";
        QTest::newRow("recovered")
            << kId + "_recovered.ogg" << 25 * kHour << "sent" << true << true << "";
        QTest::newRow("a part file")
            << kId + ".pcm.part" << 25 * kHour << "sent" << true << true << "";
        // With no dot and no suffix, the whole name has to be taken as the id.
        QTest::newRow("a name without a dot") << kId << 25 * kHour << "sent" << true << true << "";
    }

    void oldAudio() {
        QFETCH(QString, name);
        QFETCH(qint64, age);
        QFETCH(QString, state);
        QFETCH(bool, url);
        QFETCH(bool, deleted);
        QFETCH(QString, log);
        const core::FunctionClock clock([] { return kNow; });
        QVERIFY(writeAged(file(name), age));
        if (state != "none")
            store(m_dbServices, kId, [&](db::RMeetingMessage& row) {
                row.state = state;
                if (url)
                    row.downloadUrl = QStringLiteral("http://127.0.0.1/x");
            });
        // A new object for each row, since a completed run holds off the next and all rows run at
        // the same kNow.
        media::MeetingUtils utils(&m_dbServices.realmUtils, nullptr, clock);
        utils.setDocumentsDir(m_rig->documents());
        core::LogCapture capture;
        waitTask(utils.cleanupOldAudioFiles());
        QCOMPARE(QFileInfo::exists(file(name)), !deleted);
        if (!log.isEmpty())
            QVERIFY2(capture.contains(log), qPrintable(log));
    }

    // A completed run holds off the next for 6 whole hours; a run without an audio folder does
    // not count.
    void oldAudioRunsAtMostEverySixHours() {
        // The clock reads this variable by reference, so adding to it moves the time for the
        // clean-up below.
        qint64 now = kNow;
        const core::FunctionClock clock([&now] { return now; });
        media::MeetingUtils utils(&m_dbServices.realmUtils, nullptr, clock);
        utils.setDocumentsDir(m_rig->documents() + QStringLiteral("/elsewhere"));
        core::LogCapture capture;
        waitTask(utils.cleanupOldAudioFiles());
        // The clock has not moved since the first call. Had the run without a folder counted, this
        // one would be skipped and the line below would be found once, not twice.
        waitTask(utils.cleanupOldAudioFiles());
        QCOMPARE(capture.lines().filter("Cleaning up audio files older than 24 hours").size(), 2);
        QVERIFY(!capture.contains("Completed."));

        utils.setDocumentsDir(m_rig->documents());
        waitTask(utils.cleanupOldAudioFiles());
        QVERIFY(capture.contains("Completed."));
        // 5 h 59 min is 359 minutes, the number in the log line, and one minute short of the
        // limit.
        now += 5 * kHour + 59 * kMinute;
        waitTask(utils.cleanupOldAudioFiles());
        QVERIFY(capture.contains("[CLEANUP] Skipping cleanup (last run 359 minutes ago)"));
        // The capture spans the whole test, so these counts add up over all runs: still 1 after
        // the skipped run, 2 after the next.
        QCOMPARE(capture.lines().filter("Completed.").size(), 1);
        // Exactly 360 minutes after the completed run, which is enough. It also shows that a
        // skipped run does not restart the wait, or only one minute would have passed.
        now += kMinute;
        waitTask(utils.cleanupOldAudioFiles());
        QCOMPARE(capture.lines().filter("Completed.").size(), 2);
    }
};

// Runs the tests with an event loop but without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestRecordingCleanup)
#include "test_recording_cleanup.moc"
