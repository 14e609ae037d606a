/*
 * Checks the serial write queue in two ways. The slots up to deleteAllInDbKeepsMeetingDataOnly()
 * go through realmUtils.write() to a database in a temporary folder; the later ones build their
 * own queues and feed them coroutines of a known length. The database slots share one set of
 * services and find what earlier slots left behind, so they depend on Qt Test running slots in
 * declaration order. Work may start inside the call that adds it, and QCoro::waitFor() then runs
 * the event loop until a caller's result is there.
 */
#include "core/app_paths.h"
#include "core/sentry_utils.h"
#include "db/db_services.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"
#include "db/schema/schema.h"
#include "db/secure_storage.h"
#include "db/write_queue.h"

#include "db_test_support.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <stdexcept>
#include <vector>

using namespace mavunt;
using namespace std::chrono_literals;
using db::WriteQueue;
using db::WriteTxn;
using db::test::ReportCounter;

namespace {

// When each item started and ended, in milliseconds since the recorder was made.
struct Timeline {
    // All times are read from this one clock, so starts and ends can be subtracted from each
    // other.
    QElapsedTimer clock;
    // Ids are added when a body begins, so this is the order of starting, not of finishing.
    std::vector<int> order;
    // Indexed by order of starting, while `ends` is indexed by order of finishing. The same index
    // means the same item only as long as items do not overlap.
    std::vector<qint64> starts;
    std::vector<qint64> ends;

    // elapsed() is undefined on a timer that was never started, hence the start before any work is
    // made.
    Timeline() { clock.start(); }

    // Work that runs for `duration` (0: ends without waiting) and then gives `result`.
    WriteQueue::Work work(int id, std::chrono::milliseconds duration,
                          core::Status result = core::Status{}) {
        // The coroutine reaches its captures through the lambda object, so whoever runs it must
        // keep the callable alive until the task ends, not just until its first suspension. The
        // captured `this` also means the Timeline must outlive the work.
        return [this, id, duration, result]() -> QCoro::Task<core::Status> {
            order.push_back(id);
            starts.push_back(clock.elapsed());
            // Even a sleep of zero would go through the event loop; skipping it gives an item that
            // starts and ends within one call.
            if (duration.count() > 0)
                co_await QCoro::sleepFor(duration);
            ends.push_back(clock.elapsed());
            co_return result;
        };
    }
};

// Waiting on this keeps the event loop turning, so the queue's timers can fire meanwhile; a
// blocking sleep would hold them back.
QCoro::Task<void> idle(std::chrono::milliseconds duration) {
    co_await QCoro::sleepFor(duration);
}

core::Instant at(qint64 seconds) {
    return core::Instant::fromMicros(seconds * 1000000);
}

// Pads the decimal digits of n with zeros to 24 characters: oid(3) is 23 zeros and a 3. Decimal
// digits are valid hex, but a minus sign is not, so n must not be negative.
db::ObjectId oid(int n) {
    return *db::ObjectId::fromHex(QStringLiteral("%1").arg(n, 24, 10, QLatin1Char('0')));
}

// The three instants are one fixed value because no test compares them; meetings are told apart by
// id and title.
db::RMeeting meeting(const QString& id, const QString& title = {}) {
    db::RMeeting m(id, at(100), at(100), at(100));
    m.title = title;
    return m;
}

} // namespace

