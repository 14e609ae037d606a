// Building a question's transcript context in a meeting with 20,000 final chunks, against reading
// 50 chunk rows by primary key in the same run: the query stops at the 50 newest, so it should
// cost little more than reading them. Rounds interleave the two, the first side alternating.

#include "bench_database.h"
#include "bench_main.h"
#include "bench_support.h"

#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/realm_utils.h"
#include "db/schema/schema.h"
#include "db/schema/transcript_objects.h"
#include "db/write_queue.h"
#include "state/room_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace mavunt;

namespace {

constexpr int kChunks = 20000;
constexpr int kRead = 50;
// Each timed sample averages this many calls, so one sample of byKey() covers 20 x 50 = 1,000 row
// reads.
constexpr int kRepeats = 20;
const QString kMeeting = QStringLiteral("m-long");

// Builds the primary key for both the rows written by Stage and the reads in byKey(), so the two
// must keep using it together; 19950 gives "m-long-chunk-19950".
QString chunkId(int n) {
    return kMeeting + QStringLiteral("-chunk-") + QString::number(n);
}

struct Stage {
    bench::BenchDatabase store;
    // Refers into store, so store has to stay declared before it.
    db::DbServices& db = store.services;

    // Chunk n is stamped n milliseconds after start (n * 1000 microseconds), so a higher number is
    // always newer and the newest 50 are 19950 to 19999, the ones byKey() reads.
    Stage() {
        const qint64 start = core::Instant::nowUtc().micros();
        const db::RealmUtils::Body body = [start](db::WriteTxn& txn) {
            for (int n = 0; n < kChunks; ++n) {
                db::RLiveTranscriptionChunk row(chunkId(n), kMeeting, QStringLiteral("rec"),
                                                core::Instant::fromMicros(start + n * 1000));
                row.text = QStringLiteral("words of chunk number %1").arg(n);
                // Speakers change every seven chunks and cycle through 0, 1 and 2: chunk 20 gives
                // 2, chunk 21 gives 0 again.
                row.speaker = n / 7 % 3;
                row.isFinal = true;
                txn.addOrUpdate(row);
                // Another meeting's chunks beside them.
                db::RLiveTranscriptionChunk other(QStringLiteral("other-") + QString::number(n),
                                                  QStringLiteral("m-other"), QStringLiteral("rec"),
                                                  core::Instant::fromMicros(start + n * 1000));
                // These rows share the timestamps of the measured meeting, so time alone can't
                // tell the two apart; only the even ones are final.
                other.isFinal = n % 2 == 0;
                txn.addOrUpdate(other);
            }
        };
        store.write(body, 120000);
    }

    // Microseconds for one context.
    double context() {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kRepeats; ++i)
            benchmark::DoNotOptimize(state::transcriptContext(*db.realm, kMeeting));
        // Nanoseconds to microseconds, then per call: 4,000,000 ns over 20 calls is 200.
        return double(clock.nsecsElapsed()) / 1e3 / kRepeats;
    }

    // Microseconds for reading the newest 50 rows one by one by key.
    double byKey() {
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < kRepeats; ++i) {
            for (int n = kChunks - kRead; n < kChunks; ++n)
                benchmark::DoNotOptimize(
                    db.realm->read<db::RLiveTranscriptionChunk>(db::PrimaryKey(chunkId(n))));
        }
        return double(clock.nsecsElapsed()) / 1e3 / kRepeats;
    }
};

void BM_TranscriptContext(benchmark::State& st) {
    constexpr int kRounds = 15;
    Stage s;
    // Checked before any timing, because context() and byKey() dereference realm and an empty
    // context would give a meaningless figure.
    if (!s.db.realm || !state::transcriptContext(*s.db.realm, kMeeting)) {
        st.SkipWithError("no database or no context");
        return;
    }
    // One discarded run of each side keeps first-use costs out of the samples.
    s.context();
    s.byKey();
    std::vector<double> context;
    std::vector<double> byKey;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return s.context(); }, [&] { return s.byKey(); }, context, byKey);
        // The samples are in microseconds, while SetIterationTime takes seconds.
        st.SetIterationTime(bench::median(context) / 1e6);
    }
    st.counters["rounds"] = kRounds;
    st.counters["context_min_us"] = bench::minimum(context);
    st.counters["context_median_us"] = bench::median(context);
    st.counters["by_key_min_us"] = bench::minimum(byKey);
    st.counters["by_key_median_us"] = bench::median(byKey);
    // Above 1 the context costs more than the key reads: 150 against 100 gives 1.5.
    st.counters["ratio_median"] = bench::median(context) / bench::median(byKey);
    st.counters["ratio_min"] = bench::minimum(context) / bench::minimum(byKey);
}
// A single iteration, since both vectors outlive the loop and a second pass would add to the same
// samples.
BENCHMARK(BM_TranscriptContext)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    return mavunt::bench::runCoreBenchmarks(argc, argv);
}
