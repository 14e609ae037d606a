// Media file work against its plain baselines, in one run:
// - merging the 240 segments of a two-hour recording against `cat` of the same files, with the
//   longest stall of the event loop meanwhile (the merge must never block the UI thread);
// - converting one hour of PCM through the runner against the bare `ffmpeg` command;
// - uploading a 115 MB Ogg to the local backend against a disk copy, with the peak extra memory;
// - preparing an hour of Ogg for sharing (AAC in MP4) against the bare `ffmpeg` command.
// Run: build/bench/media/bench_media [--benchmark_filter=Merge]
#include "bench_figures.h"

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
#include <vector>

using namespace mavunt;

namespace {

constexpr qint64 kPcmBytesPerSecond = 48000 * 2;

std::unique_ptr<testing::LocalBackend> g_backend;

// Raw PCM of a quiet tone with a little noise, written in blocks.
bool writePcm(const QString& path, qint64 bytes, quint32 seed) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QRandomGenerator generator(seed);
    QByteArray block(qint64(kPcmBytesPerSecond), Qt::Uninitialized);
    qint64 sample = 0;
    for (qint64 written = 0; written < bytes; written += block.size()) {
        const qint64 size = std::min<qint64>(block.size(), bytes - written);
        for (qint64 i = 0; i + 1 < size; i += 2, ++sample) {
            const double tone = 6000.0 * std::sin(2.0 * M_PI * 220.0 * double(sample) / 48000.0);
            const auto value = qint16(tone + double(generator.bounded(600)) - 300.0);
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
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    ticker.start();
    T result = testing::waitTask(std::move(task));
    ticker.stop();
    longest = std::max(longest, clock.nsecsElapsed() - last);
    *longestStallMs = double(longest) / 1e6;
    return result;
}

double seconds(const QElapsedTimer& timer) {
    return double(timer.nsecsElapsed()) / 1e9;
}

bool runProcess(const QString& program, const QStringList& arguments,
                const QString& stdoutFile = {}) {
    QProcess process;
    if (!stdoutFile.isEmpty())
        process.setStandardOutputFile(stdoutFile);
    else
        process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments);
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
        if (!writePcm(segments.last(), kSegmentBytes, quint32(i))) {
            state.SkipWithError("cannot write the segments");
            return;
        }
    }
    // The merge takes them in any order; cat in segment order.
    QStringList shuffled = segments;
    std::reverse(shuffled.begin(), shuffled.end());
    const QString catOutput = dir.filePath(QStringLiteral("cat.pcm"));
    const QString mergeOutput = dir.filePath(QStringLiteral("X.pcm"));
    const double mb = double(kSegments * kSegmentBytes) / (1024.0 * 1024.0);
    media::MeetingUtils utils(nullptr);

