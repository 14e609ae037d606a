// Snapshot delivery latency and upload throughput against the local backend on loopback.
// Run: build/bench/cloud/bench_cloud (the backend keeps its data in a temporary folder on disk)
#include "bench_rounds.h"

#include "local_backend.h"
#include "wait_for.h"

#include "cloud/cloud_app.h"
#include "cloud/file_storage.h"
#include "core/clock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSemaphore>
#include <QTemporaryDir>

#include <algorithm>
#include <thread>

using namespace mavunt;

namespace {

std::unique_ptr<testing::LocalBackend> g_backend;

std::shared_ptr<cloud::CloudApp> signedInApp(const QString& uid) {
    cloud::CloudAppOptions options = cloud::CloudAppOptions::builtIn(core::DotEnv());
    options.host = g_backend->host();
    options.port = g_backend->port();
    cloud::CloudAppDependencies dependencies;
    dependencies.cachePath = QStringLiteral(":memory:");
    auto app = cloud::CloudApp::initialize(options, dependencies);
    (void)testing::waitTask(app->enablePersistence());
    const auto token = g_backend->control().mintCustomToken(uid);
    (void)testing::waitTask(app->auth()->signInWithCustomToken(*token));
    return app;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// Time from the backend's commit of a write to the listener's callback in the program, over
// 1,000 writes, one at a time. Both sides read the same system clock. It has no baseline: the
// only other listener would be a second client of the same protocol, which would measure that
// client; the figure is held to its absolute goal (median under 5 ms) instead.
void BM_SnapshotDelivery(benchmark::State& state) {
    constexpr int kWrites = 1000;
    auto app = signedInApp(QStringLiteral("bench-user"));
    const QString path = QStringLiteral("meeting/bench");
    (void)g_backend->control().writeDocument(
        path, cloud::WriteMode::Set,
        {{"participantIds", QStringList{QStringLiteral("bench-user")}}, {"n", -1}});
    for (auto _ : state) {
        std::vector<double> latencies;
        latencies.reserve(kWrites);
        QSemaphore next;
        QEventLoop loop;
        QObject context;
        // -1: the first snapshot, which shows the document as set up.
        int expected = -1;
        auto registration = app->firestore()->doc(path).addSnapshotListener(
            &context, [&](const core::Result<cloud::DocumentSnapshot>& snapshot) {
                const qint64 now = core::Clock::system().nowMicros();
                if (!snapshot ||
                    snapshot->get(QStringLiteral("n")).toInt() != std::optional<qint64>(expected))
                    return;
                if (expected >= 0)
                    latencies.push_back(double(now - snapshot->updateTime().micros()) / 1000.0);
                if (++expected == kWrites)
                    loop.quit();
                else
                    next.release();
            });
        std::thread writer([&] {
            for (int i = 0; i < kWrites; ++i) {
                next.acquire();
                (void)g_backend->control().writeDocument(path, cloud::WriteMode::Update,
                                                         {{"n", i}});
            }
        });
        loop.exec();
        writer.join();
        registration.remove();
        const double median = percentile(latencies, 0.5);
        state.SetIterationTime(median / 1000.0);
        state.counters["writes"] = double(latencies.size());
        state.counters["median_ms"] = median;
        state.counters["p95_ms"] = percentile(latencies, 0.95);
        state.counters["goal_ms"] = 5.0;
        state.counters["goal_met"] = median < 5.0 ? 1 : 0;
    }
}

using mavunt::bench::median;

// A 100 MB file uploaded over loopback to a backend that stores on disk, against `cp` of the same
// file on the same disk, in interleaved rounds of the same run, the first side alternating.
void BM_UploadThroughput(benchmark::State& state) {
    constexpr qint64 kBytes = 100LL * 1024 * 1024;
    constexpr int kRounds = 5;
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.bin"));
    {
        QFile file(source);
        file.open(QIODevice::WriteOnly);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        QRandomGenerator generator(7);
        for (qint64 written = 0; written < kBytes; written += block.size()) {
            generator.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
            file.write(block);
        }
    }
    auto app = signedInApp(QStringLiteral("bench-user"));
    // Meeting files belong to the meeting's participants.
    (void)g_backend->control().writeDocument(
        QStringLiteral("meeting/bench"), cloud::WriteMode::Merge,
        {{"participantIds", QStringList{QStringLiteral("bench-user")}}});
    bool failed = false;
    std::vector<double> copies;
    std::vector<double> uploads;
    for (auto _ : state) {
        bench::interleave(
            kRounds,
            [&] {
                return bench::timedMs([&] {
                    auto task = app->storage()
                                    ->ref(QStringLiteral("prod/meeting/bench/upload.bin"))
                                    .putFile(source);
                    failed = failed || !testing::waitTask(task->result());
                });
            },
            [&] {
                const QString target = dir.filePath(QStringLiteral("copy.bin"));
                QFile::remove(target);
                return bench::timedMs([&] {
                    failed =
                        failed || QProcess::execute(QStringLiteral("cp"), {source, target}) != 0;
                });
            },
            uploads, copies);
        if (failed) {
            state.SkipWithError("the upload or the copy failed");
            return;
        }
        state.SetIterationTime(median(uploads) / 1000);
    }
    const double mb = double(kBytes) / (1024.0 * 1024.0);
    bench::reportAgainst(state, kRounds, "upload", uploads, "cp", copies);
    state.counters["upload_median_MBps"] = mb / (median(uploads) / 1000);
    state.counters["cp_median_MBps"] = mb / (median(copies) / 1000);
    bench::printAgainst("upload of 100 MB to the local backend", uploads, "cp of the same file",
                        copies, "<= 3.33x (the upload at least 0.3 of cp's rate)");
}

BENCHMARK(BM_SnapshotDelivery)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadThroughput)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // On disk, as the uploads' baseline (cp) is: the backend stores each upload as a file.
    QTemporaryDir data;
    QString error;
    g_backend = testing::LocalBackend::start(
        testing::LocalBackend::Options{true, data.path(), 0, {}}, &error);
    if (!g_backend) {
        fprintf(stderr, "cannot start the backend: %s\n", qPrintable(error));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_backend.reset();
    return 0;
}
