// The write queue against raw SQLite, and the opening of a full database.
//
//   bench_db_store                                 all benchmarks
//   MAVUNT_BENCH_QUEUE_ITEMS=1000 bench_db_store   fewer queued items (the busy run takes 10 ms
//                                                  each)
//   MAVUNT_BENCH_REAL_KEYRING=1 scripts/with-keyring bench_db_store
//                                                  the key from a real keyring
//
// Every figure is measured over several rounds in the same run as its baseline; the counters give
// the minimum and the median of the rounds.

#include "bench_figures.h"

#include "core/app_paths.h"
#include "db/db_services.h"
#include "db/engine/connection.h"
#include "db/engine/ddl.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"
#include "db/schema/schema.h"
#include "db/secure_storage.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace mavunt;
using namespace std::chrono_literals;

namespace {

int queueItems() {
    const int fromEnv = qEnvironmentVariableIntValue("MAVUNT_BENCH_QUEUE_ITEMS");
    return fromEnv > 0 ? fromEnv : 10000;
}

db::RContact contact(int run, int i) {
    db::RContact c(QStringLiteral("c-%1-%2").arg(run).arg(i), core::Instant::fromMicros(1000 + i));
    c.displayName = QStringLiteral("Contact %1").arg(i);
    c.email = QStringLiteral("c%1@example.com").arg(i);
    return c;
}

// The same rows straight through SQLite with the INSERT prepared once and reset after each row,
// as a program that knows its statement would write them: in one transaction, or, as the fair
// baseline of a queued write, one transaction (BEGIN IMMEDIATE ... COMMIT) per row, as the queue
// runs one per item.
double rawInsertSeconds(const QString& path, int count, bool transactionPerRow = false) {
    QFile::remove(path);
    auto conn = db::Connection::open(path, QByteArray(32, '\x11'));
    if (!conn)
        return -1;
    for (const QString& sql : db::ddl::createStatements(db::mavuntSchema()))
        (void)conn.value()->exec(sql);
    const QStringList columns = db::ddl::columnNames(db::RContact::descriptor());
    QStringList params;
    QStringList quoted;
    for (int i = 1; i <= columns.size(); ++i)
        params << QStringLiteral("?%1").arg(i);
    for (const QString& column : columns)
        quoted << db::ddl::quoted(column);
    const QString insert = QStringLiteral("INSERT INTO \"RContact\" (%1) VALUES (%2)")
                               .arg(quoted.join(QLatin1Char(',')), params.join(QLatin1Char(',')));
    const QString begin = QStringLiteral("BEGIN IMMEDIATE");
    const QString commit = QStringLiteral("COMMIT");

    QElapsedTimer clock;
    clock.start();
    const auto stmt = conn.value()->prepare(insert, false);
    if (!stmt)
        return -1;
    if (!transactionPerRow)
        (void)conn.value()->exec(begin);
    for (int i = 0; i < count; ++i) {
        if (transactionPerRow)
            (void)conn.value()->exec(begin);
        const db::RContact c = contact(0, i);
        const std::vector<db::SqlValue> values{
            db::SqlValue(c.id),          db::SqlValue(c.createdAt.micros()),
            db::SqlValue(c.phoneNumber), db::SqlValue(c.phoneNumberHash),
            db::SqlValue(c.email),       db::SqlValue(c.displayName)};
        stmt->bindAll(values);
        stmt->step();
        stmt->reset();
        if (transactionPerRow)
            (void)conn.value()->exec(commit);
    }
    if (!transactionPerRow)
        (void)conn.value()->exec(commit);
    return clock.nsecsElapsed() / 1e9;
}

using mavunt::bench::median;
using mavunt::bench::minimum;

constexpr int kRounds = 5;

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<db::MemorySecureStorage> secrets = std::make_shared<db::MemorySecureStorage>();
    // The database part of the composition root, in the fixture's folder; main closes it before
    // the application object goes.
    std::unique_ptr<db::DbServices> services;

