// A recording at real time from a real sound server: the program's CPU per second of audio while it
// records (capture through Qt Multimedia, the part file, the live stream to the local backend),
// against `parecord` recording the same source to a file, in rounds whose first side alternates
// (min and median of each); and the CPU of the same program idle, built but not recording.
//
// The sound server is one of the benchmark's own, whose default source is a pipe; a child process
// (this program with --feed) writes speech-like audio into it at real-time pace for the whole run,
// so neither side pays for the feeding.
//
//   bench_realtime_recording            4 rounds of 10 s per side
//   MAVUNT_BENCH_ROUNDS=6 MAVUNT_BENCH_SECONDS=20 bench_realtime_recording
#include "bench_database.h"
#include "bench_figures.h"

#include "bench_audio.h"
#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/realm_setup.h"
#include "db/schema/schema.h"
#include "recording/meeting_recording_service.h"
#include "recording/qt_audio_source.h"
#include "recording/stt_rig.h" // tests/recording
#include "recording/stt_service.h"
#include "support/pulse_server.h" // tests/support

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace mavunt;

namespace {

int envOr(const char* name, int fallback) {
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

using mavunt::bench::median;
using mavunt::bench::minimum;

// Runs the event loop for the given time without spinning, so the waiting costs nothing.
void idleFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// --feed PIPE: writes the speech-like signal, looped, into the pipe at real-time pace until killed.
int feed(const char* pipe) {
    const int fd = ::open(pipe, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    const QByteArray signal = bench::speechLike(10.0);
    qint64 written = 0;
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const qint64 elapsedMs =
            qint64(now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        const qint64 due = ((elapsedMs + 20) * recording::kBytesPerSecond / 1000) & ~qint64(1);
        while (written < due) {
            const qint64 at = written % signal.size();
            const qint64 n = ::write(fd, signal.constData() + at,
                                     size_t(std::min<qint64>(due - written, signal.size() - at)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0; // the sound server went
            written += n;
        }
        const timespec tick{0, 10 * 1000 * 1000};
        nanosleep(&tick, nullptr);
    }
}

// The benchmark's own sound server, and the feeder writing into its pipe.
class SoundServer {
public:
    ~SoundServer() {
        if (m_feeder) {
            m_feeder->kill();
            m_feeder->waitForFinished(5000);
        }
    }

    // Empty when the server runs and is fed; else the reason.
    QString start() {
        if (QStandardPaths::findExecutable("parecord").isEmpty())
            return QStringLiteral("parecord is needed (scripts/install-deps)");
        if (const QString error = m_pulse.start(); !error.isEmpty())
            return error;
        // Before Qt Multimedia first talks to a server; parecord inherits it.
        qputenv("PULSE_SERVER", m_pulse.address().toLocal8Bit());
        m_feeder = std::make_unique<QProcess>();
        m_feeder->start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--feed"), m_pulse.pipe()});
        if (!m_feeder->waitForStarted(5000))
            return QStringLiteral("the feeder did not start");
        return {};
    }

private:
    testing::PulseServer m_pulse;
    std::unique_ptr<QProcess> m_feeder;
};

// parecord writing the default source to a file for the given time; its CPU (the kernel's
// accounting of the child, user and system time) per second of audio in the file.
double parecordCpuPerSecond(const QString& file, int ms) {
    const QByteArray path = QFile::encodeName(file);
    std::vector<const char*> args{"parecord",     "--raw",        "--format=s16le", "--rate=48000",
                                  "--channels=1", "--device=mic", path.constData(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "parecord", nullptr, nullptr, const_cast<char* const*>(args.data()),
                     environ) != 0)
        return -1;
    idleFor(ms);
    ::kill(pid, SIGINT);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return -1;
    const double audio = double(QFileInfo(file).size()) / recording::kBytesPerSecond;
    QFile::remove(file);
    if (audio <= 0)
        return -1;
    return (seconds(usage.ru_utime) + seconds(usage.ru_stime)) / audio;
}

using mavunt::bench::BenchDatabase;

// The program's recording parts against the backend: the service with the real microphone path
// and the speech-to-text client.
struct Program {
    explicit Program(const testing::SttBackend& backend) {
        recording::MeetingRecordingService::Dependencies deps;
        deps.timers = core::TimerSource::system();
        deps.documentsDir = database.dir.filePath(QStringLiteral("docs"));
        deps.currentUserId = [] { return QString::fromLatin1(testing::SttBackend::kUid); };
        deps.audioSources = [] { return std::make_unique<recording::QtAudioSource>(); };
        service = std::make_unique<recording::MeetingRecordingService>(database.services,
                                                                       std::move(deps));
        stt = std::make_unique<recording::STTService>(
            backend.dependencies(core::TimerSource::system()));
        service->setSpeechToText(stt.get());
    }
    ~Program() {
        service.reset();
        stt.reset();
    }
    BenchDatabase database;
    std::unique_ptr<recording::MeetingRecordingService> service;
    std::unique_ptr<recording::STTService> stt;
};

struct ProgramRound {
    double cpuPerSecond = -1;
    double capturedSeconds = 0;
};

// The program from the start of a recording to just before its stop (the stop's finalisation is
// not part of recording); its CPU per second of audio captured.
ProgramRound programRound(const testing::SttBackend& backend, const QString& meeting, int round,
                          int ms) {
    ProgramRound out;
    Program program(backend);
    idleFor(300);
    const double before = processCpuSeconds();
    auto started = program.service->startRecording(
        meeting, QStringLiteral("realtime-%1").arg(round), QString());
    idleFor(ms);
    const double cpu = processCpuSeconds() - before;
    out.capturedSeconds =
        double(program.service->stats().writtenBytes + program.service->queuedBytes()) /
        recording::kBytesPerSecond;
    const core::Status status = QCoro::waitFor(std::move(started));
    (void)QCoro::waitFor(program.service->stopRecording());
    if (status.ok() && out.capturedSeconds > 0)
        out.cpuPerSecond = cpu / out.capturedSeconds;
    return out;
}

void BM_RealTimeRecordingCpu(benchmark::State& state) {
    SoundServer sound;
    if (const QString error = sound.start(); !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    testing::SttBackend backend;
    if (const QString error = backend.start(); !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QString meeting = QStringLiteral("realtime-meeting");
    backend.createMeeting(meeting);
    QTemporaryDir work;
    const int rounds = envOr("MAVUNT_BENCH_ROUNDS", 4);
    const int ms = envOr("MAVUNT_BENCH_SECONDS", 10) * 1000;

    std::vector<double> program;
    std::vector<double> parecord;
    std::vector<double> idle;
    double captured = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const auto ours = [&] {
                const ProgramRound r = programRound(backend, meeting, round, ms);
                captured = std::max(captured, r.capturedSeconds);
                program.push_back(r.cpuPerSecond);
            };
            const auto theirs = [&] {
                parecord.push_back(
                    parecordCpuPerSecond(work.filePath(QStringLiteral("parecord.raw")), ms));
            };
            if (round % 2 == 0) {
                ours();
                theirs();
            } else {
                theirs();
                ours();
            }
            // The same parts built and idle, for as long.
            Program idleProgram(backend);
            idleFor(300);
            const double before = processCpuSeconds();
            QElapsedTimer clock;
            clock.start();
            idleFor(ms);
            idle.push_back((processCpuSeconds() - before) / (double(clock.nsecsElapsed()) / 1e9));
        }
        state.SetIterationTime(median(program) * double(ms) / 1000);
    }
    if (minimum(program) < 0 || minimum(parecord) < 0) {
        state.SkipWithError(minimum(program) < 0 ? "the recording did not start"
                                                 : "parecord could not run");
        return;
    }
    state.counters["rounds"] = rounds;
    state.counters["seconds_per_round"] = ms / 1000;
    state.counters["captured_s"] = captured;
    state.counters["program_min_cpu_ms_per_s"] = minimum(program) * 1000;
    state.counters["program_median_cpu_ms_per_s"] = median(program) * 1000;
    state.counters["parecord_min_cpu_ms_per_s"] = minimum(parecord) * 1000;
    state.counters["parecord_median_cpu_ms_per_s"] = median(parecord) * 1000;
    state.counters["ratio_median"] = median(program) / std::max(1e-6, median(parecord));
    state.counters["idle_min_cpu_ms_per_s"] = minimum(idle) * 1000;
    state.counters["idle_median_cpu_ms_per_s"] = median(idle) * 1000;
    std::printf("recording at real time: program median %.2f ms CPU per audio second (min %.2f), "
                "parecord median %.2f (min %.2f); ratio %.2fx (goal <= 3x); idle program median "
                "%.2f ms per second (min %.2f)\n",
                median(program) * 1000, minimum(program) * 1000, median(parecord) * 1000,
                minimum(parecord) * 1000, median(program) / std::max(1e-6, median(parecord)),
                median(idle) * 1000, minimum(idle) * 1000);
}
BENCHMARK(BM_RealTimeRecordingCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && QByteArray(argv[1]) == "--feed")
        return feed(argv[2]);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
