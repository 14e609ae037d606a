// The meeting room's housekeeping: the stuck-message check on a real database with an injected
// clock and virtual timers, and the clean-up of recording files in a temporary folder.
#include "state/room_housekeeping.h"

#include "core/clock.h"
#include "core/logger.h"
#include "db/db_test_support.h"
#include "db/realm_utils.h"
#include "db/write_queue.h"
#include "media/virtual_timers.h"
#include "support/wait_for.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>

using namespace mavunt;
using namespace mavunt::testing;
using state::RoomHousekeeping;

namespace {

// Row times and the injected clock count in microseconds, while the virtual timers are advanced in
// milliseconds, so this factor belongs only in arithmetic on `now` and `createdAt`. Being
// `qint64`, it also makes products such as `1'800'000'000 * kSecond` 64-bit.
constexpr qint64 kSecond = 1000000;
const QString kMeeting = QStringLiteral("m1");
constexpr qint64 kMiB = 1024 * 1024;

// A database of the meeting's rows and the room's dependencies around it.
class Fixture {
public:
    // A constructor cannot report a failed open, so `realm` just stays null and a test finds out
    // with `QVERIFY(f.realm)`.
    Fixture() {
        auto opened = db::Database::open(m_dir.filePath(QStringLiteral("test.db")),
                                         db::test::testKey(), db::mavuntSchema());
        if (opened)
            realm = std::move(opened.value());
    }

    // Writes the row directly in its own transaction, so it is in the database when the call
    // returns. `storagePath` is what marks a recording as uploaded in the clean-up tests; rows
    // stored without it count as not uploaded.
    void store(const QString& id, const QString& state, qint64 createdAtMicros,
               const QString& storagePath = {}, const QString& meetingId = kMeeting) {
        db::RMeetingMessage row(id, core::Instant::fromMicros(createdAtMicros));
        row.meetingId = meetingId;
        row.type = QStringLiteral("MT_AUDIO");
        row.state = state;
        row.storagePath = storagePath;
        QVERIFY(realm->transaction([&](db::WriteTxn& txn) { txn.addOrUpdate(row); }).ok());
    }

    QString stateOf(const QString& id) const {
        return realm->find<db::RMeetingMessage>(db::PrimaryKey(id))->state;
    }

    // The callbacks capture `this` and the clock is handed over by address, so the fixture must
    // outlive what it makes. The upload and protection callbacks read their containers when
    // called, so a test can fill these before or after this call.
    std::unique_ptr<RoomHousekeeping> make(QString meetingId = kMeeting) {
        RoomHousekeeping::Dependencies deps{
            realmUtils, timers,
            // What the message layer does: the state and a new createdAt, in one write.
            [this](QString id) -> QCoro::Task<core::Status> {
                // Noted before the write, so `marked` shows each request in order, even one whose
                // row is not found. The coroutine has no suspension point and runs to its end
                // inside the call, which lets tests compare `marked` without running an event
                // loop.
                marked.append(id);
                (void)realm->transaction([&](db::WriteTxn& txn) {
                    if (auto row = txn.find<db::RMeetingMessage>(db::PrimaryKey(id))) {
                        row->state = QStringLiteral("failed");
                        // The new time restarts the row's age at zero, as a real state change
                        // would.
                        row->createdAt = core::Instant::fromMicros(clock.nowMicros());
                        txn.addOrUpdate(*row);
                    }
                });
                co_return core::Status();
            },
            [this](const QString& id) { return uploading.contains(id); },
            [this] { return protectedIds; }, docs.path()};
        deps.clock = &clock;
        return std::make_unique<RoomHousekeeping>(std::move(meetingId), std::move(deps));
    }

    // Fixed to `kMeeting`, whatever id was given to `make()`; a test of another meeting has to
    // build its own path.
    QString folder() const { return docs.path() + QStringLiteral("/audio/") + kMeeting; }

