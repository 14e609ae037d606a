// Stop-to-finalise of a one-hour recording (120 segments of 30 s): the engine's merge, segment
// deletion and conversion, run from the event loop, each against its command-line counterpart
// (`cat`, `rm`, bare FFmpeg) on an identical set of files, in rounds whose first side alternates
// (min and median of each; MAVUNT_BENCH_ROUNDS, default 4); and the longest the event loop went
// without turning while the engine worked.
#include "bench_figures.h"
#include "bench_main.h"

#include "media/meeting_utils.h"
#include "recording/buffer_path.h"

#include "support/wait_for.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

using namespace mavunt;

namespace {

constexpr int kSegments = 120;
constexpr int kSegmentSeconds = 30;

QByteArray toneSegment(int index) {
    const int count = kSegmentSeconds * recording::kSampleRate;
    QByteArray out(count * 2, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        const double level = 400.0 * (1 + (index + i / 24000) % 5);
        qToLittleEndian(qint16(std::lround(level * std::sin(2 * M_PI * 220.0 * i / 48000.0))),
                        out.data() + 2 * i);
    }
    return out;
}

bool runProcess(const QString& program, const QStringList& arguments,
                const QString& outputFile = {}) {
    QProcess process;
    if (!outputFile.isEmpty())
        process.setStandardOutputFile(outputFile);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitCode() == 0;
}

// How long the event loop went without turning, from a 1 ms timer: in wall time (which includes
// waiting for a CPU on a loaded machine) and in the UI thread's own CPU time (the work done on it).
class UiStallMeter {
public:
    UiStallMeter() {
        m_sinceTick.start();
        m_lastCpuNs = threadCpuNs();
        m_ticker.setInterval(1);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            m_longestWallMs = std::max(m_longestWallMs, m_sinceTick.restart());
            const qint64 cpu = threadCpuNs();
            m_longestBusyNs = std::max(m_longestBusyNs, cpu - m_lastCpuNs);
            m_lastCpuNs = cpu;
        });
        m_ticker.start();
    }
    void stop() { m_ticker.stop(); }
    qint64 longestWallMs() const { return m_longestWallMs; }
    double longestBusyMs() const { return double(m_longestBusyNs) / 1e6; }

private:
    static qint64 threadCpuNs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
    }

    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_longestWallMs = 0;
    qint64 m_lastCpuNs = 0;
    qint64 m_longestBusyNs = 0;
};

using mavunt::bench::median;
using mavunt::bench::minimum;

int rounds() {
    const int fromEnv = qEnvironmentVariableIntValue("MAVUNT_BENCH_ROUNDS");
    return fromEnv > 0 ? fromEnv : 4;
}

// The segments of a one-hour recording, on disk as they are by its end.
std::optional<QStringList> writeSegments(const QString& folder, const QString& stem) {
    QDir().mkpath(folder);
    QStringList segments;
    for (int n = 0; n < kSegments; ++n) {
        const QString path = folder + QStringLiteral("/%1_seg%2.pcm").arg(stem).arg(n);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(toneSegment(n)) < 0 || !file.flush() ||
            ::fdatasync(file.handle()) != 0)
            return std::nullopt;
        segments.append(path);
    }
    return segments;
}

struct Steps {
    double join = 0;
    double remove = 0;
    double convert = 0;
    double total() const { return join + remove + convert; }
};

// The same work by hand: cat, rm and FFmpeg with the engine's arguments, each a process.
std::optional<Steps> runBaseline(const QString& folder, const QStringList& segments) {
    const QString bare = folder + QStringLiteral("/bare");
    QFile::remove(bare + QStringLiteral(".ogg"));
    Steps steps;
    QElapsedTimer clock;
    clock.start();
    if (!runProcess(QStringLiteral("cat"), segments, bare + ".pcm"))
        return std::nullopt;
    steps.join = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    if (!runProcess(QStringLiteral("rm"), QStringList{QStringLiteral("-f")} + segments))
        return std::nullopt;
    steps.remove = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    if (!runProcess(
            QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-y"), QStringLiteral("-nostdin")} +
                media::MeetingUtils::opusArguments(bare + ".pcm", bare + ".ogg",
                                                   media::MeetingUtils::kDefaultOpusBitrateKbps)))
        return std::nullopt;
    steps.convert = double(clock.nsecsElapsed()) / 1e6;
    QFile::remove(bare + QStringLiteral(".pcm"));
    QFile::remove(bare + QStringLiteral(".ogg"));
    return steps;
}

struct EngineRun {
    Steps steps;
    qint64 stallMergeMs = 0;
    qint64 stallConvertMs = 0;
    double busyMs = 0;
};

