// Stop-to-finalise of a one-hour recording (120 segments of 30 s): the engine's merge, segment
// deletion and conversion, run from the event loop, against `cat` and bare FFmpeg on the same
// files in the same run; and the longest the event loop went without turning while the engine
// worked.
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

#include <cmath>
#include <ctime>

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

void BM_StopToFinalizeOneHour(benchmark::State& state) {
    QTemporaryDir dir;
    const QString docs = dir.filePath(QStringLiteral("docs"));
    const QString meeting = QStringLiteral("bench-meeting");
    const QString audio = docs + QStringLiteral("/audio/") + meeting;
    QDir().mkpath(audio);
    QStringList segments;
    for (int n = 0; n < kSegments; ++n) {
        const QString path = audio + QStringLiteral("/m_seg%1.pcm").arg(n);
        QFile file(path);
        // On disk, as the segments of a real recording are by its end.
        if (!file.open(QIODevice::WriteOnly) || file.write(toneSegment(n)) < 0 || !file.flush() ||
            ::fdatasync(file.handle()) != 0) {
            state.SkipWithError("cannot write the segments");
            return;
        }
        segments.append(path);
    }
    media::MeetingUtils files;
    files.setDocumentsDir(docs);

    for (auto _ : state) {
        // The same work by hand first, while the segments are still there: cat, then FFmpeg
        // with the same arguments.
        const QString bare = audio + QStringLiteral("/bare");
        QFile::remove(bare + QStringLiteral(".ogg"));
        QElapsedTimer baseline;
        baseline.start();
        const bool catted = runProcess(QStringLiteral("cat"), segments, bare + ".pcm");
        const qint64 catMs = baseline.elapsed();
        const bool encoded = runProcess(
            QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-y"), QStringLiteral("-nostdin")} +
                media::MeetingUtils::opusArguments(bare + ".pcm", bare + ".ogg",
                                                   media::MeetingUtils::kDefaultOpusBitrateKbps));
        const qint64 baselineMs = baseline.elapsed();
        QFile::remove(bare + QStringLiteral(".pcm"));
        if (!catted || !encoded) {
            state.SkipWithError("cat or bare FFmpeg failed");
            return;
        }

        // The engine as the stop runs it: merge off the UI thread, the segments deleted off it,
        // FFmpeg as a child process, all awaited from the event loop.
        UiStallMeter merging;
        QElapsedTimer engine;
        engine.start();
        const QString base = audio + QStringLiteral("/m");
        QFile::remove(base + QStringLiteral(".ogg"));
        const auto merged =
            testing::waitTask(files.mergePcmSegments(base + QStringLiteral(".pcm"), segments));
        const qint64 mergeMs = engine.elapsed();
        const int deleted = testing::waitTask(files.deletePcmSegments(segments));
        const qint64 deleteMs = engine.elapsed() - mergeMs;
        merging.stop();
        UiStallMeter converting;
        const auto converted = testing::waitTask(files.compressPcmToCompatibleFile(base));
        const qint64 engineMs = engine.elapsed();
        converting.stop();
        if (!merged || deleted != kSegments || !converted || !converted->isSuccess()) {
            state.SkipWithError("the engine's merge, deletion or conversion failed");
            return;
        }
        state.counters["engine_ms"] = double(engineMs);
        state.counters["cat_ffmpeg_ms"] = double(baselineMs);
        state.counters["cat_ms"] = double(catMs);
        state.counters["merge_ms"] = double(mergeMs);
        state.counters["delete_ms"] = double(deleteMs);
        // FFmpeg's share apart: on a loaded machine its run time varies by seconds either way.
        state.counters["ffmpeg_ms"] = double(baselineMs - catMs);
        state.counters["convert_ms"] = double(engineMs - mergeMs - deleteMs);
        state.counters["ratio"] = double(engineMs) / double(std::max<qint64>(1, baselineMs));
        state.counters["ui_longest_stall_ms"] =
            double(std::max(merging.longestWallMs(), converting.longestWallMs()));
        state.counters["ui_stall_merge_ms"] = double(merging.longestWallMs());
        state.counters["ui_stall_convert_ms"] = double(converting.longestWallMs());
        state.counters["ui_longest_busy_ms"] =
            std::max(merging.longestBusyMs(), converting.longestBusyMs());
        QFile::remove(base + QStringLiteral(".pcm"));
    }
}
BENCHMARK(BM_StopToFinalizeOneHour)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
