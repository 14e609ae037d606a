// The order in which the recognisers' pool grants its slots and whom it asks to give one up: the
// rules that keep one user, or a pile of files, from taking the recognisers from the others.
#include "speech/recognizer_slots.h"

#include "core/clock.h"

#include <QtTest>

#include <algorithm>
#include <map>
#include <thread>

using namespace mavunt::backend::speech;
using Use = RecognizerSlots::Use;
using Turn = RecognizerSlots::Turn;

namespace {

// "s:dave" is a stream of dave's, "f:dave" a file recognition of his.
std::pair<Use, std::string> claimOf(const QString& claim) {
    const QStringList parts = claim.split(QLatin1Char(':'));
    return {parts.value(0) == QLatin1String("f") ? Use::File : Use::Stream,
            parts.value(1).toStdString()};
}

QString nameOf(Turn turn) {
    switch (turn) {
    case Turn::Keep:
        return QStringLiteral("keep");
    case Turn::Yield:
        return QStringLiteral("yield");
    case Turn::Cut:
        return QStringLiteral("cut");
    }
    return {};
}

// Turns of ten seconds, five more to find a pause, on a clock the test moves.
struct TurnsFixture {
    qint64 nowMicros = 1'000'000;
    mavunt::core::FunctionClock clock{[this] { return nowMicros; }};
    std::shared_ptr<RecognizerSlots> pool;

    explicit TurnsFixture(int count,
                          RecognizerSlots::Turns turns = {.turn = std::chrono::seconds(10),
                                                          .cutAfter = std::chrono::seconds(5)})
        : pool(std::make_shared<RecognizerSlots>(count, turns, clock)) {}
    void pass(qint64 ms) { nowMicros += ms * 1000; }
};

} // namespace

class RecognizerSlotsTest : public QObject {
    Q_OBJECT

private slots:
    void grantsAndYields_data() {
        QTest::addColumn<QStringList>("holders");  // granted in this order (two slots)
        QTest::addColumn<QStringList>("waiters");  // joined in this order
        QTest::addColumn<QStringList>("yielding"); // holders asked to give their slot up
        QTest::addColumn<QString>("next");         // the waiter granted the freed slot

        QTest::newRow("a user's second stream gives way to another user's first")
            << QStringList{"s:dave", "s:dave"} << QStringList{"s:erin"} << QStringList{"s:dave#2"}
            << "s:erin";
        QTest::newRow("first streams of two users keep their slots")
            << QStringList{"s:dave", "s:frank"} << QStringList{"s:erin"} << QStringList{}
            << "s:erin";
        QTest::newRow("files give way to streams, both at once")
            << QStringList{"f:gina", "f:gina"} << QStringList{"s:erin", "s:frank"}
            << QStringList{"f:gina#1", "f:gina#2"} << "s:erin";
        QTest::newRow("a file gives way before a user's second stream")
            << QStringList{"s:dave", "f:gina"} << QStringList{"s:dave", "s:erin"}
            << QStringList{"f:gina#1"} << "s:erin";
        QTest::newRow("a user's second stream waits behind another user's first")
            << QStringList{"s:dave", "s:frank"} << QStringList{"s:dave", "s:erin"} << QStringList{}
            << "s:erin";
        QTest::newRow("a second stream comes before files")
            << QStringList{"s:dave", "s:frank"} << QStringList{"f:gina", "s:dave"} << QStringList{}
            << "s:dave";
        QTest::newRow("files take turns between their users")
            << QStringList{"f:gina", "s:dave"} << QStringList{"f:gina", "f:hugo"} << QStringList{}
            << "f:hugo";
        QTest::newRow("a file does not give way to a file")
            << QStringList{"f:gina", "f:gina"} << QStringList{"f:hugo"} << QStringList{}
            << "f:hugo";
    }

