// Stop-to-finalise of a one-hour recording (120 segments of 30 s): the engine's merge and
// conversion, run from the event loop, against `cat` and bare FFmpeg on the same files in the
// same run; and the longest the event loop went without turning while the engine worked.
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
        if (!file.open(QIODevice::WriteOnly) || file.write(toneSegment(n)) < 0) {
            state.SkipWithError("cannot write the segments");
            return;
        }
        segments.append(path);
    }
    media::MeetingUtils files;
    files.setDocumentsDir(docs);

    for (auto _ : state) {
        // The engine: merge off the UI thread, FFmpeg as a child process, all awaited from the
        // event loop, with a 1 ms timer measuring how long the loop went without turning.
        QElapsedTimer sinceTick;
        sinceTick.start();
        qint64 longestStall = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout,
                         [&] { longestStall = std::max(longestStall, sinceTick.restart()); });
        ticker.start();
        QElapsedTimer engine;
        engine.start();
        const QString base = audio + QStringLiteral("/m");
        QFile::remove(base + QStringLiteral(".ogg"));
        const auto merged =
            testing::waitTask(files.mergePcmSegments(base + QStringLiteral(".pcm"), segments));
        const auto converted = testing::waitTask(files.compressPcmToCompatibleFile(base));
        const qint64 engineMs = engine.elapsed();
        ticker.stop();
        if (!merged || !converted || !converted->isSuccess()) {
            state.SkipWithError("the engine's merge or conversion failed");
            return;
        }

        // The same work by hand: cat, then FFmpeg with the same arguments.
        const QString bare = audio + QStringLiteral("/bare");
        QFile::remove(bare + QStringLiteral(".ogg"));
        QElapsedTimer baseline;
        baseline.start();
        const bool catted = runProcess(QStringLiteral("cat"), segments, bare + ".pcm");
        const bool encoded = runProcess(
            QStringLiteral("ffmpeg"),
            QStringList{QStringLiteral("-y"), QStringLiteral("-nostdin")} +
                media::MeetingUtils::opusArguments(bare + ".pcm", bare + ".ogg",
                                                   media::MeetingUtils::kDefaultOpusBitrateKbps));
        const qint64 baselineMs = baseline.elapsed();
        if (!catted || !encoded) {
            state.SkipWithError("cat or bare FFmpeg failed");
            return;
        }
        state.counters["engine_ms"] = double(engineMs);
        state.counters["cat_ffmpeg_ms"] = double(baselineMs);
        state.counters["ratio"] = double(engineMs) / double(std::max<qint64>(1, baselineMs));
        state.counters["ui_longest_stall_ms"] = double(longestStall);
        QFile::remove(base + QStringLiteral(".pcm"));
        QFile::remove(bare + QStringLiteral(".pcm"));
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
