// The recording engine's costs: the buffer path per second of audio against plain write(2) of the
// same bytes, and a two-hour recording fed in virtual time (memory growth, queue high-water mark,
// bytes kept).
#include "bench_database.h"
#include "bench_figures.h"
#include "bench_main.h"

#include "bench_audio.h"
#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/realm_setup.h"
#include "db/schema/schema.h"
#include "media/virtual_timers.h"
#include "recording/buffer_path.h"
#include "recording/meeting_recording_service.h"
#include "recording/pcm_part_writer.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <vector>

#include <fcntl.h>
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

using mavunt::bench::median;
using mavunt::bench::minimum;

constexpr int kRounds = 9;
constexpr int kSecondsPerRound = 30;

// One second of audio in the microphone's usual 100 ms buffers (one odd one in each second).
QList<QByteArray> secondInBuffers() {
    const QByteArray second = bench::speechLike(1.0);
    QList<QByteArray> buffers;
    for (int at = 0; at < second.size(); at += 9600)
        buffers.append(second.mid(at, at == 0 ? 9599 : 9600));
    buffers.last().append('\0');
    return buffers;
}

// Thirty seconds of audio through alignment, gain, the queue and the writer, written in 150 ms
// batches, against the same buffers written to a file with write(2) as they come; rounds
// interleaved, the first side alternating. A round ends where the recording cuts its segment (a
// checkpoint's cost, with its sync to disk, is not the buffer path's), and the baseline's file is
// emptied there too.
void BM_BufferPathPerSecond(benchmark::State& state) {
    QTemporaryDir dir;
    const QList<QByteArray> buffers = secondInBuffers();
    recording::SampleAligner aligner;
    recording::AutoGain gain;
    recording::PcmQueue queue;
    recording::PcmPartWriter writer;
    if (!writer.open(dir.filePath(QStringLiteral("b.pcm.part"))).ok()) {
        state.SkipWithError("cannot open the part file");
        return;
    }
    const int plain =
        ::open(QFile::encodeName(dir.filePath(QStringLiteral("plain.pcm"))).constData(),
               O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    if (plain < 0) {
        state.SkipWithError("cannot open the plain file");
        return;
    }
    qint64 seq = 0;
    const auto ours = [&] {
        QElapsedTimer clock;
        clock.start();
        for (int second = 0; second < kSecondsPerRound; ++second) {
            for (const QByteArray& buffer : buffers) {
                const QByteArray processed = gain.apply(aligner.align(buffer));
                queue.push({seq++, processed});
                if (queue.bytes() > 14400)
                    (void)writer.append(recording::joinBatch(queue.takeBatch()));
            }
        }
        const double us = double(clock.nsecsElapsed()) / 1e3 / kSecondsPerRound;
        (void)writer.cutSegment(0);
        (void)writer.reopen();
        return us;
    };
    const auto baseline = [&] {
        QElapsedTimer clock;
        clock.start();
        bool ok = true;
        for (int second = 0; second < kSecondsPerRound; ++second) {
            for (const QByteArray& buffer : buffers)
                ok = ::write(plain, buffer.constData(), size_t(buffer.size())) == buffer.size() &&
                     ok;
        }
        const double us = double(clock.nsecsElapsed()) / 1e3 / kSecondsPerRound;
        ok = ::ftruncate(plain, 0) == 0 && ok;
        return ok ? us : -1;
    };
    std::vector<double> own;
    std::vector<double> plainWrites;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            if (round % 2 == 0) {
                own.push_back(ours());
                plainWrites.push_back(baseline());
            } else {
                plainWrites.push_back(baseline());
                own.push_back(ours());
            }
        }
        state.SetIterationTime(median(own) * kRounds * kSecondsPerRound / 1e6);
    }
    ::close(plain);
    if (minimum(plainWrites) < 0) {
        state.SkipWithError("write(2) failed");
        return;
    }
    state.counters["rounds"] = kRounds;
    state.counters["path_min_us_per_s"] = minimum(own);
    state.counters["path_median_us_per_s"] = median(own);
    state.counters["write_min_us_per_s"] = minimum(plainWrites);
    state.counters["write_median_us_per_s"] = median(plainWrites);
    state.counters["ratio_median"] = median(own) / median(plainWrites);
    state.counters["realtime_x"] = 1e6 / median(own);
}
BENCHMARK(BM_BufferPathPerSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

using mavunt::bench::BenchDatabase;

// A microphone that never ends: 100 ms buffers of a ten-second signal, looped.
class LoopSource : public recording::AudioSource {
public:
    LoopSource(std::shared_ptr<core::TimerSource> timers) : m_timers(std::move(timers)) {}
    bool hasPermission() const override { return true; }
    QCoro::Task<core::Status> start() override {
        m_timer = m_timers->every(std::chrono::milliseconds(100), [this] {
            const QByteArray buffer = m_signal.mid(m_at, 9600);
            m_at = (m_at + 9600) % m_signal.size();
            fed += buffer.size();
            emit bufferReady(buffer);
        });
        co_return core::Status();
    }
    void stop() override { m_timer.reset(); }
    bool isRecording() const override { return m_timer != nullptr; }
    qint64 fed = 0;

private:
    std::shared_ptr<core::TimerSource> m_timers;
    std::unique_ptr<core::TimerSource::Handle> m_timer;
    QByteArray m_signal = bench::speechLike(10.0);
    qsizetype m_at = 0;
};

// Two hours fed in virtual time. No baseline: its figures are the recording against itself (the
// memory at its first minute, the bytes fed), whose sound values are known (no growth, nothing
// dropped, a bounded queue), and no other program records through this engine.
void BM_TwoHourRecording(benchmark::State& state) {
    for (auto _ : state) {
        BenchDatabase database;
        if (!database.ok()) {
            state.SkipWithError("cannot open the database");
            return;
        }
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
        recording::MeetingRecordingService service(database.services, std::move(deps));
        qint64 kept = 0;
        // Segments are counted and removed, so the disk holds one at a time.
        QObject::connect(&service, &recording::MeetingRecordingService::segmentCut,
                         [&kept](const QString&, const QString&, int, const QString& path) {
                             kept += QFileInfo(path).size();
                             QFile::remove(path);
                         });
        bool limit = false;
        QObject room;
        service.setRecordingTimeoutHandler(&room, [&limit] {
            limit = true;
            return true;
        });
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
    return mavunt::bench::runCoreBenchmarks(argc, argv);
}