// The engine as the stop runs it: merge off the UI thread, the segments deleted off it, FFmpeg as
// a child process, all awaited from the event loop.
std::optional<EngineRun> runEngine(media::MeetingUtils& files, const QString& folder,
                                   const QStringList& segments) {
    EngineRun run;
    const QString base = folder + QStringLiteral("/m");
    QFile::remove(base + QStringLiteral(".ogg"));
    UiStallMeter merging;
    QElapsedTimer clock;
    clock.start();
    const auto merged =
        testing::waitTask(files.mergePcmSegments(base + QStringLiteral(".pcm"), segments));
    run.steps.join = double(clock.nsecsElapsed()) / 1e6;
    clock.restart();
    const int deleted = testing::waitTask(files.deletePcmSegments(segments));
    run.steps.remove = double(clock.nsecsElapsed()) / 1e6;
    merging.stop();
    UiStallMeter converting;
    clock.restart();
    const auto converted = testing::waitTask(files.compressPcmToCompatibleFile(base));
    run.steps.convert = double(clock.nsecsElapsed()) / 1e6;
    converting.stop();
    if (!merged || deleted != kSegments || !converted || !converted->isSuccess())
        return std::nullopt;
    run.stallMergeMs = merging.longestWallMs();
    run.stallConvertMs = converting.longestWallMs();
    run.busyMs = std::max(merging.longestBusyMs(), converting.longestBusyMs());
    QFile::remove(base + QStringLiteral(".pcm"));
    QFile::remove(base + QStringLiteral(".ogg"));
    return run;
}

void BM_StopToFinalizeOneHour(benchmark::State& state) {
    QTemporaryDir dir;
    const QString docs = dir.filePath(QStringLiteral("docs"));
    const QString meeting = QStringLiteral("bench-meeting");
    // The engine works in the meeting's audio folder; the baseline in a folder beside it, on the
    // same disk.
    const QString audio = docs + QStringLiteral("/audio/") + meeting;
    const QString byHand = dir.filePath(QStringLiteral("by-hand"));
    media::MeetingUtils files(nullptr);
    files.setDocumentsDir(docs);

    std::vector<Steps> baseline;
    std::vector<Steps> engine;
    qint64 stallMerge = 0;
    qint64 stallConvert = 0;
    double busy = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds(); ++round) {
            // Both sides get fresh segments before either runs; the side that goes first
            // alternates, so neither always meets a warmer cache.
            const auto ownSegments = writeSegments(audio, QStringLiteral("m"));
            const auto handSegments = writeSegments(byHand, QStringLiteral("h"));
            if (!ownSegments || !handSegments) {
                state.SkipWithError("cannot write the segments");
                return;
            }
            std::optional<Steps> hand;
            std::optional<EngineRun> own;
            if (round % 2 == 0) {
                hand = runBaseline(byHand, *handSegments);
                own = runEngine(files, audio, *ownSegments);
            } else {
                own = runEngine(files, audio, *ownSegments);
                hand = runBaseline(byHand, *handSegments);
            }
            if (!hand || !own) {
                state.SkipWithError(!hand ? "cat, rm or bare FFmpeg failed"
                                          : "the engine's merge, deletion or conversion failed");
                return;
            }
            baseline.push_back(*hand);
            engine.push_back(own->steps);
            stallMerge = std::max(stallMerge, own->stallMergeMs);
            stallConvert = std::max(stallConvert, own->stallConvertMs);
            busy = std::max(busy, own->busyMs);
        }
    }
    const auto pick = [](const std::vector<Steps>& runs, double Steps::*step) {
        std::vector<double> out;
        for (const Steps& s : runs)
            out.push_back(s.*step);
        return out;
    };
    const auto totals = [](const std::vector<Steps>& runs) {
        std::vector<double> out;
        for (const Steps& s : runs)
            out.push_back(s.total());
        return out;
    };
    const auto report = [&](const std::string& name, const std::vector<double>& ours,
                            const std::vector<double>& theirs, const std::string& theirName) {
        state.counters[name + "_min_ms"] = minimum(ours);
        state.counters[name + "_median_ms"] = median(ours);
        state.counters[theirName + "_min_ms"] = minimum(theirs);
        state.counters[theirName + "_median_ms"] = median(theirs);
        state.counters[name + "_ratio"] = median(ours) / std::max(1e-3, median(theirs));
        std::printf("%-8s engine median %9.1f ms (min %9.1f) | %-6s median %9.1f ms (min %9.1f) "
                    "| ratio %.2fx\n",
                    name.c_str(), median(ours), minimum(ours), theirName.c_str(), median(theirs),
                    minimum(theirs), median(ours) / std::max(1e-3, median(theirs)));
    };
    state.counters["rounds"] = double(engine.size());
    report("merge", pick(engine, &Steps::join), pick(baseline, &Steps::join), "cat");
    report("delete", pick(engine, &Steps::remove), pick(baseline, &Steps::remove), "rm");
    report("convert", pick(engine, &Steps::convert), pick(baseline, &Steps::convert), "ffmpeg");
    report("total", totals(engine), totals(baseline), "by_hand");
    state.SetIterationTime(median(totals(engine)) / 1000);
    state.counters["ui_stall_merge_ms"] = double(stallMerge);
    state.counters["ui_stall_convert_ms"] = double(stallConvert);
    state.counters["ui_longest_busy_ms"] = busy;
}
BENCHMARK(BM_StopToFinalizeOneHour)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace

int main(int argc, char** argv) {
    return mavunt::bench::runCoreBenchmarks(argc, argv);
}