// Members are destroyed in reverse order, so the database services go before the temporary folder
// they work in. Keep m_dir first: m_dbServices also takes its path while being constructed.
class WriteQueueTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // What the composition root would own, for this program alone, on the temporary folder.
    db::DbServices m_dbServices{m_dir.path()};
    // Shared with the services so that the tests can look at the stored values and count the
    // writes to the storage.
    std::shared_ptr<db::MemorySecureStorage> m_secrets =
        std::make_shared<db::MemorySecureStorage>();

    // Reads the database directly instead of adding a queue item, so counting rows does not change
    // startedCount().
    template <class T> qint64 count() { return m_dbServices.realm->count<T>(); }

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        core::sentryUtils.setCrashLogPath(m_dir.filePath(QStringLiteral("crash.log")));
        // Has to happen before the first realmSetup(), which stores the encryption key through
        // this backend.
        m_dbServices.secureStorage.setBackend(m_secrets);
    }

    // Must run first: the queue exists only after the first realmSetup of the process.
    void writeBeforeSetupFailsAtOnce() {
        QVERIFY(!m_dbServices.queue);
        bool ran = false;
        auto call = m_dbServices.realmUtils.write([&ran](WriteTxn&) { ran = true; });
        const core::Status status = QCoro::waitFor(std::move(call));
        // A missing queue has its own code, distinct from kDatabaseClosed, which is what a write
        // gets once the queue exists but the database is not open.
        QCOMPARE(status.error().code, mavunt::core::errc::kNoWriteQueue);
        QVERIFY(!ran);

        QVERIFY(QCoro::waitFor(db::realmSetup(m_dbServices)));
        QVERIFY(m_dbServices.queue);
        // The pause separates an item's end from the next waiting item's start. The timeout is how
        // long a running item can hold up those behind it.
        QCOMPARE(m_dbServices.queue->pause(), std::chrono::milliseconds(10));
        QCOMPARE(m_dbServices.queue->timeout(), std::chrono::milliseconds(300));
    }

    void writesRunInOrderAndSeeEachOther() {
        std::vector<int> order;
        // All four writes are requested before any is waited for, so they have to line up behind
        // each other.
        std::vector<QCoro::Task<core::Status>> calls;
        for (int i = 0; i < 4; ++i) {
            // Each body reads the row left by the one before and appends its own digit: "0", "01",
            // "012", "0123". A body that ran too early or missed a commit would lose digits. `i`
            // is captured by value because the loop has moved on by the time a waiting body runs.
            calls.push_back(m_dbServices.realmUtils.write([i, &order](WriteTxn& txn) {
                order.push_back(i);
                auto stored = txn.find<db::RMeeting>(QStringLiteral("fifo"));
                db::RMeeting m = stored ? *stored : meeting(QStringLiteral("fifo"));
                m.title += QString::number(i);
                // Inside a lambda QVERIFY returns from the lambda only: the failure is recorded,
                // but the slot goes on.
                QVERIFY(txn.addOrUpdate(m));
            }));
        }
        QVERIFY(QCoro::waitFor(std::move(calls[0])).ok());
        // Completed after the commit: the change is visible to a direct read right away.
        QVERIFY(m_dbServices.realm->find<db::RMeeting>(QStringLiteral("fifo")));
        for (auto& call : calls)
            QVERIFY(QCoro::waitFor(std::move(call)).ok());
        QCOMPARE(order, (std::vector<int>{0, 1, 2, 3}));
        QCOMPARE(m_dbServices.realm->find<db::RMeeting>(QStringLiteral("fifo"))->title,
                 QStringLiteral("0123"));
    }

    void throwingBodyRollsBackAndTheNextRuns() {
        ReportCounter reports;
        // Two different types are stored before the throw, so the rollback is checked for more
        // than one table.
        auto throwing = m_dbServices.realmUtils.write([](WriteTxn& txn) {
            QVERIFY(txn.addOrUpdate(meeting(QStringLiteral("half"))));
            QVERIFY(txn.addOrUpdate(db::RGuestProfile(QStringLiteral("g-half"), at(1), at(1))));
            throw std::runtime_error("body failed halfway");
        });
        // Requested before the failure is waited for, so it is already in line when the first body
        // throws.
        auto next = m_dbServices.realmUtils.write(
            [](WriteTxn& txn) { QVERIFY(txn.addOrUpdate(meeting(QStringLiteral("after")))); });

        // The exception does not reach the waiting caller as an exception: it arrives as a failed
        // Status whose message holds the what() text.
        const core::Status failed = QCoro::waitFor(std::move(throwing));
        QVERIFY(!failed.ok());
        QVERIFY(failed.error().message.contains(QStringLiteral("body failed halfway")));
        QVERIFY(QCoro::waitFor(std::move(next)).ok());

        QVERIFY(!m_dbServices.realm->find<db::RMeeting>(QStringLiteral("half")));
        QVERIFY(!m_dbServices.realm->find<db::RGuestProfile>(QStringLiteral("g-half")));
        QVERIFY(m_dbServices.realm->find<db::RMeeting>(QStringLiteral("after")));
        // One throw makes exactly one report, and the successful write after it adds none.
        QCOMPARE(reports.count, 1);
    }

    void writeWithoutOpenDatabaseFailsAndTheNextIsAttempted() {
        // Takes the database away but leaves the queue in place, so the writes below are accepted
        // and then refused with kDatabaseClosed.
        QCoro::waitFor(db::deleteDbFile(m_dbServices));
        QVERIFY(!db::isRealmOpened(m_dbServices));
        int ran = 0;
        auto first = m_dbServices.realmUtils.write([&ran](WriteTxn&) { ++ran; });
        auto second = m_dbServices.realmUtils.write([&ran](WriteTxn&) { ++ran; });
        QCOMPARE(QCoro::waitFor(std::move(first)).error().code,
                 mavunt::core::errc::kDatabaseClosed);
        QCOMPARE(QCoro::waitFor(std::move(second)).error().code,
                 mavunt::core::errc::kDatabaseClosed);
        QCOMPARE(ran, 0);
        // Refused items must not stay counted as running or waiting, or later writes would be held
        // up behind them.
        QVERIFY(m_dbServices.queue->isIdle());

        // The next opening makes a new, empty file with the same key, and writes work again.
        QVERIFY(QCoro::waitFor(db::realmSetup(m_dbServices)));
        // Still one write since the program started: the first setup stored the key, and this one
        // found it.
        QCOMPARE(m_secrets->writeCount(), 1);
        // The rows "fifo" and "after" from the earlier slots went with the old file.
        QCOMPARE(count<db::RMeeting>(), 0);
        QVERIFY(QCoro::waitFor(m_dbServices.realmUtils.write([](WriteTxn& txn) {
                    QVERIFY(txn.addOrUpdate(meeting(QStringLiteral("again"))));
                })).ok());
        QCOMPARE(count<db::RMeeting>(), 1);
    }

    void deleteAllInDbKeepsMeetingDataOnly() {
        using namespace db;
        // The same profile is linked from the user and from the meeting, which makes it possible
        // to see what deleting it does to a meeting that is kept.
        const RProfile profile(QStringLiteral("p1"), QStringLiteral("Ann"),
                               QStringLiteral("G_FEMALE"), at(1));
        const RGuestProfile guest(QStringLiteral("g1"), at(1), at(1));
        QVERIFY(
            QCoro::waitFor(m_dbServices.realmUtils.write([&](WriteTxn& txn) {
                RUser user(QStringLiteral("u1"), at(1));
                user.defaultProfile = profile;
                RMeeting m = meeting(QStringLiteral("m1"));
                m.userProfiles = {profile};
                m.guestProfiles = {guest};
                RMeetingMessage message(QStringLiteral("mm1"), at(2));
                message.guestProfile = guest;
                RRoom room(QStringLiteral("r1"), QStringLiteral("RT_DIRECT"), at(1));
                // This message is not added by itself; it reaches the database only through the
                // room's link.
                room.recentMsg =
                    RMessage(oid(3), QStringLiteral("r1"), at(1), QStringLiteral("p1"));
                // A braced list is evaluated left to right and in full, so every add is attempted
                // and a single check afterwards reports the transaction's error. Separate QVERIFY
                // calls would leave the lambda at the first failure.
                const std::vector<bool> stored{
                    txn.addOrUpdate(RNotification(oid(1), QStringLiteral("NT_X"), at(1))),
                    txn.addOrUpdate(user),
                    txn.addOrUpdate(room),
                    txn.addOrUpdate(
                        RParticipant(oid(2), QStringLiteral("p1"), QStringLiteral("r1"), at(1))),
                    txn.addOrUpdate(RContact(QStringLiteral("c1"), at(1))),
                    txn.addOrUpdate(RDevice(QStringLiteral("d1"), QStringLiteral("desktop"),
                                            QStringLiteral("1.0"), at(1), at(1))),
                    txn.addOrUpdate(RFile(oid(4), QStringLiteral("p1"), QStringLiteral("file:///x"),
                                          QStringLiteral("image/png"), at(1))),
                    txn.addOrUpdate(RAnnouncement(oid(5))),
                    txn.addOrUpdate(RBusinessCard(oid(6), at(1), at(1))),
                    txn.addOrUpdate(RPeriodicEvent(oid(7), QStringLiteral("u1"),
                                                   QStringLiteral("PE_X"), at(1), at(2))),
                    txn.addOrUpdate(ROpenGraphCache(QStringLiteral("https://example.com"), at(1))),
                    txn.addOrUpdate(m),
                    txn.addOrUpdate(message),
                    txn.addOrUpdate(RLiveTranscriptionChunk(
                        QStringLiteral("ch1"), QStringLiteral("m1"), QStringLiteral("mm1"), at(3))),
                    txn.addOrUpdate(RUserMeetingSetting(QStringLiteral("u1"))),
                };
                QVERIFY2(std::all_of(stored.begin(), stored.end(), [](bool ok) { return ok; }),
                         qPrintable(txn.failed() ? txn.error()->toString() : QString()));
            })).ok());
        // The profile was linked twice but is stored once, and like the message it got its row
        // without an add of its own.
        QCOMPARE(count<RUser>(), 1);
        QCOMPARE(count<RProfile>(), 1);
        QCOMPARE(count<RMessage>(), 1);

        // Makes sure both links exist beforehand; otherwise the empty userProfiles checked at the
        // end would prove nothing.
        QCOMPARE(m_dbServices.realm->find<RMeeting>(QStringLiteral("m1"))->guestProfiles.size(), 1);
        QCOMPARE(m_dbServices.realm->find<RMeeting>(QStringLiteral("m1"))->userProfiles.size(), 1);
        // Taken just before the call, so the difference shows that the whole deletion is one queue
        // item, with no other write able to slip in between its parts.
        const quint64 startedBefore = m_dbServices.queue->startedCount();
        QCoro::waitFor(deleteAllInDb(m_dbServices.realmUtils));
        QCOMPARE(m_dbServices.queue->startedCount(), startedBefore + 1);

        QCOMPARE(count<RNotification>(), 0);
        QCOMPARE(count<RUser>(), 0);
        QCOMPARE(count<RProfile>(), 0);
        QCOMPARE(count<RRoom>(), 0);
        QCOMPARE(count<RParticipant>(), 0);
        QCOMPARE(count<RMessage>(), 0);
        QCOMPARE(count<RContact>(), 0);
        QCOMPARE(count<RDevice>(), 0);
        QCOMPARE(count<RFile>(), 0);
        QCOMPARE(count<RAnnouncement>(), 0);
        QCOMPARE(count<RBusinessCard>(), 0);
        QCOMPARE(count<RPeriodicEvent>(), 0);

        QCOMPARE(count<RMeeting>(), 2); // "m1" and "again" from the previous test
        QCOMPARE(count<RMeetingMessage>(), 1);
        QCOMPARE(count<RLiveTranscriptionChunk>(), 1);
        QCOMPARE(count<RGuestProfile>(), 1);
        QCOMPARE(count<ROpenGraphCache>(), 1);
        QCOMPARE(count<RUserMeetingSetting>(), 1);

        const auto kept = m_dbServices.realm->find<RMeeting>(QStringLiteral("m1"));
        QVERIFY(kept);
        // The meeting outlives the profiles it pointed to: its links to deleted rows vanish, while
        // links to the kept guest profiles still resolve.
        QVERIFY(kept->userProfiles.isEmpty());
        QCOMPARE(kept->guestProfiles.size(), 1);
        QCOMPARE(m_dbServices.realm->find<RMeetingMessage>(QStringLiteral("mm1"))->guestProfile->id,
                 QStringLiteral("g1"));
        // The device key stays.
        QVERIFY(m_secrets->values().contains(QLatin1String(kEncryptionKeyName)));
    }

    void runsInOrderWithAPauseBetweenItems() {
        WriteQueue queue;
        Timeline timeline;
        std::vector<QCoro::Task<core::Status>> calls;
        // Runs for 20 ms so that it is still busy while the other three are added and have to
        // wait.
        calls.push_back(queue.add(timeline.work(0, 20ms)));
        for (int id = 1; id < 4; ++id)
            calls.push_back(queue.add(timeline.work(id, 0ms)));
        // No event loop has run yet, so this state comes from the add() calls alone: item 0
        // started inside its call and the rest only joined the line.
        QCOMPARE(timeline.order, std::vector<int>{0});
        QCOMPARE(queue.waitingCount(), 3);

        for (auto& call : calls)
            QVERIFY(QCoro::waitFor(std::move(call)).ok());
        QCOMPARE(timeline.order, (std::vector<int>{0, 1, 2, 3}));
        for (int i = 1; i < 4; ++i) {
            // Items do not overlap here, so index i - 1 in `ends` really is the item before.
            const qint64 gap = timeline.starts[i] - timeline.ends[i - 1];
            // Leaves 1 ms of slack under a 10 ms pause, since elapsed() drops fractions: an end at
            // 21.0 and a start at 30.9 read as 21 and 30, a gap of 9.
            QVERIFY2(gap >= 9, qPrintable(QStringLiteral("gap %1 ms").arg(gap)));
        }
        QVERIFY(queue.isIdle());
    }

    void idleQueueStartsAtOnce() {
        // A long pause: ten writes that waited for it would take five seconds.
        WriteQueue queue(500ms);
        Timeline timeline;
        QVERIFY(QCoro::waitFor(queue.add(timeline.work(0, 0ms))).ok());
        // Much shorter than the 500 ms pause, so the immediate start below shows that the pause is
        // not owed when nothing was waiting.
        QCoro::waitFor(idle(30ms));

        // Started inside add(), before the call returned.
        auto call = queue.add(timeline.work(1, 5ms));
        // Checked before the event loop gets a turn, so the second start can only have happened
        // inside add().
        QCOMPARE(timeline.order.size(), std::size_t(2));
        QVERIFY(QCoro::waitFor(std::move(call)).ok());

        // A caller that hands over its next write right after the first completed does not
        // wait for the pause either: nothing was waiting when the first item finished.
        const qint64 before = timeline.clock.elapsed();
        for (int id = 2; id < 12; ++id)
            QVERIFY(QCoro::waitFor(queue.add(timeline.work(id, 0ms))).ok());
        const qint64 took = timeline.clock.elapsed() - before;
        // The limit lies well above ten immediate writes and well below the five seconds that ten
        // pauses would take.
        QVERIFY2(took < 2000, qPrintable(QString::number(took)));
    }

    void itemPastTheTimeoutLetsTheNextOneStart() {
        // With a 100 ms timeout and a 10 ms pause, the 300 ms item is still running when its
        // successor starts at about 110 ms.
        WriteQueue queue(10ms, 100ms);
        Timeline timeline;
        auto slow = queue.add(timeline.work(
            0, 300ms, core::Status::failure(core::errc::kAborted, QStringLiteral("own result"))));
        auto next = queue.add(timeline.work(1, 0ms));

        QVERIFY(QCoro::waitFor(std::move(next)).ok());
        QCOMPARE(timeline.order, (std::vector<int>{0, 1}));
        // Timeout plus pause is 110 ms, less 1 ms for clock rounding. An earlier start would mean
        // that one of the two was skipped.
        QVERIFY(timeline.starts[1] >= 109);
        // The single entry is the end of item 1; the slow item adds its own only at about 300 ms.
        QVERIFY2(timeline.ends.size() == 1, "the next item ran while the slow one still ran");

        const core::Status slowResult = QCoro::waitFor(std::move(slow));
        QCOMPARE(slowResult.error().code, core::errc::kAborted);
        QCOMPARE(slowResult.error().message, QStringLiteral("own result"));
        // Completed when its own work ended, not when the queue gave up counting it.
        QCOMPARE(timeline.ends.size(), std::size_t(2));
        // The second end belongs to the slow item and the second start to its successor, so this
        // shows that the two overlapped.
        QVERIFY(timeline.ends[1] > timeline.starts[1]);
        // Passing the timeout does not make the queue start the slow item again.
        QCOMPARE(queue.startedCount(), quint64(2));
    }

    void failingAndThrowingItemsDoNotStopTheQueue() {
        WriteQueue queue;
        Timeline timeline;
        auto failing =
            queue.add(timeline.work(0, 0ms, core::Status::failure(core::errc::kDataLoss)));
        // The co_return below makes this lambda a coroutine even though it is never reached, so
        // the exception is kept in the task and comes out when the task is awaited.
        auto throwing = queue.add([]() -> QCoro::Task<core::Status> {
            throw std::runtime_error("boom");
            co_return core::Status{};
        });
        // Without any co_ keyword this is a plain function: it throws out of the call itself,
        // before a task exists. The queue has to handle both ways of throwing.
        auto throwingBeforeTask = queue.add(
            []() -> QCoro::Task<core::Status> { throw std::runtime_error("not even a task"); });
        auto last = queue.add(timeline.work(3, 0ms));

        QCOMPARE(QCoro::waitFor(std::move(failing)).error().code, core::errc::kDataLoss);
        QVERIFY(
            QCoro::waitFor(std::move(throwing)).error().message.contains(QStringLiteral("boom")));
        QVERIFY(!QCoro::waitFor(std::move(throwingBeforeTask)).ok());
        QVERIFY(QCoro::waitFor(std::move(last)).ok());
        // The two throwing items do not record themselves in the timeline, so only ids 0 and 3
        // appear.
        QCOMPARE(timeline.order, (std::vector<int>{0, 3}));
    }

    // Every caller that has to wait suspends on the queue's awaiter and is resumed with its own
    // result. With GCC 12 an awaiter temporary in the co_await expression had its shared state
    // released twice (heap-use-after-free under AddressSanitizer, silent corruption without it);
    // many waiting callers in a row make sure each one's state is released exactly once.
    void waitingCallersResumeWithTheirOwnResults() {
        WriteQueue queue(0ms);
        Timeline timeline;
        std::vector<QCoro::Task<core::Status>> callers;
        for (int i = 0; i < 20; ++i) {
            // Mixes outcomes and durations: odd numbers fail with their own number as message, and
            // multiples of three end without suspending. Item 9 fails at once with "9", item 4
            // succeeds after 1 ms.
            const core::Status result =
                i % 2 ? core::Status::failure(core::errc::kAborted, QString::number(i))
                      : core::Status{};
            callers.push_back(queue.add(timeline.work(i, i % 3 ? 1ms : 0ms, result)));
        }
        for (int i = 0; i < 20; ++i) {
            const core::Status status = QCoro::waitFor(std::move(callers[std::size_t(i)]));
            QCOMPARE(status.ok(), i % 2 == 0);
            if (!status.ok())
                QCOMPARE(status.error().message, QString::number(i));
        }
        QVERIFY(queue.isIdle());
    }

    void destroyedQueueFailsItsWaitingCallers() {
        auto queue = std::make_unique<WriteQueue>();
        Timeline timeline;
        auto running = queue->add(timeline.work(0, 20ms));
        auto waiting = queue->add(timeline.work(1, 0ms));
        // At this point item 0 is asleep in its work and item 1 has not started.
        queue.reset();
        // An item that never started fails instead of leaving its caller suspended for good, while
        // the running one finishes and delivers its own result without the queue object.
        QVERIFY(!QCoro::waitFor(std::move(waiting)).ok());
        QVERIFY(QCoro::waitFor(std::move(running)).ok());
        QCOMPARE(timeline.order, std::vector<int>{0});
    }
};

// Provides a QCoreApplication, whose event loop the timers and waitFor() need, without requiring a
// display.
QTEST_GUILESS_MAIN(WriteQueueTest)
#include "test_write_queue.moc"