    Fixture() {
        qputenv("MAVUNT_DATA_DIR", dir.path().toLocal8Bit());
        services = std::make_unique<db::DbServices>(dir.path());
        // The real credential store adds its round trip to the opening; run the program under
        // scripts/with-keyring for that.
        if (!qEnvironmentVariableIsSet("MAVUNT_BENCH_REAL_KEYRING"))
            services->secureStorage.setBackend(secrets);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

db::DbServices& services() {
    return *fixture().services;
}

bool ensureOpen() {
    return QCoro::waitFor(db::realmSetup(services())).ok();
}

int g_run = 0;

QCoro::Task<void> writeOneByOne(int count, int run) {
    for (int i = 0; i < count; ++i) {
        const db::RealmUtils::Body body = [c = contact(run, i)](db::WriteTxn& txn) {
            txn.addOrUpdate(c);
        };
        (void)co_await services().realmUtils.write(body);
    }
}

// Hands over `count` writes from one stretch of code and waits for all of them. With `busy`, a
// slow item holds the queue first, so every write waits and the 10 ms pause runs between them;
// without, each write finds the queue idle (its transaction commits within the call) and starts
// at once.
double handOver(int count, bool busy) {
    const int run = ++g_run;
    QElapsedTimer clock;
    clock.start();
    std::vector<QCoro::Task<core::Status>> calls;
    calls.reserve(size_t(count) + 1);
    if (busy)
        calls.push_back(services().queue->add([]() -> QCoro::Task<core::Status> {
            co_await QCoro::sleepFor(1ms);
            co_return core::Status{};
        }));
    for (int i = 0; i < count; ++i)
        calls.push_back(services().realmUtils.write(
            [c = contact(run, i)](db::WriteTxn& txn) { txn.addOrUpdate(c); }));
    for (auto& call : calls)
        (void)QCoro::waitFor(std::move(call));
    return clock.nsecsElapsed() / 1e9;
}

void BM_QueueHandedOverAtOnce(benchmark::State& state) {
    if (!ensureOpen()) {
        state.SkipWithError("no database");
        return;
    }
    const int count = queueItems();
    const double raw = rawInsertSeconds(fixture().dir.filePath(QStringLiteral("raw.db")), count);
    double seconds = 0;
    for (auto _ : state) {
        seconds = handOver(count, state.range(0) != 0);
        state.SetIterationTime(seconds);
    }
    const double perItemMs = seconds * 1000 / count;
    state.counters["items"] = count;
    state.counters["per_item_ms"] = perItemMs;
    if (state.range(0) != 0)
        state.counters["beyond_pause_ms"] = perItemMs - 10.0;
    state.counters["raw_total_ms"] = raw * 1000;
    state.counters["ratio_to_raw"] = seconds / raw;
}

// Each write awaited before the next is handed over: the queue is idle every time, so no
// pause applies and this is the queue's and the transaction's own cost per item, against one raw
// transaction per row. Rounds alternate between the two so both see the same machine.
void BM_QueueAwaitedOneByOne(benchmark::State& state) {
    if (!ensureOpen()) {
        state.SkipWithError("no database");
        return;
    }
    const int count = queueItems();
    std::vector<double> queued;
    std::vector<double> raw;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            raw.push_back(
                rawInsertSeconds(fixture().dir.filePath(QStringLiteral("raw.db")), count, true));
            QElapsedTimer clock;
            clock.start();
            QCoro::waitFor(writeOneByOne(count, ++g_run));
            queued.push_back(clock.nsecsElapsed() / 1e9);
        }
        state.SetIterationTime(median(queued));
    }
    state.counters["items"] = count;
    state.counters["rounds"] = kRounds;
    state.counters["min_per_item_us"] = minimum(queued) * 1e6 / count;
    state.counters["median_per_item_us"] = median(queued) * 1e6 / count;
    state.counters["raw_min_per_row_us"] = minimum(raw) * 1e6 / count;
    state.counters["raw_median_per_row_us"] = median(raw) * 1e6 / count;
    state.counters["ratio_to_raw_median"] = median(queued) / median(raw);
}