    // Two slots held as given, places waiting as given: who is asked to give way, and who gets
    // the slot that frees.
    void grantsAndYields() {
        QFETCH(QStringList, holders);
        QFETCH(QStringList, waiters);
        QFETCH(QStringList, yielding);
        QFETCH(QString, next);
        auto pool = std::make_shared<RecognizerSlots>(2);
        std::vector<std::pair<QString, RecognizerSlots::Lease>> held;
        std::map<QString, int> seen;
        for (const QString& claim : holders) {
            const auto [use, owner] = claimOf(claim);
            RecognizerSlots::Lease lease = pool->request(use, owner);
            QVERIFY(lease.granted());
            held.emplace_back(claim + QStringLiteral("#%1").arg(++seen[claim]), std::move(lease));
        }
        std::vector<std::pair<QString, RecognizerSlots::Lease>> waiting;
        for (const QString& claim : waiters) {
            const auto [use, owner] = claimOf(claim);
            RecognizerSlots::Lease lease = pool->request(use, owner);
            QVERIFY(!lease.granted());
            waiting.emplace_back(claim, std::move(lease));
        }
        QCOMPARE(pool->inUse(), 2);
        QCOMPARE(pool->waiting(), int(waiters.size()));

        QStringList asked;
        for (const auto& [name, lease] : held)
            if (lease.yieldWanted())
                asked.append(name);
        QCOMPARE(asked, yielding);

        // The slot that frees: the first asked to give way, else the last granted.
        auto freed = std::find_if(held.begin(), held.end(), [&](const auto& holder) {
            return !yielding.isEmpty() && holder.first == yielding.first();
        });
        (freed == held.end() ? held.back() : *freed).second.reset();
        QStringList granted;
        for (const auto& [name, lease] : waiting)
            if (lease.granted())
                granted.append(name);
        QCOMPARE(granted, QStringList{next});
    }

    void takesTurns_data() {
        QTest::addColumn<QStringList>("holders"); // granted in this order (two slots)
        QTest::addColumn<QStringList>("waiters"); // joined in this order
        QTest::addColumn<int>("heldMs");          // when the holders are first asked
        QTest::addColumn<int>("laterMs");         // and how long after that again
        QTest::addColumn<QStringList>("turns");   // what each holder is asked to do then

        QTest::newRow("first streams keep their slots for a turn")
            << QStringList{"s:dave", "s:frank"} << QStringList{"s:erin"} << 9900 << 0
            << QStringList{"keep", "keep"};
        QTest::newRow("the first stream holding longest gives way after its turn")
            << QStringList{"s:dave", "s:frank"} << QStringList{"s:erin"} << 10000 << 0
            << QStringList{"yield", "keep"};
        QTest::newRow("two waiters, both holders after their turn")
            << QStringList{"s:dave", "s:frank"} << QStringList{"s:erin", "s:ivan"} << 10000 << 0
            << QStringList{"yield", "yield"};
        QTest::newRow("a stream without a pause for five seconds more is cut")
            << QStringList{"s:dave", "s:frank"} << QStringList{"s:erin"} << 10000 << 5000
            << QStringList{"cut", "keep"};
        QTest::newRow("a stream has five seconds to find its pause")
            << QStringList{"s:dave", "s:frank"} << QStringList{"s:erin"} << 10000 << 4900
            << QStringList{"yield", "keep"};
        QTest::newRow("a user's second stream gives way at once, and is cut after five seconds")
            << QStringList{"s:dave", "s:dave"} << QStringList{"s:erin"} << 0 << 5000
            << QStringList{"keep", "cut"};
        QTest::newRow("a stream does not give way to its own user's")
            << QStringList{"s:dave", "s:frank"} << QStringList{"s:dave"} << 60000 << 0
            << QStringList{"keep", "keep"};
        QTest::newRow("a user's file gives way to another user's after its turn")
            << QStringList{"f:gina", "f:gina"} << QStringList{"f:hugo"} << 10000 << 0
            << QStringList{"yield", "keep"};
        QTest::newRow("a file is asked to give way, never cut")
            << QStringList{"f:gina", "f:gina"} << QStringList{"f:hugo"} << 10000 << 60000
            << QStringList{"yield", "keep"};
        QTest::newRow("users with a file each keep them against each other's next")
            << QStringList{"f:gina", "f:hugo"} << QStringList{"f:gina", "f:hugo"} << 60000 << 0
            << QStringList{"keep", "keep"};
        QTest::newRow("a stream does not take turns with a file: the file gives way at once")
            << QStringList{"s:dave", "f:gina"} << QStringList{"s:erin"} << 0 << 0
            << QStringList{"keep", "yield"};
    }

