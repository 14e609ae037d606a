// The recording engine's costs: the buffer path per second of audio, and a two-hour recording
// fed in virtual time (memory growth, queue high-water mark, bytes kept).
#include "bench_audio.h"
#include "media/virtual_timers.h"
#include "recording/buffer_path.h"
#include "recording/meeting_recording_service.h"
#include "recording/pcm_part_writer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <cmath>
#include <unistd.h>

using namespace mavunt;

namespace {

qint64 residentBytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// One second of audio through alignment, gain, the queue and the writer, in the microphone's
// usual 100 ms buffers (one odd one in each second), written in 150 ms batches.
void BM_BufferPathPerSecond(benchmark::State& state) {
    QTemporaryDir dir;
    const QByteArray second = bench::speechLike(1.0);
    QList<QByteArray> buffers;
    for (int at = 0; at < second.size(); at += 9600)
        buffers.append(second.mid(at, at == 0 ? 9599 : 9600));
    buffers.last().append('\0');
    recording::SampleAligner aligner;
    recording::AutoGain gain;
    recording::PcmQueue queue;
    recording::PcmPartWriter writer;
    if (!writer.open(dir.filePath(QStringLiteral("b.pcm.part"))).ok()) {
        state.SkipWithError("cannot open the part file");
        return;
    }
    qint64 seq = 0;
    qint64 seconds = 0;
    for (auto _ : state) {
        for (const QByteArray& buffer : buffers) {
            const QByteArray processed = gain.apply(aligner.align(buffer));
            queue.push({seq++, processed});
            if (queue.bytes() > 14400)
                (void)writer.append(recording::joinBatch(queue.takeBatch()));
        }
        // Keep the file small with a cut every 30 s, as the recording does; the cut (with its
        // sync to disk) is the checkpoint's cost, not the buffer path's.
        if (++seconds % 30 == 0) {
            state.PauseTiming();
            (void)writer.cutSegment(0);
            (void)writer.reopen();
            state.ResumeTiming();
        }
    }
    state.counters["realtime_x"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BufferPathPerSecond)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A microphone that never ends: 100 ms buffers of a ten-second signal, looped.
class LoopSource : public recording::AudioSource {
public:
    LoopSource(std::shared_ptr<media::TimerSource> timers) : m_timers(std::move(timers)) {}
    bool hasPermission() const override { return true; }
    core::Status start() override {
        m_timer = m_timers->every(std::chrono::milliseconds(100), [this] {
            const QByteArray buffer = m_signal.mid(m_at, 9600);
            m_at = (m_at + 9600) % m_signal.size();
            fed += buffer.size();
            emit bufferReady(buffer);
        });
        return {};
    }
    void stop() override { m_timer.reset(); }
    bool isRecording() const override { return m_timer != nullptr; }
    qint64 fed = 0;

private:
    std::shared_ptr<media::TimerSource> m_timers;
    std::unique_ptr<media::TimerSource::Handle> m_timer;
    QByteArray m_signal = bench::speechLike(10.0);
    qsizetype m_at = 0;
};

void BM_TwoHourRecording(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        auto timers = std::make_shared<testing::VirtualTimers>();
        LoopSource* source = nullptr;
        recording::MeetingRecordingService::Dependencies deps;
        deps.timers = timers;
        deps.documentsDir = dir.path();
        deps.audioSources = [&]() -> std::unique_ptr<recording::AudioSource> {
            auto made = std::make_unique<LoopSource>(timers);
            source = made.get();
            return made;
        };
        recording::MeetingRecordingService service(std::move(deps));
        qint64 kept = 0;
        // Segments are counted and removed, so the disk holds one at a time.
        QObject::connect(&service, &recording::MeetingRecordingService::segmentCut,
                         [&kept](const QString&, const QString&, int, const QString& path) {
                             kept += QFileInfo(path).size();
                             QFile::remove(path);
                         });
        bool limit = false;
        service.onRecordingTimeout = [&limit] { limit = true; };
        auto start =
            service.startRecording(QStringLiteral("bench"), QStringLiteral("two-hours"), QString());
        timers->advance(60000);
        const qint64 rssAtMinute = residentBytes();
        for (int minute = 1; minute < 120; ++minute) {
            timers->advance(60000);
            QCoreApplication::processEvents();
        }
        const qint64 rssAtEnd = residentBytes();
        const qint64 highWater = service.stats().queueHighWaterBytes;
        const qint64 fed = source ? source->fed : 0;
        const qint64 written = service.stats().writtenBytes;
        const qint64 queued = service.queuedBytes();
        state.counters["rss_growth_MB"] = double(rssAtEnd - rssAtMinute) / 1e6;
        state.counters["queue_high_water_KB"] = double(highWater) / 1024.0;
        state.counters["dropped_bytes"] = double(fed - written - queued);
        state.counters["segments"] = double(service.segmentPaths().size());
        state.counters["limit_reached"] = limit ? 1 : 0;
        state.counters["kept_MB"] = double(kept) / 1e6;
    }
}
BENCHMARK(BM_TwoHourRecording)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
