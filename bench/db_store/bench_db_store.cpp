// The write queue against raw SQLCipher doing the same writes, and the opening of a full database
// against SQLCipher's own keyed opening of the same file.
//
//   bench_db_store                                 all benchmarks
//   MAVUNT_BENCH_QUEUE_ITEMS=1000 bench_db_store   fewer queued items (default 10,000; the busy
//                                                  run takes 200 by default, as every item there
//                                                  waits the queue's 10 ms pause)
//   MAVUNT_BENCH_REAL_KEYRING=1 scripts/with-keyring bench_db_store
//                                                  the key from a real keyring
//
// Every figure comes from rounds interleaved with its baseline's, the side that goes first
// alternating, each side writing into a fresh file; the counters and the printed lines give the
// minimum and the median of each side and their ratio. Goal: the queue at most 1.1 times one raw
// transaction per row (BEGIN IMMEDIATE, the INSERT, COMMIT, each prepared once).

#include "bench_database.h"
#include "bench_raw_sqlcipher.h"
#include "bench_rounds.h"

#include "core/app_paths.h"
#include "db/db_services.h"
#include "db/engine/connection.h"
#include "db/realm_setup.h"
#include "db/realm_utils.h"
#include "db/schema/schema.h"
#include "db/secure_storage.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QCoroTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <vector>

using namespace mavunt;
using namespace std::chrono_literals;
using bench::check;
using bench::median;
using bench::minimum;

namespace {

int queueItems(int fallback) {
    const int fromEnv = qEnvironmentVariableIntValue("MAVUNT_BENCH_QUEUE_ITEMS");
    return fromEnv > 0 ? fromEnv : fallback;
}

db::RContact contact(int run, int i) {
    db::RContact c(QStringLiteral("c-%1-%2").arg(run).arg(i), core::Instant::fromMicros(1000 + i));
    c.displayName = QStringLiteral("Contact %1").arg(i);
    c.email = QStringLiteral("c%1@example.com").arg(i);
    return c;
}

// The same rows written straight through SQLCipher, one transaction per row as the queue runs
// one per item, into a fresh file keyed like the queue's.
class RawWriter {
public:
    explicit RawWriter(const QString& path) {
        (void)db::Database::removeFiles(path);
        m_db = bench::openRawSqlcipher(path, QByteArray(32, '\x07'));
        m_begin = bench::prepareRaw(m_db, QStringLiteral("BEGIN IMMEDIATE"));
        m_insert = bench::prepareRaw(m_db, bench::rawInsertSql(db::RContact::descriptor()));
        m_commit = bench::prepareRaw(m_db, QStringLiteral("COMMIT"));
    }
    ~RawWriter() {
        for (sqlite3_stmt* stmt : {m_begin, m_insert, m_commit})
            sqlite3_finalize(stmt);
        sqlite3_close_v2(m_db);
    }
    RawWriter(const RawWriter&) = delete;
    RawWriter& operator=(const RawWriter&) = delete;