    // Holders of the same place take turns with the waiters of other users once they have held
    // their slot for a turn, the one holding longest first; a stream that finds no pause in time
    // is cut, a file only ever gives way at its pause.
    void takesTurns() {
        QFETCH(QStringList, holders);
        QFETCH(QStringList, waiters);
        QFETCH(int, heldMs);
        QFETCH(int, laterMs);
        QFETCH(QStringList, turns);
        TurnsFixture f(2);
        std::vector<RecognizerSlots::Lease> held;
        for (const QString& claim : holders) {
            const auto [use, owner] = claimOf(claim);
            held.push_back(f.pool->request(use, owner));
            QVERIFY(held.back().granted());
        }
        std::vector<RecognizerSlots::Lease> waiting;
        for (const QString& claim : waiters) {
            const auto [use, owner] = claimOf(claim);
            waiting.push_back(f.pool->request(use, owner));
            QVERIFY(!waiting.back().granted());
        }
        f.pass(heldMs);
        for (const auto& lease : held)
            lease.turn();
        f.pass(laterMs);
        QStringList asked;
        for (const auto& lease : held)
            asked.append(nameOf(lease.turn()));
        QCOMPARE(asked, turns);
    }

    // Three users talking over two slots: each gives way after its turn to the one that has
    // waited longest, so a stream that gave its slot up and asks again waits behind those that
    // waited before it; nobody is left out.
    void streamsTakeTurnsInTheOrderTheyWaited() {
        TurnsFixture f(2);
        RecognizerSlots::Lease dave = f.pool->request(Use::Stream, "dave");
        RecognizerSlots::Lease frank = f.pool->request(Use::Stream, "frank");
        RecognizerSlots::Lease erin = f.pool->request(Use::Stream, "erin");
        RecognizerSlots::Lease ivan = f.pool->request(Use::Stream, "ivan");
        f.pass(10000);
        QCOMPARE(nameOf(dave.turn()), QStringLiteral("yield"));
        dave.reset();
        QVERIFY(erin.granted());
        dave = f.pool->request(Use::Stream, "dave");
        QCOMPARE(nameOf(frank.turn()), QStringLiteral("yield"));
        QCOMPARE(nameOf(erin.turn()), QStringLiteral("keep"));
        frank.reset();
        QVERIFY(ivan.granted());
        QVERIFY(!dave.granted());
        frank = f.pool->request(Use::Stream, "frank");
        f.pass(10000);
        QCOMPARE(nameOf(erin.turn()), QStringLiteral("yield"));
        erin.reset();
        QVERIFY(dave.granted());
        QVERIFY(!frank.granted());
    }

    void waitsAreBoundedInWallTime_data() {
        QTest::addColumn<int>("users");
        // Each user's stream talks on without a pause: it gives its slot up only when cut.
        QTest::newRow("three users on two slots") << 3;
        QTest::newRow("four users on two slots") << 4;
        QTest::newRow("five users on two slots") << 5;
    }

    // The backend's turns (of ten seconds: a waiter that has waited five takes the slot of one
    // that has held it for two and a half, which is cut two and a half later when it finds no
    // pause) for users who all talk without a pause, which the pool knows only by the time they
    // hold their slot, however fast they send: with up to two and a half users a slot, nobody
    // waits longer than a turn and a half, and everybody has turns.
    void waitsAreBoundedInWallTime() {
        QFETCH(int, users);
        using std::chrono::milliseconds;
        TurnsFixture f(2, {.turn = milliseconds(10000),
                           .cutAfter = milliseconds(2500),
                           .patience = milliseconds(5000),
                           .shortestTurn = milliseconds(2500)});
        struct User {
            RecognizerSlots::Lease lease;
            qint64 askedMs = 0;
            qint64 longestWaitMs = 0;
            int turns = 0;
        };
        std::vector<User> all(static_cast<size_t>(users));
        for (int i = 0; i < users; ++i)
            all[size_t(i)].lease = f.pool->request(Use::Stream, "user" + std::to_string(i));
        qint64 nowMs = 0;
        std::vector<bool> had(static_cast<size_t>(users), false);
        for (; nowMs < 180000; nowMs += 100, f.pass(100)) {
            for (int i = 0; i < users; ++i) {
                User& user = all[size_t(i)];
                if (user.lease.granted() && !had[size_t(i)]) {
                    had[size_t(i)] = true;
                    ++user.turns;
                    user.longestWaitMs = std::max(user.longestWaitMs, nowMs - user.askedMs);
                }
                if (had[size_t(i)] && user.lease.turn() == Turn::Cut) {
                    user.lease.reset();
                    had[size_t(i)] = false;
                    user.askedMs = nowMs;
                    user.lease = f.pool->request(Use::Stream, "user" + std::to_string(i));
                }
            }
        }
        for (int i = 0; i < users; ++i) {
            const User& user = all[size_t(i)];
            qInfo("user %d: %d turns, waited %lld ms at most", i, user.turns, user.longestWaitMs);
            QVERIFY2(user.longestWaitMs <= 15000, qPrintable(QString::number(user.longestWaitMs)));
            QVERIFY(user.turns >= 180000 / 15000 / 2);
        }
    }