    constexpr int kRounds = 3;
    for (auto _ : state) {
        double cat = 1e9, merge = 1e9, catSync = 1e9, mergeDurable = 1e9;
        double stall = 0, durableStall = 0;
        for (int round = 0; round < kRounds; ++round) {
            QFile::remove(catOutput);
            QElapsedTimer timer;
            timer.start();
            if (!runProcess(QStringLiteral("cat"), segments, catOutput)) {
                state.SkipWithError("cat failed");
                return;
            }
            cat = std::min(cat, seconds(timer));
            QFile::remove(catOutput);

            // The same copy as the program's merge, without the final flush to disk.
            double roundStall = 0;
            timer.restart();
            auto plain = [](QString output, QStringList inputs) -> QCoro::Task<bool> {
                QFuture<std::optional<QString>> merging = QtConcurrent::run(
                    [output, inputs] { return media::PcmMerge::merge(output, inputs, false); });
                co_return (co_await merging).has_value();
            };
            if (!runMeasuringStalls(plain(mergeOutput, shuffled), &roundStall)) {
                state.SkipWithError("the merge failed");
                return;
            }
            merge = std::min(merge, seconds(timer));
            stall = std::max(stall, roundStall);
            QFile::remove(mergeOutput);

            if (round > 0)
                continue;
            // Once: both with the data on disk at the end, as the program merges.
            timer.restart();
            if (!runProcess(QStringLiteral("cat"), segments, catOutput) ||
                !runProcess(QStringLiteral("sync"), {QStringLiteral("-d"), catOutput})) {
                state.SkipWithError("cat and sync failed");
                return;
            }
            catSync = seconds(timer);
            QFile::remove(catOutput);
            timer.restart();
            if (!runMeasuringStalls(utils.mergePcmSegments(mergeOutput, shuffled), &durableStall)) {
                state.SkipWithError("the durable merge failed");
                return;
            }
            mergeDurable = seconds(timer);
            QFile::remove(mergeOutput);
        }
        state.SetIterationTime(merge);
        state.counters["cat_MBps"] = mb / cat;
        state.counters["merge_MBps"] = mb / merge;
        state.counters["ratio"] = cat / merge;
        state.counters["goal_ratio"] = 0.8;
        state.counters["longest_stall_ms"] = stall;
        state.counters["goal_stall_ms"] = 16;
        state.counters["goal_met"] = cat / merge >= 0.8 && stall <= 16 ? 1 : 0;
        state.counters["durable_ratio"] = catSync / mergeDurable;
        state.counters["durable_stall_ms"] = durableStall;
    }
}

// One hour of recorded PCM (345.6 MB) to Ogg/Opus.
void BM_ConvertOneHour(benchmark::State& state) {
    QTemporaryDir docs;
    media::MeetingUtils utils(nullptr);
    utils.setDocumentsDir(docs.path());
    const QString base = utils.getAudioDir(QStringLiteral("bench")).value() + QStringLiteral("/X");
    if (!writePcm(base + QStringLiteral(".pcm"), 3600 * kPcmBytesPerSecond, 1)) {
        state.SkipWithError("cannot write the PCM");
        return;
    }
    const QStringList arguments = media::MeetingUtils::opusArguments(
        base + QStringLiteral(".pcm"), base + QStringLiteral("-bare.ogg"), utils.opusBitrateKbps);

    constexpr int kRounds = 2;
    for (auto _ : state) {
        double bare = 1e9, runner = 1e9;
        for (int round = 0; round < kRounds; ++round) {
            QElapsedTimer timer;
            timer.start();
            if (!runProcess(QStringLiteral("ffmpeg"), arguments)) {
                state.SkipWithError("bare ffmpeg failed");
                return;
            }
            bare = std::min(bare, seconds(timer));

            timer.restart();
            const auto session = testing::waitTask(utils.compressPcmToOgg(base));
            if (!session || !session->isSuccess()) {
                state.SkipWithError("the conversion failed");
                return;
            }
            runner = std::min(runner, seconds(timer));
        }
        state.SetIterationTime(runner);
        state.counters["bare_s"] = bare;
        state.counters["runner_s"] = runner;
        state.counters["ratio"] = runner / bare;
        state.counters["goal_ratio"] = 1.05;
        state.counters["goal_met"] = runner / bare <= 1.05 ? 1 : 0;
    }
}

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
    if (!writePcm(source, kBytes, 9)) {
        state.SkipWithError("cannot write the file");
        return;
    }
    cloud::CloudAppOptions options = cloud::CloudAppOptions::builtIn(core::DotEnv());
    options.host = g_backend->host();
    options.port = g_backend->port();
    cloud::CloudAppDependencies dependencies;
    dependencies.cachePath = QStringLiteral(":memory:");
    auto app = cloud::CloudApp::initialize(options, dependencies);
    (void)testing::waitTask(app->enablePersistence());
    const auto token = g_backend->control().mintCustomToken(QStringLiteral("bench-user"));
    (void)testing::waitTask(app->auth()->signInWithCustomToken(*token));
    // A meeting's files belong to its participants.
    (void)g_backend->control().writeDocument(
        QStringLiteral("meeting/bench"), cloud::WriteMode::Set,
        {{"participantIds", QStringList{QStringLiteral("bench-user")}}});
    utils.setFileStorage(app->storage());

    constexpr int kRounds = 3;
    for (auto _ : state) {
        double copy = 1e9, upload = 1e9;
        qint64 peakExtraKb = 0;
        for (int round = 0; round < kRounds; ++round) {
            const QString copied = docs.filePath(QStringLiteral("copy.ogg"));
            QFile::remove(copied);
            QElapsedTimer timer;
            timer.start();
            QFile::copy(source, copied);
            copy = std::min(copy, seconds(timer));

            resetPeakMemory();
            const qint64 before = procStatusKb("VmRSS:");
            timer.restart();
            const auto result = testing::waitTask(utils.uploadAudioFileToStorage(
                source, QStringLiteral("bench"), QStringLiteral("X")));
            upload = std::min(upload, seconds(timer));
            peakExtraKb = std::max(peakExtraKb, procStatusKb("VmHWM:") - before);
            if (!result || !result->has_value()) {
                state.SkipWithError("the upload failed");
                return;
            }
        }
        state.SetIterationTime(upload);
        const double mb = double(kBytes) / (1024.0 * 1024.0);
        state.counters["upload_MBps"] = mb / upload;
        state.counters["copy_MBps"] = mb / copy;
        state.counters["ratio"] = copy / upload;
        state.counters["peak_extra_MB"] = double(peakExtraKb) / 1024.0;
    }
}