    QTemporaryDir m_dir;
    QTemporaryDir docs;
    // Declaration order matters here: `realm` and `queue` must exist before `realmUtils` is built
    // from them, and `m_dir` above is destroyed after the database that lives in it. The
    // constructor body fills `realm` only after `realmUtils` has been built.
    std::unique_ptr<db::Database> realm;
    std::unique_ptr<db::WriteQueue> queue;
    db::RealmUtils realmUtils{realm, queue};
    VirtualTimers timers;
    // The housekeeping's time: the computer's until a test gives it a function.
    core::FunctionClock clock;
    QStringList marked;
    QSet<QString> uploading;
    QStringList protectedIds;
};

// Sets the length without writing content, since the clean-up tests depend on names and sizes
// only. The parent folder must already exist, because opening a file does not create it.
void writeFile(const QString& path, qint64 size) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
}

// Lists folders as well as files, so a folder that disappeared would be noticed too. The result is
// sorted, and an expected list must be sorted the same way. A missing folder gives an empty list.
QStringList namesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

} // namespace

// Each test builds its own fixture, so no rows, files or timers carry over. The stuck-message
// tests move time by hand through the clock function and the virtual timers; the clean-up tests
// work on real files and wait for the task or its log lines.
class TestRoomHousekeeping : public QObject {
    Q_OBJECT

private slots:
    // --- stuck messages

    void stuckMessages_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("uploading");
        QTest::addColumn<int>("failedAfter"); // minutes in the log line; 0: left alone