    // Streams come before files, but a file that has waited long enough takes its turn with
    // them, as a user's first stream would, and once it holds its slot it is not cut.
    void aFileThatWaitedLongTakesItsTurnWithStreams() {
        TurnsFixture f(1, {.turn = std::chrono::seconds(10),
                           .cutAfter = std::chrono::seconds(5),
                           .fileWaitsAtMost = std::chrono::seconds(30)});
        RecognizerSlots::Lease dave = f.pool->request(Use::Stream, "dave");
        RecognizerSlots::Lease file = f.pool->request(Use::File, "gina");
        f.pass(29900);
        QCOMPARE(nameOf(dave.turn()), QStringLiteral("keep"));
        f.pass(100);
        QCOMPARE(nameOf(dave.turn()), QStringLiteral("yield"));
        RecognizerSlots::Lease erin = f.pool->request(Use::Stream, "erin");
        dave.reset();
        QVERIFY(file.granted());
        QVERIFY(!erin.granted());
        QCOMPARE(nameOf(file.turn()), QStringLiteral("keep"));
        f.pass(60000);
        QCOMPARE(nameOf(file.turn()), QStringLiteral("yield"));
        file.reset();
        QVERIFY(erin.granted());
    }

    // Work that gave its slot up to a stream asks again with its old place: it is not sent behind
    // the files that joined after it (a segment asked for first would otherwise come last).
    void aSlotGivenUpKeepsItsPlace() {
        auto pool = std::make_shared<RecognizerSlots>(1);
        RecognizerSlots::Lease first = pool->request(Use::File, "gina");
        const quint64 place = first.joined();
        RecognizerSlots::Lease later = pool->request(Use::File, "gina");
        RecognizerSlots::Lease stream = pool->request(Use::Stream, "erin");
        QVERIFY(first.yieldWanted());
        first.reset();
        QVERIFY(stream.granted());
        RecognizerSlots::Lease again = pool->request(Use::File, "gina", {}, place);
        stream.reset();
        QVERIFY(again.granted());
        QVERIFY(!later.granted());
    }

    // A place given up while it waits leaves the queue; a grant made later is told to whoever
    // asked, once; closing grants nothing more and ends every wait.
    void waitingGrantingAndClosing() {
        auto pool = std::make_shared<RecognizerSlots>(1);
        RecognizerSlots::Lease first = pool->request(Use::Stream, "dave");
        QVERIFY(first.granted());
        int told = 0;
        RecognizerSlots::Lease file = pool->request(Use::File, "gina", [&told] { ++told; });
        {
            RecognizerSlots::Lease gone = pool->request(Use::Stream, "erin");
            QCOMPARE(pool->waiting(), 2);
        }
        QCOMPARE(pool->waiting(), 1);
        first.reset();
        QVERIFY(file.granted());
        QCOMPARE(told, 1);

        RecognizerSlots::Lease blocked;
        bool waited = true;
        std::thread waiter([&] {
            blocked = pool->acquire(Use::Stream, "erin", [] { return false; });
            waited = bool(blocked);
        });
        QTRY_COMPARE(pool->waiting(), 1);
        pool->close();
        waiter.join();
        QVERIFY(!waited);
        QVERIFY(file.closed());
        file.reset();
        QCOMPARE(pool->inUse(), 0);
        QCOMPARE(pool->waiting(), 0);
    }
};

QTEST_GUILESS_MAIN(RecognizerSlotsTest)
#include "test_backend_recognizer_slots.moc"