// The queue's own bookkeeping (item, time-out timer, coroutine hand-off), with empty work and
// no pause.
void BM_QueueMechanics(benchmark::State& state) {
    const int count = 10000;
    db::WriteQueue queue(0ms, 300ms);
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        std::vector<QCoro::Task<core::Status>> calls;
        calls.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            calls.push_back(
                queue.add([]() -> QCoro::Task<core::Status> { co_return core::Status{}; }));
        for (auto& call : calls)
            (void)QCoro::waitFor(std::move(call));
        seconds = clock.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
    }
    state.counters["per_item_us"] = seconds * 1e6 / count;
}

// Opening a file that holds 10,000 meetings and 100,000 messages: key from the secure store,
// SHA-256, keying, the first-page check and the schema check. In-process opens after the first
// are warm; each fresh process (this program with --open-once) pays what a start of the program
// pays, the keyring's round trip included when run under scripts/with-keyring.
void BM_OpenFullDatabase(benchmark::State& state) {
    if (!ensureOpen()) {
        state.SkipWithError("no database");
        return;
    }
    static bool filled = false;
    if (!filled) {
        const core::Status status = services().realm->transaction([](db::WriteTxn& txn) {
            const core::Instant t = core::Instant::fromMicros(1700000000000000);
            for (int m = 0; m < 10000; ++m) {
                db::RMeeting meeting(QStringLiteral("meeting-%1").arg(m), t, t, t);
                meeting.title = QStringLiteral("Weekly sync %1").arg(m);
                txn.addOrUpdate(meeting);
                for (int k = 0; k < 10; ++k) {
                    db::RMeetingMessage message(QStringLiteral("message-%1-%2").arg(m).arg(k), t);
                    message.meetingId = meeting.id;
                    message.text = QStringLiteral("Message %1 of meeting %2").arg(k).arg(m);
                    txn.addOrUpdate(message);
                }
            }
        });
        if (!status) {
            state.SkipWithError(qPrintable(status.error().toString()));
            return;
        }
        filled = true;
    }
    services().realm->close();
    std::vector<double> warm;
    std::vector<double> fresh;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const bool ok =
            QCoro::waitFor(db::realmSetup(services(), {.ignoreInitialized = true})).ok();
        warm.push_back(clock.nsecsElapsed() / 1e9);
        if (!ok) {
            state.SkipWithError("open failed");
            return;
        }
        state.SetIterationTime(warm.back());
        state.PauseTiming();
        services().realm->close();
        // The in-memory key store lives in this process only; a fresh process needs the keyring.
        if (qEnvironmentVariableIsSet("MAVUNT_BENCH_REAL_KEYRING")) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--open-once"), fixture().dir.path()});
            if (child.waitForFinished(60000) && child.exitCode() == 0)
                fresh.push_back(QString::fromLatin1(child.readAllStandardOutput()).toDouble());
        }
        state.ResumeTiming();
    }
    (void)QCoro::waitFor(db::realmSetup(services(), {.ignoreInitialized = true}));
    state.counters["meetings"] = double(services().realm->count<db::RMeeting>());
    state.counters["messages"] = double(services().realm->count<db::RMeetingMessage>());
    state.counters["warm_min_ms"] = minimum(warm) * 1000;
    state.counters["warm_median_ms"] = median(warm) * 1000;
    if (!fresh.empty()) {
        state.counters["fresh_process_min_ms"] = minimum(fresh) * 1000;
        state.counters["fresh_process_median_ms"] = median(fresh) * 1000;
    }
}

// --open-once <data dir>: opens the database once, as a start of the program does, and prints
// the seconds it took from the process's own start of the opening.
int openOnce(const QString& dataDir) {
    qputenv("MAVUNT_DATA_DIR", dataDir.toLocal8Bit());
    db::DbServices services(dataDir);
    QElapsedTimer clock;
    clock.start();
    const bool ok = QCoro::waitFor(db::realmSetup(services)).ok();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!ok)
        return 1;
    std::printf("%.6f\n", seconds);
    return 0;
}

} // namespace

BENCHMARK(BM_QueueMechanics)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QueueAwaitedOneByOne)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
// Argument 0: the queue is idle; 1: a slow item holds it, so the pause applies to every write.
BENCHMARK(BM_QueueHandedOverAtOnce)
    ->ArgName("busy")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_OpenFullDatabase)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--open-once")
        return openOnce(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fixture().services.reset();
    return 0;
}