    void write(const db::RContact& c) {
        bench::runRaw(m_begin, "begin");
        bench::bindRawText(m_insert, 1, c.id);
        sqlite3_bind_int64(m_insert, 2, c.createdAt.micros());
        bench::bindRawText(m_insert, 3, c.phoneNumber);
        bench::bindRawText(m_insert, 4, c.phoneNumberHash);
        bench::bindRawText(m_insert, 5, c.email);
        bench::bindRawText(m_insert, 6, c.displayName);
        bench::runRaw(m_insert, "insert");
        bench::runRaw(m_commit, "commit");
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_begin = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_commit = nullptr;
};

QTemporaryDir& rawDir() {
    static QTemporaryDir dir;
    return dir;
}

QString rawPath() {
    return rawDir().filePath(QStringLiteral("raw.db"));
}

// `count` raw transactions, one after the other.
double rawRowsMs(int count) {
    RawWriter raw(rawPath());
    return bench::timedMs([&] {
        for (int i = 0; i < count; ++i)
            raw.write(contact(0, i));
    });
}

// The raw transactions paced as the busy queue paces its items: a 1 ms item first, then each
// row `pause` after the previous one ended, from the event loop.
double rawPacedMs(int count, std::chrono::milliseconds pause) {
    RawWriter raw(rawPath());
    QEventLoop loop;
    int i = 0;
    std::function<void()> next = [&] {
        raw.write(contact(0, i));
        if (++i == count)
            loop.quit();
        else
            QTimer::singleShot(pause, Qt::PreciseTimer, next);
    };
    return bench::timedMs([&] {
        QTimer::singleShot(1ms, Qt::PreciseTimer,
                           [&] { QTimer::singleShot(pause, Qt::PreciseTimer, next); });
        loop.exec();
    });
}

QCoro::Task<void> writeOneByOne(db::DbServices& services, int count) {
    for (int i = 0; i < count; ++i) {
        const db::RealmUtils::Body body = [c = contact(0, i)](db::WriteTxn& txn) {
            txn.addOrUpdate(c);
        };
        (void)co_await services.realmUtils.write(body);
    }
}

// Each write awaited before the next is handed over: the queue is idle every time, so no pause
// applies and this is the queue's and the transaction's own cost per item.
double queueAwaitedMs(int count) {
    bench::BenchDatabase db;
    check(db.ok(), "database");
    return bench::timedMs([&] { QCoro::waitFor(writeOneByOne(db.services, count)); });
}

// Hands over `count` writes from one stretch of code and waits for all of them. With `busy`, a
// slow item holds the queue first, so every write waits and the pause runs between them;
// without, each write finds the queue idle (its transaction commits within the call) and starts
// at once.
double queueHandedOverMs(int count, bool busy) {
    bench::BenchDatabase db;
    check(db.ok(), "database");
    db::DbServices& services = db.services;
    return bench::timedMs([&] {
        std::vector<QCoro::Task<core::Status>> calls;
        calls.reserve(size_t(count) + 1);
        if (busy)
            calls.push_back(services.queue->add([]() -> QCoro::Task<core::Status> {
                co_await QCoro::sleepFor(1ms);
                co_return core::Status{};
            }));
        for (int i = 0; i < count; ++i)
            calls.push_back(services.realmUtils.write(
                [c = contact(0, i)](db::WriteTxn& txn) { txn.addOrUpdate(c); }));
        for (auto& call : calls)
            (void)QCoro::waitFor(std::move(call));
    });
}

void reportPerItem(benchmark::State& state, int count, const std::vector<double>& queued,
                   const std::vector<double>& raw) {
    bench::reportAgainst(state, int(queued.size()), "queue", queued, "raw", raw);
    state.counters["items"] = count;
    state.counters["queue_median_per_item_us"] = median(queued) * 1000 / count;
    state.counters["raw_median_per_row_us"] = median(raw) * 1000 / count;
}

constexpr int kRounds = 5;

void BM_QueueAwaitedOneByOne(benchmark::State& state) {
    const int count = queueItems(10000);
    std::vector<double> queued;
    std::vector<double> raw;
    for (auto _ : state) {
        bench::interleave(
            kRounds, [&] { return queueAwaitedMs(count); }, [&] { return rawRowsMs(count); },
            queued, raw);
        state.SetIterationTime(median(queued) / 1000);
    }
    reportPerItem(state, count, queued, raw);
    const QByteArray what =
        QStringLiteral("%1 writes through the queue, each awaited").arg(count).toUtf8();
    bench::printAgainst(what.constData(), queued, "one raw transaction per row", raw, "<= 1.10x");
}

void BM_QueueHandedOverAtOnce(benchmark::State& state) {
    const bool busy = state.range(0) != 0;
    const int count = queueItems(busy ? 200 : 10000);
    const auto pause = bench::BenchDatabase().services.queue->pause();
    std::vector<double> queued;
    std::vector<double> raw;
    for (auto _ : state) {
        bench::interleave(
            busy ? 3 : kRounds, [&] { return queueHandedOverMs(count, busy); },
            [&] { return busy ? rawPacedMs(count, pause) : rawRowsMs(count); }, queued, raw);
        state.SetIterationTime(median(queued) / 1000);
    }
    reportPerItem(state, count, queued, raw);
    const QByteArray what =
        (busy ? QStringLiteral("%1 writes handed over behind a busy item (the queue pauses "
                               "between them)")
              : QStringLiteral("%1 writes handed over at once to an idle queue"))
            .arg(count)
            .toUtf8();
    bench::printAgainst(what.constData(), queued,
                        busy ? "one raw transaction per row, as paced"
                             : "one raw transaction per row",
                        raw, "<= 1.10x");
}

// The queue's own bookkeeping (item, time-out timer, coroutine hand-off) with empty work and no
// pause, against the same empty coroutines awaited without the queue.
void BM_QueueMechanics(benchmark::State& state) {
    const int count = 10000;
    db::WriteQueue queue(0ms, 300ms);
    const auto empty = []() -> QCoro::Task<core::Status> { co_return core::Status{}; };
    const auto awaitAll = [&](const std::function<QCoro::Task<core::Status>()>& make) {
        return bench::timedMs([&] {
            std::vector<QCoro::Task<core::Status>> calls;
            calls.reserve(size_t(count));
            for (int i = 0; i < count; ++i)
                calls.push_back(make());
            for (auto& call : calls)
                (void)QCoro::waitFor(std::move(call));
        });
    };
    std::vector<double> queued;
    std::vector<double> bare;
    for (auto _ : state) {
        bench::interleave(
            kRounds, [&] { return awaitAll([&] { return queue.add(empty); }); },
            [&] { return awaitAll(empty); }, queued, bare);
        state.SetIterationTime(median(queued) / 1000);
    }
    bench::reportAgainst(state, int(queued.size()), "queue", queued, "bare", bare);
    state.counters["queue_per_item_us"] = median(queued) * 1000 / count;
    bench::printAgainst("10000 empty items through the queue", queued,
                        "the same coroutines awaited without it", bare,
                        "none (the queue's bookkeeping, for the record)");
}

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

bool openFixture() {
    return QCoro::waitFor(db::realmSetup(services(), {.ignoreInitialized = true})).ok();
}

// Opening a file that holds 10,000 meetings and 100,000 messages: key from the secure store,
// SHA-256, keying, the first-page check and the schema check; against SQLCipher keyed with the
// same raw key, its first read and the same pragmas on the same file. In-process opens after the
// first are warm; each fresh process (this program with --open-once) pays what a start of the
// program pays, the keyring's round trip included when run under scripts/with-keyring.
void BM_OpenFullDatabase(benchmark::State& state) {
    if (!QCoro::waitFor(db::realmSetup(services())).ok()) {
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
    const QString path = services().setup.openedPath;
    const QByteArray rawKey = services().setup.openedRawKey;
    services().realm->close();
    std::vector<double> warm;
    std::vector<double> raw;
    std::vector<double> fresh;
    bool failed = false;
    for (auto _ : state) {
        bench::interleave(
            1,
            [&] {
                QElapsedTimer clock;
                clock.start();
                failed = failed || !openFixture();
                const double ms = double(clock.nsecsElapsed()) / 1e6;
                if (services().realm)
                    services().realm->close();
                return ms;
            },
            [&] {
                sqlite3* db = nullptr;
                const double ms =
                    bench::timedMs([&] { db = bench::openRawSqlcipher(path, rawKey, false); });
                sqlite3_close_v2(db);
                return ms;
            },
            warm, raw);
        if (failed) {
            state.SkipWithError("open failed");
            return;
        }
        state.SetIterationTime(warm.back() / 1000);
        // The in-memory key store lives in this process only; a fresh process needs the keyring.
        if (qEnvironmentVariableIsSet("MAVUNT_BENCH_REAL_KEYRING")) {
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--open-once"), fixture().dir.path()});
            if (child.waitForFinished(60000) && child.exitCode() == 0)
                fresh.push_back(QString::fromLatin1(child.readAllStandardOutput()).toDouble() *
                                1000);
        }
    }
    (void)openFixture();
    state.counters["meetings"] = double(services().realm->count<db::RMeeting>());
    state.counters["messages"] = double(services().realm->count<db::RMeetingMessage>());
    bench::reportAgainst(state, int(warm.size()), "warm", warm, "raw_open", raw);
    if (!fresh.empty()) {
        state.counters["fresh_process_min_ms"] = minimum(fresh);
        state.counters["fresh_process_median_ms"] = median(fresh);
    }
    bench::printAgainst("opening 10,000 meetings and 100,000 messages (warm)", warm,
                        "SQLCipher's keyed opening of the same file", raw,
                        "none (the key store and schema check, for the record)");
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

BENCHMARK(BM_QueueMechanics)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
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