        // The rows sit on both sides of each limit: 299 seconds is left alone and 300 fails for
        // uploading and sending, 119 and 120 do the same for pending. A state the program does not
        // know gets the shorter limit, while failed and sent are final at any age.
        QTest::newRow("uploading 4:59") << "uploading" << qint64(299) << false << 0;
        QTest::newRow("uploading 5:00") << "uploading" << qint64(300) << false << 5;
        QTest::newRow("processing 5:00") << "processing" << qint64(300) << false << 5;
        QTest::newRow("sending 4:59") << "sending" << qint64(299) << false << 0;
        QTest::newRow("sending 5:00") << "sending" << qint64(300) << false << 5;
        QTest::newRow("pending 1:59") << "pending" << qint64(119) << false << 0;
        QTest::newRow("pending 2:00") << "pending" << qint64(120) << false << 2;
        QTest::newRow("unauthorized 2:00") << "unauthorized" << qint64(120) << false << 2;
        QTest::newRow("unknown 2:00") << "unknown" << qint64(120) << false << 2;
        QTest::newRow("empty 2:00") << "" << qint64(120) << false << 2;
        QTest::newRow("failed an hour") << "failed" << qint64(3600) << false << 0;
        QTest::newRow("sent an hour") << "sent" << qint64(3600) << false << 0;
        // createdAt moves only on a state change: a long upload still running is not stuck.
        QTest::newRow("uploading 6:00 with progress") << "uploading" << qint64(360) << true << 0;
        // An age of -3600 puts `createdAt` an hour after `now`; the negative age must stay below
        // the limit and not wrap into a huge one.
        QTest::newRow("stamped in the future") << "sending" << qint64(-3600) << false << 0;
    }

    void stuckMessages() {
        QFETCH(QString, state);
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, uploading);
        QFETCH(int, failedAfter);

        // A fixed time keeps the boundary exact: with the running clock, a 299-second row could
        // reach 300 before the check. For that row `createdAt` is 1,799,999,701 seconds, in
        // microseconds.
        const qint64 now = 1'800'000'000 * kSecond;
        Fixture f;
        f.clock.setFunction([now] { return now; });
        QVERIFY(f.realm);
        f.store(QStringLiteral("msg"), state, now - ageSeconds * kSecond);
        // Another meeting's row of the same age is never this room's business.
        f.store(QStringLiteral("other"), state, now - ageSeconds * kSecond, {},
                QStringLiteral("m2"));
        if (uploading)
            f.uploading.insert(QStringLiteral("msg"));

        core::LogCapture log;
        f.make()->checkAndUpdateStuckMessages();

        const bool fails = failedAfter > 0;
        // Comparing the whole list also proves that the row of meeting `m2` was not handed to the
        // callback.
        QCOMPARE(f.marked, fails ? QStringList{QStringLiteral("msg")} : QStringList{});
        QCOMPARE(f.stateOf(QStringLiteral("msg")), fails ? QStringLiteral("failed") : state);
        QCOMPARE(f.stateOf(QStringLiteral("other")), state);
        if (fails)
            QVERIFY(log.contains(QStringLiteral("Found stuck message msg in state %1, marking as "
                                                "failed after %2 minutes")
                                     .arg(state)
                                     .arg(failedAfter)));
        else
            QVERIFY(!log.contains(QStringLiteral("Found stuck message")));
    }

    void stuckCheckRunsAtOnceThenEveryTenSecondsUntilTheRoomGoes() {
        qint64 now = 1'800'000'000 * kSecond;
        Fixture f;
        // Captured by reference, so raising `now` below moves the housekeeping's time. Advancing
        // the timers does not move this clock; the two are driven separately.
        f.clock.setFunction([&now] { return now; });
        f.store(QStringLiteral("a"), QStringLiteral("pending"), now - 60 * kSecond);
        auto housekeeping = f.make();

        housekeeping->startStuckMessageCheckTimer();
        QVERIFY(f.marked.isEmpty()); // checked at once: one minute is not stuck yet
        // Already at its five-minute limit, but stored after the immediate check, so only the next
        // tick at 10,000 ms can find it.
        f.store(QStringLiteral("b"), QStringLiteral("sending"), now - 300 * kSecond);
        f.timers.advance(9999);
        QVERIFY(f.marked.isEmpty());
        f.timers.advance(1);
        QCOMPARE(f.marked, QStringList{QStringLiteral("b")});
        // Brings `a` from 60 to 120 seconds, the pending limit. `b` is now failed and must not be
        // marked a second time.
        now += 60 * kSecond;
        f.timers.advance(10000);
        QCOMPARE(f.marked, (QStringList{QStringLiteral("b"), QStringLiteral("a")}));

        // Destroying the object must cancel its repeating timer, or a later tick would call into
        // freed memory.
        housekeeping.reset();
        QCOMPARE(f.timers.activeCount(), 0);
    }

    void stuckCheckWithoutDatabaseLogsAndGoesOn() {
        Fixture f;
        f.realm.reset();
        core::LogCapture log;
        auto housekeeping = f.make();
        housekeeping->startStuckMessageCheckTimer();
        f.timers.advance(10000);
        // One error comes from the immediate check and one from the tick at 10 seconds. The timer
        // must still be active afterwards, so a failed check does not end the later ones.
        QCOMPARE(log.count(QStringLiteral("Error checking stuck messages: ")), 2);
        QCOMPARE(f.timers.activeCount(), 1);
    }

    // --- orphaned files

    void cleanupDeletesOnlyWhatNoMessageNeeds() {
        Fixture f;
        const qint64 now = core::Clock::system().nowMicros();
        const QString uploaded = QStringLiteral("prod/meeting/m1/x.ogg");
        f.store(QStringLiteral("small"), QStringLiteral("failed"), now);
        f.store(QStringLiteral("large"), QStringLiteral("failed"), now);
        f.store(QStringLiteral("upsmall"), QStringLiteral("sent"), now, uploaded);
        f.store(QStringLiteral("uplarge"), QStringLiteral("sent"), now, uploaded);
        f.store(QStringLiteral("pend"), QStringLiteral("uploading"), now);
        f.store(QStringLiteral("up"), QStringLiteral("sent"), now, uploaded);
        f.store(QStringLiteral("conv"), QStringLiteral("failed"), now);
        f.store(QStringLiteral("raw"), QStringLiteral("failed"), now);
        // A stop in progress has its storage path before it is done with its files.
        f.store(QStringLiteral("stop"), QStringLiteral("sending"), now, uploaded);
        f.store(QStringLiteral("cur"), QStringLiteral("sent"), now);
        // Protection outranks the row: `stop` has a storage path and would otherwise lose its
        // files as uploaded.
        f.protectedIds = {QStringLiteral("cur"), QStringLiteral("stop")};

        const QString dir = f.folder();
        // A folder whose name looks like a segment, holding a part file that would be deletable
        // one level up. The clean-up must neither remove the folder nor descend into it. This call
        // also creates the meeting's folder for the files below.
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/up_seg9.pcm")));
        writeFile(dir + QStringLiteral("/up_seg9.pcm/up.pcm.part"), 10);
        const QList<std::pair<QString, qint64>> files{
            {QStringLiteral("small.pcm.part"), kMiB},
            {QStringLiteral("large.pcm.part"), kMiB + 1},
            {QStringLiteral("upsmall.pcm.part"), kMiB},
            {QStringLiteral("uplarge.pcm.part"), kMiB + 1},
            {QStringLiteral("pend_seg0.pcm"), 100},
            {QStringLiteral("pend_seg1.pcm"), 100},
            {QStringLiteral("up_seg0.pcm"), kMiB},
            {QStringLiteral("up_seg1.pcm"), kMiB},
            {QStringLiteral("up.pcm"), 2 * kMiB},
            {QStringLiteral("up.ogg"), 1000},
            {QStringLiteral("conv.pcm"), kMiB},
            {QStringLiteral("conv.ogg"), 1000},
            {QStringLiteral("raw.pcm"), 1000},
            {QStringLiteral("ghost.pcm.part"), 10},
            {QStringLiteral("ghost_seg0.pcm"), 10},
            {QStringLiteral("ghost.pcm"), 10},
            {QStringLiteral("ghost.ogg"), 10},
            {QStringLiteral("stop.pcm.part"), 10},
            {QStringLiteral("stop_seg0.pcm"), 10},
            {QStringLiteral("stop.pcm"), 10},
            {QStringLiteral("stop.ogg"), 10},
            {QStringLiteral("cur.pcm.part"), 10},
            {QStringLiteral("cur_seg0.pcm"), 10},
            {QStringLiteral("notes.wav"), 10},
        };
        for (const auto& [name, size] : files)
            writeFile(dir + QLatin1Char('/') + name, size);

        core::LogCapture log;
        waitTask(f.make()->cleanupOrphanedFilesForCurrentMeeting());

        // The `up` recordings lose their raw files because they are uploaded, yet `up.ogg` stays.
        // `conv.pcm` goes without an upload because `conv.ogg` exists, while `raw.pcm` has no
        // compressed twin and stays. Part files without an upload stay on either side of 1 MiB.
        const QStringList deleted{
            QStringLiteral("conv.pcm"),         QStringLiteral("up.pcm"),
            QStringLiteral("up_seg0.pcm"),      QStringLiteral("up_seg1.pcm"),
            QStringLiteral("uplarge.pcm.part"), QStringLiteral("upsmall.pcm.part")};
        // Whatever is not in `deleted` is expected to survive, so a file added to the table above
        // needs an entry there only if it should go.
        QStringList expected{QStringLiteral("up_seg9.pcm")};
        for (const auto& [name, size] : files) {
            if (!deleted.contains(name))
                expected.append(name);
        }
        expected.sort();
        QCOMPARE(namesIn(dir), expected);
        QCOMPARE(namesIn(dir + QStringLiteral("/up_seg9.pcm")),
                 QStringList{QStringLiteral("up.pcm.part")});

        // Two parts of 1 MiB (and a byte), two segments of 1 MiB, ".pcm" files of 2 and 1 MiB.
        QVERIFY(log.contains(QStringLiteral("[MeetingRoom] ✅ Deleted: 6 files")));
        QVERIFY(log.contains(QStringLiteral("[MeetingRoom] 💾 Space saved: 7.00 MB")));
        // Seven parts, seven segments and nine final files make 23; `notes.wav` and the folder are
        // not counted.
        QVERIFY(log.contains(QStringLiteral("[MeetingRoom] 📊 Total files scanned: 23 files")));
        QVERIFY(log.contains(QStringLiteral("[MeetingRoom] Found 7 .pcm.part files")));
        QVERIFY(log.contains(QStringLiteral("[MeetingRoom] Found 5 message(s) with segments")));
        QVERIFY(log.contains(QStringLiteral("[MeetingRoom] Found 9 final audio files")));
        QVERIFY(log.contains(
            QStringLiteral("[MeetingRoom]   Found segment: up_seg0.pcm (messageId: up)")));
        // Kept files say why.
        QCOMPARE(log.count(QStringLiteral("no message row) - left to the recording engine's "
                                          "sweep")),
                 3);
        // Lines are logged per part file, per message with segments and per pair of final files.
        // `stop` therefore gives three and `cur`, which has no final file, two. The four `ghost`
        // files give three lines in the same way.
        QCOMPARE(log.count(QStringLiteral("recording in progress)")), 5);
        QVERIFY(log.contains(QStringLiteral("[MeetingRoom]     ✅ WOULD RECOVER (2 segments, "
                                            "pending upload) - skipping for now")));
        QVERIFY(log.contains(QStringLiteral("[MeetingRoom]       .pcm: ✅ KEEP (no compressed "
                                            "version yet)")));
        QCOMPARE(log.count(QStringLiteral("[MeetingRoom]     ❌ DELETING (uploaded)")), 2);
    }

    void cleanupWithoutFolderSkipsAndCreatesNothing() {
        Fixture f;
        core::LogCapture log;
        waitTask(f.make()->cleanupOrphanedFilesForCurrentMeeting());
        QVERIFY(log.contains(
            QStringLiteral("[MeetingRoom] Audio directory does not exist, skipping cleanup")));
        QVERIFY(!log.contains(QStringLiteral("CLEANUP SUMMARY")));
        QVERIFY(!QFileInfo::exists(f.docs.path() + QStringLiteral("/audio")));
    }

    void cleanupRunsOnWhenTheRoomGoes() {
        Fixture f;
        f.store(QStringLiteral("up"), QStringLiteral("sent"), core::Clock::system().nowMicros(),
                QStringLiteral("prod/meeting/m1/up.ogg"));
        QVERIFY(QDir().mkpath(f.folder()));
        writeFile(f.folder() + QStringLiteral("/up.pcm.part"), 10);
        core::LogCapture log;
        auto housekeeping = f.make();
        housekeeping->startCleanup();
        // The room goes right after the start, so the deletion checked below must not depend on
        // the object still existing.
        housekeeping.reset();
        QTRY_VERIFY(log.contains(QStringLiteral("[MeetingRoom] ✅ Deleted: 1 files")));
        QVERIFY(namesIn(f.folder()).isEmpty());
        // The room's task learns that its room went on a later turn of the event loop, and only
        // then lets go of its frames; the worker runs on to its end. A test that ended first
        // would leave both behind.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(10000));
        QTest::qWait(50);
    }

    void cleanupRefusesAMeetingIdThatIsNoFolderName() {
        Fixture f;
        // Pasted into the path, this id would resolve to the real folder `audio/x`. The row below
        // makes the file there deletable, so it survives only if the id itself is refused.
        const QString id = QStringLiteral("../audio/x");
        f.store(QStringLiteral("a"), QStringLiteral("sent"), core::Clock::system().nowMicros(),
                QStringLiteral("prod/meeting/x/a.ogg"), id);
        QVERIFY(QDir().mkpath(f.docs.path() + QStringLiteral("/audio/x")));
        writeFile(f.docs.path() + QStringLiteral("/audio/x/a.pcm.part"), 10);
        core::LogCapture log;
        waitTask(f.make(id)->cleanupOrphanedFilesForCurrentMeeting());
        QVERIFY(
            log.contains(QStringLiteral("[MeetingRoom] ⚠️ Error cleaning orphaned files: ")));
        QCOMPARE(namesIn(f.docs.path() + QStringLiteral("/audio/x")),
                 QStringList{QStringLiteral("a.pcm.part")});
    }
};

// Supplies a core application without a GUI; the waits above need its event loop.
QTEST_GUILESS_MAIN(TestRoomHousekeeping)
#include "test_room_housekeeping.moc"