using mavunt::bench::median;

// One hour of recorded speech as Ogg/Opus prepared for the share sheet (AAC in MP4), against a
// bare `ffmpeg` with the same arguments, in interleaved rounds.
void BM_ShareOneHourOgg(benchmark::State& state) {
    QTemporaryDir dir;
    const QString pcm = dir.filePath(QStringLiteral("X.pcm"));
    const QString ogg = dir.filePath(QStringLiteral("X.ogg"));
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
    const QStringList bareArguments =
        media::AudioShareUtils::aacArguments(QStringLiteral("file:") + ogg, bareOutput);

    constexpr int kRounds = 4;
    for (auto _ : state) {
        std::vector<double> bare, prepared;
        const auto runBare = [&] {
            QFile::remove(bareOutput);
            QElapsedTimer timer;
            timer.start();
            if (!runProcess(QStringLiteral("ffmpeg"), bareArguments))
                return false;
            bare.push_back(seconds(timer));
            return true;
        };
        const auto runShare = [&] {
            QDir(shareDir).removeRecursively();
            QElapsedTimer timer;
            timer.start();
            if (!testing::waitTask(share.getAudioFileForSharing(message)))
                return false;
            prepared.push_back(seconds(timer));
            return true;
        };
        // The side that goes first alternates, so that a machine getting busier or quieter
        // weighs on both alike.
        for (int round = 0; round < kRounds; ++round) {
            const bool ran = round % 2 == 0 ? runBare() && runShare() : runShare() && runBare();
            if (!ran) {
                state.SkipWithError("a conversion failed");
                return;
            }
        }
        const double bareMin = *std::min_element(bare.begin(), bare.end());
        const double preparedMin = *std::min_element(prepared.begin(), prepared.end());
        state.SetIterationTime(preparedMin);
        state.counters["bare_min_s"] = bareMin;
        state.counters["bare_median_s"] = median(bare);
        state.counters["share_min_s"] = preparedMin;
        state.counters["share_median_s"] = median(prepared);
        state.counters["ratio_min"] = preparedMin / bareMin;
        state.counters["ratio_median"] = median(prepared) / median(bare);
        state.counters["goal_ratio"] = 1.1;
        state.counters["goal_met"] = preparedMin / bareMin <= 1.1 ? 1 : 0;
    }
}

BENCHMARK(BM_MergeAgainstCat)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertOneHour)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadAgainstCopy)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareOneHourOgg)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    QString error;
    g_backend = testing::LocalBackend::start(&error);
    if (!g_backend) {
        fprintf(stderr, "cannot start the backend: %s\n", qPrintable(error));
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_backend.reset();
    return 0;
}
