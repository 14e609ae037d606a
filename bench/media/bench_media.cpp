// Media file work against its plain baselines, in one run:
// - merging the 240 segments of a two-hour recording against `cat` of the same files, with the
//   longest stall of the event loop meanwhile (the merge must never block the UI thread);
// - converting one hour of PCM through the runner against the bare `ffmpeg` command;
// - uploading a 115 MB Ogg to the local backend against a disk copy, with the peak extra memory;
// - preparing an hour of Ogg for sharing (AAC in MP4) against the bare `ffmpeg` command.
// Each runs its rounds interleaved with its baseline's, the side that goes first alternating, and
// prints the minimum and the median of both.
// Run: build/bench/media/bench_media [--benchmark_filter=Merge]
#include "bench_rounds.h"

#include "local_backend.h"
#include "wait_for.h"

#include "cloud/cloud_app.h"
#include "core/dot_env.h"
#include "media/audio_share_utils.h"
#include "media/file_cache.h"
#include "media/meeting_utils.h"
#include "media/pcm_merge.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace mavunt;

namespace {

// Signed 16-bit mono at 48 kHz, so 96,000 bytes a second: a 30 s segment is 2,880,000 bytes and an
// hour 345,600,000.
constexpr qint64 kPcmBytesPerSecond = 48000 * 2;

// Filled in main before the benchmarks run and released there afterwards; only the upload
// benchmark uses it.
std::unique_ptr<testing::LocalBackend> g_backend;

// Raw PCM of a quiet tone with a little noise, written in blocks.
bool writePcm(const QString& path, qint64 bytes, quint32 seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // A fixed seed gives the same bytes on every run, so timings of different runs are of the same
    // input.
    QRandomGenerator generator(seed);
    QByteArray block(qint64(kPcmBytesPerSecond), Qt::Uninitialized);
    qint64 sample = 0;
    for (qint64 written = 0; written < bytes; written += block.size()) {
        // The last block may be shorter than a second: 115,000,000 bytes are 1,197 full blocks and
        // one of 88,000. The sample counter runs on across blocks, so the tone has no jump where
        // they meet.
        const qint64 size = std::min<qint64>(block.size(), bytes - written);
        for (qint64 i = 0; i + 1 < size; i += 2, ++sample) {
            const double tone = 6000.0 * std::sin(2.0 * M_PI * 220.0 * double(sample) / 48000.0);
            // The noise lies between -300 and 299 and the tone within 6000 either side of zero, so
            // the sum fits in 16 bits with no clamping.
            const auto value = qint16(tone + double(generator.bounded(600)) - 300.0);
            // Low byte first, whatever the host's byte order: 1000 (0x03E8) is written as E8 03.
            block[i] = char(value & 0xff);
            block[i + 1] = char((value >> 8) & 0xff);
        }
        if (file.write(block.constData(), size) != size)
            return false;
    }
    return true;
}

// Runs the task on the event loop and measures the longest gap between two turns of a 1 ms
// timer meanwhile: how long the UI thread was kept from its events.
template <typename T> T runMeasuringStalls(QCoro::Task<T> task, double* longestStallMs) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    QTimer ticker;
    // A coarse timer may fire late by design, and that slack would be counted as a stall.
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    // With a free loop the gap stays near 1 ms. If something holds the thread for 20 ms, no tick
    // can run meanwhile and the next one sees a gap of about 20 ms.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start();
    // The task has to be waited for by turning the event loop: the ticks are delivered on this
    // same thread.
    T result = testing::waitTask(std::move(task));
    ticker.stop();
    // A block that lasts until the task ends has no later tick to show it, so the tail is counted
    // too: last tick at 5 ms and the end at 30 ms give 25 ms.
    longest = std::max(longest, clock.nsecsElapsed() - last);
    *longestStallMs = double(longest) / 1e6;
    return result;
}

// Blocks the calling thread until the program ends, with no time limit. The child writes straight
// to the given file or to the null device, so a baseline carries no cost of piping its output
// through this process.
bool runProcess(const QString& program, const QStringList& arguments,
                const QString& stdoutFile = {}) {
    QProcess process;
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    else
        process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // With an empty input a program such as ffmpeg cannot wait on the terminal or take keys from
    // it.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // The order matters: the wait gives false when the program could not start, and the exit code
    // means something only after a normal exit, not a crash.
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// 240 segments of 30 s, 2,880,000 bytes each: a two-hour recording (691 MB).
void BM_MergeAgainstCat(benchmark::State& state) {
    constexpr int kSegments = 240;
    constexpr qint64 kSegmentBytes = 30 * kPcmBytesPerSecond;
    QTemporaryDir dir;
    QStringList segments;
    for (int i = 0; i < kSegments; ++i) {
        segments.append(dir.filePath(QStringLiteral("X_seg%1.pcm").arg(i)));
        // The index is the seed, so the segments differ in their noise.
        if (!writePcm(segments.last(), kSegmentBytes, quint32(i))) {
            state.SkipWithError("cannot write the segments");
            return;
        }
    }
    // The merge takes them in any order; cat in segment order.
    QStringList shuffled = segments;
    // A plain reversal, from segment 239 down to 0: out of order, yet the same on every run.
    std::reverse(shuffled.begin(), shuffled.end());
    const QString catOutput = dir.filePath(QStringLiteral("cat.pcm"));
    const QString mergeOutput = dir.filePath(QStringLiteral("X.pcm"));
    // Counted in units of 1,048,576 bytes: the 691,200,000 bytes come to about 659, the figure the
    // rates below are based on.
    const double mb = double(kSegments * kSegmentBytes) / (1024.0 * 1024.0);
    media::MeetingUtils utils(nullptr);

    // The same copy as the program's merge, without the final flush to disk.
    const auto plain = [](QString output, QStringList inputs) -> QCoro::Task<bool> {
        // The copy runs on a pool thread and the coroutine is suspended until it is done, which
        // leaves the event loop free to tick. The inner lambda takes its own copies of the paths,
        // so it depends on nothing in this frame.
        QFuture<std::optional<QString>> merging = QtConcurrent::run(
            [output, inputs] { return media::PcmMerge::merge(output, inputs, false); });
        co_return (co_await merging).has_value();
    };
    // Stays set once any step fails. The steps after it are then skipped by the short circuit and
    // take almost no time; those false timings are never reported, as the function returns before
    // its report.
    bool failed = false;
    double stall = 0;
    double durableStall = 0;
    std::vector<double> merges, cats, durableMerges, catSyncs;
    for (auto _ : state) {
        bench::interleave(
            3,
            [&] {
                double roundStall = 0;
                // Only the merge is timed. Its output is removed after the clock has stopped, so
                // each round creates the file anew and the cleaning up costs neither side
                // anything.
                const double ms = bench::timedMs([&] {
                    failed =
                        failed || !runMeasuringStalls(plain(mergeOutput, shuffled), &roundStall);
                });
                // The worst round counts for stalls, not a median: one long freeze is enough to be
                // noticed.
                stall = std::max(stall, roundStall);
                QFile::remove(mergeOutput);
                return ms;
            },
            [&] {
                const double ms = bench::timedMs([&] {
                    failed = failed || !runProcess(QStringLiteral("cat"), segments, catOutput);
                });
                QFile::remove(catOutput);
                return ms;
            },
            merges, cats);
        // Both with the data on disk at the end, as the program merges.
        bench::interleave(
            2,
            [&] {
                double roundStall = 0;
                const double ms = bench::timedMs([&] {
                    failed =
                        failed || !runMeasuringStalls(utils.mergePcmSegments(mergeOutput, shuffled),
                                                      &roundStall);
                });
                durableStall = std::max(durableStall, roundStall);
                QFile::remove(mergeOutput);
                return ms;
            },
            [&] {
                const double ms = bench::timedMs([&] {
                    // The flush belongs to the timed work. It runs only if cat succeeded, and -d
                    // asks for the data of this one file rather than a sync of the whole system.
                    failed = failed || !runProcess(QStringLiteral("cat"), segments, catOutput) ||
                             !runProcess(QStringLiteral("sync"), {QStringLiteral("-d"), catOutput});
                });
                QFile::remove(catOutput);
                return ms;
            },
            durableMerges, catSyncs);
        if (failed) {
            state.SkipWithError("the merge or cat failed");
            return;
        }
        // The library takes seconds while the rounds are in milliseconds: a fastest round of 450
        // ms is handed over as 0.45.
        state.SetIterationTime(bench::minimum(merges) / 1000);
    }
    bench::reportAgainst(state, int(merges.size()), "merge", merges, "cat", cats);
    // The rate comes from the median round: 659 MB in 500 ms would give about 1,318 MB/s.
    state.counters["merge_MBps"] = mb / (bench::median(merges) / 1000);
    state.counters["cat_MBps"] = mb / (bench::median(cats) / 1000);
    state.counters["longest_stall_ms"] = stall;
    state.counters["durable_ratio_median"] = bench::median(durableMerges) / bench::median(catSyncs);
    state.counters["durable_stall_ms"] = durableStall;
    // The two forms of the limit are one: 1.25 times the time is 1 / 1.25 = 0.8 of the rate.
    bench::printAgainst("merge of 240 segments (691 MB)", merges, "cat", cats,
                        "<= 1.25x (the merge at least 0.8 of cat's rate), longest stall <= 16 ms");
    std::printf("  longest stall of the event loop: %.1f ms (durable merge: %.1f ms)\n", stall,
                durableStall);
    bench::printAgainst("  durable merge (flushed to disk)", durableMerges, "cat and sync -d",
                        catSyncs, "none (for the record)");
}

// One hour of recorded PCM (345.6 MB) to Ogg/Opus.
void BM_ConvertOneHour(benchmark::State& state) {
    QTemporaryDir docs;
    media::MeetingUtils utils(nullptr);
    // Must come before getAudioDir, so that the recording lands in the temporary directory and
    // goes away with it.
    utils.setDocumentsDir(docs.path());
    // A path with no extension: the runner's side is given this base, while the PCM and the bare
    // command's output add their own endings to it.
    const QString base = utils.getAudioDir(QStringLiteral("bench")).value() + QStringLiteral("/X");
    if (!writePcm(base + QStringLiteral(".pcm"), 3600 * kPcmBytesPerSecond, 1)) {
        state.SkipWithError("cannot write the PCM");
        return;
    }
    // The bare command gets the argument list and bitrate that MeetingUtils supplies, and writes
    // to a name of its own so that the two sides do not overwrite each other.
    const QStringList arguments = media::MeetingUtils::opusArguments(
        base + QStringLiteral(".pcm"), base + QStringLiteral("-bare.ogg"), utils.opusBitrateKbps);

    bool failed = false;
    std::vector<double> runner, bare;
    for (auto _ : state) {
        bench::interleave(
            2,
            [&] {
                return bench::timedMs([&] {
                    const auto session = testing::waitTask(utils.compressPcmToOgg(base));
                    // No session at all counts as a failure too, and is tested first because the
                    // next test dereferences it.
                    failed = failed || !session || !session->isSuccess();
                });
            },
            [&] {
                return bench::timedMs(
                    [&] { failed = failed || !runProcess(QStringLiteral("ffmpeg"), arguments); });
            },
            runner, bare);
        if (failed) {
            state.SkipWithError("a conversion failed");
            return;
        }
        state.SetIterationTime(bench::minimum(runner) / 1000);
    }
    bench::reportAgainst(state, int(runner.size()), "runner", runner, "bare", bare);
    bench::printAgainst("one hour of PCM to Ogg through the runner", runner, "bare ffmpeg", bare,
                        "<= 1.05x");
}

// Reads one figure of this process from Linux's status file, or -1 if the file or the key is not
// there. The key includes its colon. From "VmRSS:   81234 kB" the key is cut off, the rest trimmed
// and split at the space, which leaves 81234.
qint64 procStatusKb(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Starts a new peak of the resident set from the current size.
void resetPeakMemory() {
    // Writing 5 here sets the kernel's VmHWM back to the present VmRSS. QFile buffers the byte, so
    // it takes effect when the file closes at the end of this function, before the caller reads
    // its starting figure. If the file cannot be opened, the old peak stands.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// A two-hour recording's Ogg (115 MB) into a meeting folder of the local backend.
void BM_UploadAgainstCopy(benchmark::State& state) {
    constexpr qint64 kBytes = 115LL * 1000 * 1000;
    QTemporaryDir docs;
    media::MeetingUtils utils(nullptr);
    utils.setDocumentsDir(docs.path());
    const QString source = utils.getAudioDir(QStringLiteral("bench")).value() + "/X.ogg";
    // The content is PCM in spite of the name; the upload and the copy are measured on the number
    // of bytes.
    if (!writePcm(source, kBytes, 9)) {
        state.SkipWithError("cannot write the file");
        return;
    }
    cloud::CloudAppOptions options = cloud::CloudAppOptions::builtIn(core::DotEnv());
    // Host and port replace the built-in ones before the app is made, so its traffic goes to the
    // local backend.
    options.host = g_backend->host();
    options.port = g_backend->port();
    cloud::CloudAppDependencies dependencies;
    dependencies.cachePath = QStringLiteral(":memory:");
    auto app = cloud::CloudApp::initialize(options, dependencies);
    (void)testing::waitTask(app->enablePersistence());
    // This user id has to be the one listed in participantIds below.
    const auto token = g_backend->control().mintCustomToken(QStringLiteral("bench-user"));
    (void)testing::waitTask(app->auth()->signInWithCustomToken(*token));
    // A meeting's files belong to its participants.
    (void)g_backend->control().writeDocument(
        QStringLiteral("meeting/bench"), cloud::WriteMode::Set,
        {{"participantIds", QStringList{QStringLiteral("bench-user")}}});
    utils.setFileStorage(app->storage());

    bool failed = false;
    qint64 peakExtraKb = 0;
    std::vector<double> uploads, copies;
    const QString copied = docs.filePath(QStringLiteral("copy.ogg"));
    for (auto _ : state) {
        bench::interleave(
            3,
            [&] {
                // Done before every upload, or the peak would still hold that of an earlier round
                // or benchmark. The growth is the new peak less the size at the start: 80,000 kB
                // before and a peak of 92,288 kB give 12,288 kB, printed as 12.0 MB.
                resetPeakMemory();
                const qint64 before = procStatusKb("VmRSS:");
                const double ms = bench::timedMs([&] {
                    const auto result = testing::waitTask(utils.uploadAudioFileToStorage(
                        source, QStringLiteral("bench"), QStringLiteral("X")));
                    // Both layers are checked: the wait may give no result, and a result may hold
                    // no value.
                    failed = failed || !result || !result->has_value();
                });
                peakExtraKb = std::max(peakExtraKb, procStatusKb("VmHWM:") - before);
                return ms;
            },
            [&] {
                // QFile::copy refuses to overwrite, so the last round's copy has to go first,
                // outside the timing.
                QFile::remove(copied);
                return bench::timedMs([&] { failed = failed || !QFile::copy(source, copied); });
            },
            uploads, copies);
        if (failed) {
            state.SkipWithError("the upload or the copy failed");
            return;
        }
        state.SetIterationTime(bench::minimum(uploads) / 1000);
    }
    const double mb = double(kBytes) / (1024.0 * 1024.0);
    bench::reportAgainst(state, int(uploads.size()), "upload", uploads, "copy", copies);
    state.counters["upload_MBps"] = mb / (bench::median(uploads) / 1000);
    state.counters["copy_MBps"] = mb / (bench::median(copies) / 1000);
    state.counters["peak_extra_MB"] = double(peakExtraKb) / 1024.0;
    bench::printAgainst("upload of a 115 MB Ogg to the local backend", uploads,
                        "a disk copy of the file", copies,
                        "none set (the peak extra memory is the figure to watch)");
    std::printf("  peak extra memory while uploading: %.1f MB\n", double(peakExtraKb) / 1024.0);
}

// One hour of recorded speech as Ogg/Opus prepared for the share sheet (AAC in MP4), against a
// bare `ffmpeg` with the same arguments, in interleaved rounds.
void BM_ShareOneHourOgg(benchmark::State& state) {
    QTemporaryDir dir;
    const QString pcm = dir.filePath(QStringLiteral("X.pcm"));
    const QString ogg = dir.filePath(QStringLiteral("X.ogg"));
    // ffmpeg runs only once the PCM is written. Raw PCM has no header, so its format, rate and
    // channel count must be given ahead of the input.
    if (!writePcm(pcm, 3600 * kPcmBytesPerSecond, 5) ||
        !runProcess(QStringLiteral("ffmpeg"),
                    {QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("s16le"),
                     QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-ac"),
                     QStringLiteral("1"), QStringLiteral("-i"), pcm, QStringLiteral("-c:a"),
                     QStringLiteral("libopus"), QStringLiteral("-b:a"), QStringLiteral("64k"),
                     ogg})) {
        state.SkipWithError("cannot make the Ogg");
        return;
    }
    QFile::remove(pcm);
    QNetworkAccessManager network;
    // The recording is local: nothing is downloaded, from any host.
    const core::DotEnv env;
    // The network, hosts, cache and runner are declared before the share object built on them, so
    // they are destroyed after it.
    const media::DownloadHosts hosts(env);
    media::FileCache cache(network, hosts, dir.filePath(QStringLiteral("cache")));
    media::ProcessFFmpegRunner runner;
    const QString shareDir = dir.filePath(QStringLiteral("share"));
    media::AudioShareUtils share({runner, cache, network, hosts, shareDir, {}});
    models::JMeetingMessage::Fields fields;
    fields.id = QStringLiteral("X");
    fields.meetingId = QStringLiteral("bench");
    fields.filePath = ogg;
    fields.durationSeconds = 3600;
    const models::JMeetingMessage message(fields);
    const QString bareOutput = dir.filePath(QStringLiteral("bare.m4a"));
    // The file: prefix names ffmpeg's protocol outright, so a colon in the path cannot be read as
    // the end of a protocol name.
    const QStringList bareArguments =
        media::AudioShareUtils::aacArguments(QStringLiteral("file:") + ogg, bareOutput);

    bool failed = false;
    std::vector<double> prepared, bare;
    for (auto _ : state) {
        bench::interleave(
            4,
            [&] {
                // Each round starts without the output of the one before, so the conversion is
                // really done again; the removal is not timed.
                QDir(shareDir).removeRecursively();
                return bench::timedMs([&] {
                    failed = failed || !testing::waitTask(share.getAudioFileForSharing(message));
                });
            },
            [&] {
                QFile::remove(bareOutput);
                return bench::timedMs([&] {
                    failed = failed || !runProcess(QStringLiteral("ffmpeg"), bareArguments);
                });
            },
            prepared, bare);
        if (failed) {
            state.SkipWithError("a conversion failed");
            return;
        }
        state.SetIterationTime(bench::minimum(prepared) / 1000);
    }
    bench::reportAgainst(state, int(prepared.size()), "share", prepared, "bare", bare);
    bench::printAgainst("one hour of Ogg prepared for sharing", prepared, "bare ffmpeg", bare,
                        "<= 1.10x");
}

// One iteration each, as the body runs its own rounds; otherwise the library would choose how
// often to repeat it. Manual time reports just the measured side, where the library's own clock
// would include the baseline and the cleaning up as well.
BENCHMARK(BM_MergeAgainstCat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertOneHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadAgainstCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareOneHourOgg)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Has to exist before anything that uses timers, the event loop, the network or child
    // processes.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QString error;
    // Started whatever the filter selects, so a backend that cannot start ends the run with 1
    // before any benchmark.
    g_backend = testing::LocalBackend::start(&error);
    if (!g_backend) {
        fprintf(stderr, "cannot start the backend: %s\n", qPrintable(error));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Released while the application object still exists; left to the end of the program, the
    // global would outlive it.
    g_backend.reset();
    return 0;
}
