// Live transcription's costs against the local backend: the client's CPU per second of streamed
// audio (downsampling and sending), and the caption latency from the end of a spoken utterance,
// fed in real time, to its final chunk stored in the database, with and without the client's
// hold of 60 ms, and from the stop for an utterance that runs into it.
#include "backend/backend_test_support.h" // tests/backend
#include "bench_audio.h"
#include "bench_database.h"
#include "bench_main.h"
#include "core/error_code.h"
#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/queries/chunk_queries.h"
#include "db/realm_setup.h"
#include "db/schema/schema.h"
#include "media/meeting_utils.h"
#include "recording/file_audio_source.h"
#include "recording/meeting_recording_service.h"
#include "recording/pcm_downsampler.h"
#include "recording/stt_rig.h" // tests/recording
#include "recording/stt_service.h"
#include "support/recogniser_alone.h"

#include "cloud/test_control.pb.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <vector>

using namespace mavunt;

namespace {

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void pumpUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
}

// Waits for the connection to take the queued audio; gRPC's threads write it, so the waiting
// thread only sleeps (its own wake-ups are not the client's cost).
void drain(const recording::STTService& stt) {
    QElapsedTimer waited;
    waited.start();
    while (stt.pendingAudioBytes() > 0 && waited.elapsed() < 30000)
        QThread::msleep(2);
}

// Where the voice in pcm ends (the last sample above a whisper), in bytes.
qsizetype voiceEnd(const QByteArray& pcm) {
    for (qsizetype i = pcm.size() / 2 - 1; i >= 0; --i) {
        if (std::abs(qFromLittleEndian<qint16>(pcm.constData() + 2 * i)) > 500)
            return (i + 1) * 2;
    }
    return 0;
}

using mavunt::bench::BenchDatabase;

} // namespace

// Downsampling alone, per second of 48 kHz audio in 20 ms buffers, against copying the same
// buffers out (what handing them on unchanged would cost); rounds of 10 audio seconds each,
// interleaved, the first side alternating.
static void BM_DownsamplePerAudioSecond(benchmark::State& state) {
    constexpr int kRounds = 15;
    constexpr int kSecondsPerRound = 10;
    const QByteArray second = bench::speechLike(1.0);
    recording::PcmDownsampler downsampler;
    const auto timed = [&](const auto& perBuffer) {
        QElapsedTimer clock;
        clock.start();
        for (int n = 0; n < kSecondsPerRound; ++n) {
            for (qsizetype at = 0; at < second.size(); at += 1920)
                benchmark::DoNotOptimize(perBuffer(second.mid(at, 1920)));
        }
        return double(clock.nsecsElapsed()) / 1e3 / kSecondsPerRound;
    };
    const auto downsample = [&](const QByteArray& buffer) { return downsampler.process(buffer); };
    // A deep copy, as the downsampler's output is a new buffer too.
    const auto copy = [](const QByteArray& buffer) {
        return QByteArray(buffer.constData(), buffer.size());
    };
    std::vector<double> ours;
    std::vector<double> copies;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            if (round % 2 == 0) {
                ours.push_back(timed(downsample));
                copies.push_back(timed(copy));
            } else {
                copies.push_back(timed(copy));
                ours.push_back(timed(downsample));
            }
        }
    }
    std::sort(ours.begin(), ours.end());
    std::sort(copies.begin(), copies.end());
    const double oursMedian = ours[ours.size() / 2];
    const double copyMedian = copies[copies.size() / 2];
    state.SetIterationTime(oursMedian * kRounds * kSecondsPerRound / 1e6);
    state.counters["rounds"] = kRounds;
    state.counters["downsample_min_us_per_s"] = ours.front();
    state.counters["downsample_median_us_per_s"] = oursMedian;
    state.counters["copy_min_us_per_s"] = copies.front();
    state.counters["copy_median_us_per_s"] = copyMedian;
    state.counters["ratio_median"] = oursMedian / copyMedian;
    state.counters["x_realtime"] = 1e6 / oursMedian;
}
BENCHMARK(BM_DownsamplePerAudioSecond)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The client's CPU (all its threads) for 180 s of audio downsampled and sent on an open stream.
static void BM_StreamCpuPerAudioSecond(benchmark::State& state) {
    testing::SttBackend backend;
    if (const QString error = backend.start(); !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    backend.createMeeting(QStringLiteral("bench-meeting"));
    const QByteArray audio = bench::speechLike(180.0);
    double cpu = 0;
    double threadCpu = 0;
    double audioSeconds = 0;
    for (auto _ : state) {
        // A server that takes the audio without decoding it, so only the client's work is timed.
        cloud::Script silent;
        silent.set_method("/STTService/StreamTranscribe");
        silent.set_times(1);
        if (!backend.backend->control().script(silent)) {
            state.SkipWithError("cannot script the backend");
            return;
        }
        recording::STTService stt(backend.dependencies(core::TimerSource::system()));
        bool connected = false;
        recording::SttStreamCallbacks callbacks;
        callbacks.onConnected = [&connected] { connected = true; };
        auto start =
            stt.startStreamTranscribe(QStringLiteral("bench-meeting"), std::nullopt, callbacks);
        pumpUntil([&] { return connected; }, 10000);
        const double before = processCpuSeconds();
        const double threadBefore = threadCpuSeconds();
        for (qsizetype at = 0; at < audio.size(); at += 1920) {
            stt.sendAudioData(audio.mid(at, 1920));
            // Every 10 s of audio, until the connection has taken it (the queue holds 30 s).
            if ((at / 1920) % 500 == 499)
                drain(stt);
        }
        drain(stt);
        cpu += processCpuSeconds() - before;
        threadCpu += threadCpuSeconds() - threadBefore;
        audioSeconds += 180.0;
        QCoro::waitFor(stt.stopStreamTranscribe());
    }
    state.counters["client_cpu_us_per_audio_s"] = cpu / audioSeconds * 1e6;
    state.counters["x_realtime"] = cpu > 0 ? audioSeconds / cpu : 0;
    // The part on the thread that hands the buffers over (downsampling, queuing).
    state.counters["caller_cpu_us_per_audio_s"] = threadCpu / audioSeconds * 1e6;
}
BENCHMARK(BM_StreamCpuPerAudioSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace {

// One recording of `feed` in real time through the recording service against the backend's
// recogniser, with audio held until `hold` bytes (16 kHz) build up before a send. Gives the
// latency of each final chunk from the end of the voice it follows, and that of the last one
// from the stop (the feed ends on a voice: its final comes only once the stop has ended the
// stream's audio), both in ms.
struct LatencyRound {
    std::vector<double> afterVoice;
    std::optional<double> afterStop;
    // For each voice: the latency of the final that ends nearest to it in the audio (a voice cut
    // in two by a pause has two finals; the first does not end it).
    std::vector<std::optional<double>> byVoice;
    // The final chunks' texts in the order they were stored.
    QStringList texts;
};

LatencyRound captionLatencyRound(testing::SttBackend& backend, const QString& meeting,
                                 const QByteArray& feed, const QList<qsizetype>& ends,
                                 qsizetype hold) {
    LatencyRound round;
    BenchDatabase database;
    auto timers = core::TimerSource::system();
    recording::FileAudioSource* source = nullptr;
    recording::MeetingRecordingService::Dependencies deps;
    deps.timers = timers;
    deps.documentsDir = database.dir.filePath(QStringLiteral("docs"));
    deps.currentUserId = [] { return QString::fromLatin1(testing::SttBackend::kUid); };
    deps.audioSources = [&]() -> std::unique_ptr<recording::AudioSource> {
        recording::FileAudioSource::Options options;
        options.bufferSizes = {1920};
        auto made = std::make_unique<recording::FileAudioSource>(feed, timers, options);
        source = made.get();
        return made;
    };
    recording::MeetingRecordingService service(database.services, std::move(deps));
    auto sttDeps = backend.dependencies(timers);
    sttDeps.minMessageBytes = hold;
    recording::STTService stt(std::move(sttDeps));
    service.setSpeechToText(&stt);

    QElapsedTimer clock;
    clock.start();
    QList<qint64> endedAt;
    std::optional<qint64> stoppedAt;
    QHash<QString, qint64> storedAt;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        while (source && endedAt.size() < ends.size() && source->fedBytes() >= ends[endedAt.size()])
            endedAt << clock.elapsed();
    });
    watch.start(2);
    QObject::connect(&service, &recording::MeetingRecordingService::liveChunkStored,
                     [&](const QString& id, const QString& text) {
                         round.texts << text;
                         storedAt.insert(id, clock.elapsed());
                         if (stoppedAt)
                             round.afterStop = double(clock.elapsed() - *stoppedAt);
                         else if (!endedAt.isEmpty())
                             round.afterVoice.push_back(double(clock.elapsed() - endedAt.last()));
                     });
    const QString message = QStringLiteral("latency-message");
    auto started = service.startRecording(meeting, message, QString());
    pumpUntil([&] { return source && source->atEnd(); }, 180000);
    stoppedAt = clock.elapsed();
    QCoro::waitFor(service.stopRecording());
    round.byVoice.resize(size_t(ends.size()));
    const auto finals = database.services.realm->objects(
        db::queries::finalChunksOfRecordingByAudio(meeting, message));
    for (qsizetype voice = 0; voice < endedAt.size(); ++voice) {
        const double end = double(ends[voice]) / recording::kBytesPerSecond;
        const auto nearest =
            std::min_element(finals.begin(), finals.end(), [end](const auto& a, const auto& b) {
                return std::abs(a.endDuration - end) < std::abs(b.endDuration - end);
            });
        // A voice that brought no final of its own is left out, not timed by a neighbour's.
        if (nearest != finals.end() && std::abs(nearest->endDuration - end) < 1.0 &&
            storedAt.contains(nearest->id) && storedAt.value(nearest->id) >= endedAt[voice])
            round.byVoice[size_t(voice)] = double(storedAt.value(nearest->id) - endedAt[voice]);
    }
    return round;
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double minimum(const std::vector<double>& values) {
    return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

} // namespace

// Caption latency with the client's 60 ms hold (1,920 bytes at 16 kHz) against sending every
// 20 ms microphone buffer at once: six utterances fed in real time per round, the rounds
// interleaved with the first side alternating. The last utterance runs into the stop.
static void BM_CaptionLatency(benchmark::State& state) {
    constexpr int kRounds = 4;
    testing::SttBackend backend;
    if (const QString error = backend.start(); !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QString meeting = QStringLiteral("latency-meeting");
    backend.createMeeting(meeting);
    QTemporaryDir work;
    const QStringList sentences{QStringLiteral("Please call me tomorrow morning."),
                                QStringLiteral("I would like to order a large pizza.")};
    QList<QByteArray> voices;
    for (const QString& sentence : sentences)
        voices << testing::synthesiseSpeech(work.path(), sentence);
    if (voices.contains(QByteArray())) {
        state.SkipWithError("espeak-ng and sox are needed");
        return;
    }
    const QByteArray pause(recording::kBytesPerSecond * 3 / 2, '\0');
    QByteArray feed = pause;
    QList<qsizetype> ends;
    constexpr int kUtterances = 6;
    for (int i = 0; i < kUtterances; ++i) {
        const QByteArray& voice = voices[i % voices.size()];
        const qsizetype end = voiceEnd(voice);
        ends << feed.size() + end;
        // The last voice is cut where it ends: the stop comes right after it.
        feed += i + 1 < kUtterances ? voice + pause : voice.left(end);
    }

    const qsizetype held = recording::STTService::kMinMessageBytes;
    std::vector<double> heldAfterVoice, heldAfterStop, eachAfterVoice, eachAfterStop;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (const bool holdFirst : {round % 2 == 0, round % 2 != 0}) {
                const LatencyRound result =
                    captionLatencyRound(backend, meeting, feed, ends, holdFirst ? held : 0);
                auto& afterVoice = holdFirst ? heldAfterVoice : eachAfterVoice;
                afterVoice.insert(afterVoice.end(), result.afterVoice.begin(),
                                  result.afterVoice.end());
                if (result.afterStop)
                    (holdFirst ? heldAfterStop : eachAfterStop).push_back(*result.afterStop);
            }
        }
    }
    state.counters["rounds"] = kRounds;
    state.counters["held_finals"] = double(heldAfterVoice.size());
    state.counters["held_min_ms"] = minimum(heldAfterVoice);
    state.counters["held_median_ms"] = median(heldAfterVoice);
    state.counters["each_finals"] = double(eachAfterVoice.size());
    state.counters["each_min_ms"] = minimum(eachAfterVoice);
    state.counters["each_median_ms"] = median(eachAfterVoice);
    state.counters["ratio_median"] = median(heldAfterVoice) / median(eachAfterVoice);
    state.counters["held_stop_finals"] = double(heldAfterStop.size());
    state.counters["held_stop_min_ms"] = minimum(heldAfterStop);
    state.counters["held_stop_median_ms"] = median(heldAfterStop);
    state.counters["each_stop_finals"] = double(eachAfterStop.size());
    state.counters["each_stop_median_ms"] = median(eachAfterStop);
}
BENCHMARK(BM_CaptionLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace {

QStringList words(const QString& text) {
    static const QRegularExpression nonWord(QStringLiteral("[^a-z']+"));
    return text.toLower().split(nonWord, Qt::SkipEmptyParts);
}

// How many of said's words heard has, in order (their longest common sequence).
int wordsRight(const QStringList& said, const QStringList& heard) {
    std::vector<int> previous(size_t(heard.size() + 1), 0);
    for (const QString& word : said) {
        std::vector<int> row(previous.size(), 0);
        for (qsizetype j = 1; j <= heard.size(); ++j)
            row[size_t(j)] = word == heard[j - 1]
                                 ? previous[size_t(j - 1)] + 1
                                 : std::max(previous[size_t(j)], row[size_t(j - 1)]);
        previous = std::move(row);
    }
    return previous.back();
}

} // namespace

// The backend's live decoding by default (every utterance decoded a second time) against its
// "start" setting (only the stream's first second of speech decoded twice): the latency from the
// end of a voice fed in real time to its final chunk stored in the database, for sentences of about
// two seconds and of eleven, and the words right of all the finals. Each round is a recording of
// six sentences; the rounds alternate between two backends, the first side alternating too.
static void BM_CaptionLatencySecondPass(benchmark::State& state) {
    constexpr int kRounds = 3;
    testing::SttBackend always;
    testing::SttBackend atStart;
    for (const auto& [backend, arguments] :
         {std::pair{&always, QStringList()},
          std::pair{&atStart,
                    QStringList{QStringLiteral("--stt-second-pass"), QStringLiteral("start")}}}) {
        if (const QString error = backend->start(arguments); !error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            return;
        }
    }
    const QString meeting = QStringLiteral("latency-meeting");
    always.createMeeting(meeting);
    atStart.createMeeting(meeting);
    QTemporaryDir work;
    const QString longSentence = QStringLiteral(
        "After the budget review on Friday afternoon we will walk to the park and order a large "
        "pizza with cheese for the whole team.");
    const QStringList sentences{QStringLiteral("Please call me tomorrow morning."),
                                QStringLiteral("I would like to order a large pizza."),
                                longSentence,
                                QStringLiteral("I would like to order a large pizza."),
                                QStringLiteral("Please call me tomorrow morning."),
                                longSentence};
    const QByteArray pause(recording::kBytesPerSecond * 3 / 2, '\0');
    QByteArray feed = pause;
    QList<qsizetype> ends;
    QStringList said;
    for (const QString& sentence : sentences) {
        const QByteArray voice = testing::synthesiseSpeech(work.path(), sentence);
        if (voice.isEmpty()) {
            state.SkipWithError("espeak-ng and sox are needed");
            return;
        }
        ends << feed.size() + voiceEnd(voice);
        feed += voice + pause;
        said += words(sentence);
    }

    struct Side {
        std::vector<double> shortMs, longMs;
        int wordsRight = 0;
        int words = 0;
    };
    Side sides[2];
    for (auto _ : state) {
        for (int round = 0; round < 2 * kRounds; ++round) {
            // always, atStart, atStart, always, always, atStart
            const int side = (round / 2 + round) % 2;
            const LatencyRound result =
                captionLatencyRound(side == 0 ? always : atStart, meeting, feed, ends,
                                    recording::STTService::kMinMessageBytes);
            Side& figures = sides[side];
            for (size_t voice = 0; voice < result.byVoice.size(); ++voice) {
                if (!result.byVoice[voice])
                    continue;
                const bool isLong = sentences.value(qsizetype(voice)) == longSentence;
                (isLong ? figures.longMs : figures.shortMs).push_back(*result.byVoice[voice]);
            }
            figures.words += int(said.size());
            figures.wordsRight += wordsRight(said, words(result.texts.join(QLatin1Char(' '))));
        }
    }
    state.counters["rounds"] = kRounds;
    for (const auto& [name, side] :
         {std::pair{"always", &sides[0]}, std::pair{"start", &sides[1]}}) {
        const std::string prefix(name);
        state.counters[prefix + "_short_finals"] = double(side->shortMs.size());
        state.counters[prefix + "_short_median_ms"] = median(side->shortMs);
        state.counters[prefix + "_short_min_ms"] = minimum(side->shortMs);
        state.counters[prefix + "_long_median_ms"] = median(side->longMs);
        state.counters[prefix + "_long_min_ms"] = minimum(side->longMs);
        state.counters[prefix + "_words_right"] = side->wordsRight;
        state.counters[prefix + "_words"] = side->words;
    }
    state.counters["ratio_short_median"] = median(sides[1].shortMs) / median(sides[0].shortMs);
}
BENCHMARK(BM_CaptionLatencySecondPass)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace {

struct Voice {
    QString text;
    QByteArray pcm; // 48 kHz, to its last sound
};

// A microphone's faint noise floor (-52 dBFS), under the pauses and the voices alike.
constexpr double kNoiseFloorRms = 82.0;
// The buffer sizes a capture hands over (50 to 100 ms of 48 kHz audio), cycled.
const QList<int> kCaptureBufferSizes{4800, 9600, 7200, 6400};

// The recording of the voices as a microphone gives it: the first after 1.5 s, each next after a
// pause of a second, the noise floor under all of it; the last voice runs into the stop.
struct UnseenFeed {
    QByteArray pcm;
    // Where in it (48 kHz) each voice begins and ends, in bytes.
    QList<qsizetype> starts, ends;
};

UnseenFeed unseenFeed(const QList<Voice>& voices) {
    UnseenFeed feed;
    QByteArray clean(recording::kBytesPerSecond * 3 / 2, '\0');
    for (qsizetype i = 0; i < voices.size(); ++i) {
        if (i > 0)
            clean += QByteArray(recording::kBytesPerSecond, '\0');
        feed.starts << clean.size();
        clean += voices[i].pcm;
        feed.ends << clean.size();
    }
    feed.pcm = testing::withNoiseFloor(clean, kNoiseFloorRms);
    return feed;
}

// Whether a piece of text whose middle lies `middle` seconds into the feed is of the voice: it
// lies on it, half a second either side.
bool liesOnVoice(const UnseenFeed& feed, qsizetype voice, double middle) {
    const double begin = double(feed.starts[voice]) / recording::kBytesPerSecond;
    const double end = double(feed.ends[voice]) / recording::kBytesPerSecond;
    return middle >= begin - 0.5 && middle <= end + 0.5;
}

// One recording of the feed, fed in real time in the capture's buffer sizes through the recording
// service into the backend. For each voice, from the chunk rows as the live panel sees them: the
// first interim after the voice began, the last interim (the first pass's whole utterance) and
// the final after it ended, and the final words heard.
struct UnseenRound {
    std::vector<std::optional<double>> firstInterimMs, lastInterimMs, finalMs;
    std::vector<QStringList> heard;
    // The Ogg file the recording's stop made of it (through the level control and the program's
    // own conversion), as it is uploaded; empty when the stop made none.
    QByteArray kept;
};

UnseenRound unseenRound(testing::SttBackend& backend, const QString& meeting,
                        const UnseenFeed& unseen) {
    const QByteArray& feed = unseen.pcm;
    const QList<qsizetype>& starts = unseen.starts;
    const QList<qsizetype>& ends = unseen.ends;
    const auto voices = size_t(starts.size());
    UnseenRound round;
    round.firstInterimMs.resize(voices);
    round.lastInterimMs.resize(voices);
    round.finalMs.resize(voices);
    round.heard.resize(voices);

    BenchDatabase database;
    auto timers = core::TimerSource::system();
    recording::FileAudioSource* source = nullptr;
    recording::MeetingRecordingService::Dependencies deps;
    deps.timers = timers;
    deps.documentsDir = database.dir.filePath(QStringLiteral("docs"));
    const QString message = QStringLiteral("unseen-message");
    const QString keptFile =
        QStringLiteral("%1/audio/%2/%3.ogg").arg(deps.documentsDir, meeting, message);
    deps.currentUserId = [] { return QString::fromLatin1(testing::SttBackend::kUid); };
    deps.audioSources = [&]() -> std::unique_ptr<recording::AudioSource> {
        recording::FileAudioSource::Options options;
        options.bufferSizes = kCaptureBufferSizes;
        auto made = std::make_unique<recording::FileAudioSource>(feed, timers, options);
        source = made.get();
        return made;
    };
    recording::MeetingRecordingService service(database.services, std::move(deps));
    recording::STTService stt(backend.dependencies(timers));
    service.setSpeechToText(&stt);

    QElapsedTimer clock;
    clock.start();
    QList<qint64> startedAt, endedAt;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!source)
            return;
        while (startedAt.size() < starts.size() && source->fedBytes() >= starts[startedAt.size()])
            startedAt << clock.elapsed();
        while (endedAt.size() < ends.size() && source->fedBytes() >= ends[endedAt.size()])
            endedAt << clock.elapsed();
    });
    watch.start(2);
    // When each chunk was first seen interim, last changed as interim, and first seen final.
    struct Seen {
        std::optional<qint64> firstInterim, lastInterim, final;
        QString interimText;
    };
    QHash<QString, Seen> seen;
    auto rows = database.services.realm->live(db::queries::chunksOfRecording(meeting, message));
    QObject::connect(rows.get(), &db::LiveResultsBase::changed, [&] {
        const qint64 now = clock.elapsed();
        for (const auto& row : rows->rows()) {
            Seen& chunk = seen[row.id];
            if (row.isFinal) {
                if (!chunk.final)
                    chunk.final = now;
            } else if (!chunk.firstInterim || chunk.interimText != row.text) {
                if (!chunk.firstInterim)
                    chunk.firstInterim = now;
                chunk.lastInterim = now;
                chunk.interimText = row.text;
            }
        }
    });
    auto started = service.startRecording(meeting, message, QString());
    pumpUntil([&] { return source && source->atEnd(); }, 180000);
    QCoro::waitFor(service.stopRecording());
    pumpUntil([] { return false; }, 200);
    if (QFile kept(keptFile); kept.open(QIODevice::ReadOnly))
        round.kept = kept.readAll();

    const auto finals = database.services.realm->objects(
        db::queries::finalChunksOfRecordingByAudio(meeting, message));
    for (qsizetype voice = 0; voice < starts.size() && voice < endedAt.size(); ++voice) {
        const double end = double(ends[voice]) / recording::kBytesPerSecond;
        for (const auto& chunk : finals) {
            if (!liesOnVoice(unseen, voice, (chunk.startDuration + chunk.endDuration) / 2))
                continue;
            round.heard[size_t(voice)] += words(chunk.text);
            const Seen& at = seen.value(chunk.id);
            // The utterance that ends the voice times it.
            if (std::abs(chunk.endDuration - end) < 1.0 && at.final) {
                round.finalMs[size_t(voice)] = double(*at.final - endedAt[voice]);
                if (at.lastInterim)
                    round.lastInterimMs[size_t(voice)] = double(*at.lastInterim - endedAt[voice]);
            }
            if (at.firstInterim && !round.firstInterimMs[size_t(voice)])
                round.firstInterimMs[size_t(voice)] =
                    double(*at.firstInterim - startedAt.value(voice));
        }
    }
    return round;
}

struct StoredUtterance {
    double start = 0;
    double end = 0;
    QString text;
};

// The stored transcript the backend makes of a recording sent as a message of the meeting: the
// Ogg uploaded, the message sent, and the transcript file read once the message says it is
// there. None when any step fails or the transcript does not come within ten minutes.
std::optional<QList<StoredUtterance>> storedTranscript(testing::SttBackend& backend,
                                                       const QString& meeting,
                                                       const QString& messageId,
                                                       const QByteArray& ogg) {
    testing::BackendClient client(*backend.backend);
    const testing::Caller user{QString::fromLatin1(testing::SttBackend::kUid), QString(),
                               backend.token};
    const QString path = QStringLiteral("prod/meeting/%1/%2.ogg").arg(meeting, messageId);
    if (!client.upload(user, path, ogg).ok())
        return std::nullopt;
    SendMeetingMessageRequest request;
    PMeetingMessage* message = request.mutable_meetingmessage();
    message->set_id(messageId.toStdString());
    message->set_meetingid(meeting.toStdString());
    message->set_type(MT_AUDIO);
    message->set_storagepath(("gs://bucket/" + path).toStdString());
    SendMeetingMessageResponse response;
    if (!client
             .as(user,
                 [&](grpc::ClientContext* c) {
                     return client.api().SendMeetingMessage(c, request, &response);
                 })
             .ok())
        return std::nullopt;
    const QString document = QStringLiteral("meeting/%1/message/%2").arg(meeting, messageId);
    QElapsedTimer waited;
    waited.start();
    QString url;
    while (url.isEmpty() && waited.elapsed() < 600000) {
        QThread::msleep(100);
        const auto fields = client.read(user, document);
        if (!fields)
            continue;
        const QString status =
            fields->value(QStringLiteral("transcriptStatus")).toString().value_or(QString());
        if (status == QLatin1String("ETS_FAILED"))
            return std::nullopt;
        if (!status.isEmpty())
            url = fields->value(QStringLiteral("transcriptDownloadUrl"))
                      .toString()
                      .value_or(QString());
    }
    if (url.isEmpty())
        return std::nullopt;
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sf"), url});
    if (!curl.waitForFinished(30000) || curl.exitCode() != 0)
        return std::nullopt;
    QList<StoredUtterance> out;
    const QJsonDocument json = QJsonDocument::fromJson(curl.readAllStandardOutput());
    for (const QJsonValue& value : json.object().value(QStringLiteral("utterances")).toArray()) {
        const QJsonObject utterance = value.toObject();
        out.append({utterance.value(QStringLiteral("start_seconds")).toDouble(),
                    utterance.value(QStringLiteral("end_seconds")).toDouble(),
                    utterance.value(QStringLiteral("transcript")).toString()});
    }
    return out;
}

// Busy loops beside the benchmark, each a spinning thread at the process's own priority, until
// they go (or ten minutes at most).
class BusyMachine {
public:
    explicit BusyMachine(int loops) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        for (int i = 0; i < loops; ++i)
            m_threads.emplace_back([this, until] {
                unsigned long long spun = 0;
                while (!m_stop.load(std::memory_order_relaxed) &&
                       ((++spun & 0xfffff) != 0 || std::chrono::steady_clock::now() < until))
                    benchmark::DoNotOptimize(spun);
            });
    }
    ~BusyMachine() {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }
    BusyMachine(const BusyMachine&) = delete;
    BusyMachine& operator=(const BusyMachine&) = delete;

private:
    std::atomic<bool> m_stop = false;
    std::vector<std::thread> m_threads;
};

struct WordsRight {
    int total = 0;
    int rounds = 0;
    int least = -1;
    int most = -1;
    void add(int right) {
        total += right;
        ++rounds;
        least = least < 0 ? right : std::min(least, right);
        most = std::max(most, right);
    }
    // -1 when no round gave one.
    double perRound() const { return rounds > 0 ? double(total) / rounds : -1; }
};

} // namespace

// Captions of sentences no test speaks, in two voices, as a microphone gives them: a noise floor
// of -52 dBFS under everything, pauses of a second, fed at 48 kHz in real time in the capture's
// buffer sizes (50 to 100 ms) through the recording service into a backend with its default
// decoding. Side by side, the words right of the finals a reader keeps (live), of the stored
// transcript the backend makes of the same recording once it is sent (the Ogg/Opus file its stop
// kept, through the level control and the program's own conversion, uploaded, sent and
// recognised by the backend's file path), and those the recogniser finds by itself in the same
// audio (each sentence with its surrounding noise decoded alone, as one utterance); and the
// latencies: the first interim after the voice began, and after it ended the first pass's whole
// utterance (the last interim) and the final. The last sentence of each round runs into the stop.
// The argument is the number of busy loops spinning beside it through the recording and its
// stored transcript: 0 for a machine at low load, 6 for a busy one.
static void BM_CaptionsOfUnseenSentences(benchmark::State& state) {
    constexpr int kRounds = 2;
    const int busyLoops = int(state.range(0));
    testing::SttBackend backend;
    if (const QString error = backend.start(); !error.isEmpty()) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QString meeting = QStringLiteral("unseen-meeting");
    backend.createMeeting(meeting);
    QTemporaryDir work;
    const QStringList sentences{
        QStringLiteral("We should send the final report to the customer before the end of the "
                       "month."),
        QStringLiteral("Her brother plays the piano every evening after dinner."),
        QStringLiteral("The train to the airport leaves from the second platform at seven."),
        QStringLiteral("Our office will be closed on Monday because of the holiday."),
        QStringLiteral("Could you please check the water in the kitchen before you leave."),
        QStringLiteral("The doctor asked him to walk for an hour every day."),
    };
    // Two speakers taking turns, a woman's voice and a man's the recogniser hears about as well.
    const QStringList speakers{QStringLiteral("en-us+f2"), QStringLiteral("en-us")};
    QList<Voice> voices;
    int words = 0;
    for (qsizetype i = 0; i < sentences.size(); ++i) {
        QByteArray pcm = testing::synthesiseSpeech(
            work.path(), sentences[i], recording::kSampleRate, speakers[i % speakers.size()]);
        if (pcm.isEmpty()) {
            state.SkipWithError("espeak-ng and sox are needed");
            return;
        }
        pcm.truncate(voiceEnd(pcm));
        voices.append({sentences[i], pcm});
        words += int(::words(sentences[i]).size());
    }
    const UnseenFeed feed = unseenFeed(voices);
    // The recogniser alone on each sentence of the same audio, with the noise around it.
    int aloneRight = 0;
    for (qsizetype voice = 0; voice < voices.size(); ++voice) {
        const qsizetype from =
            std::max<qsizetype>(0, feed.starts[voice] - recording::kBytesPerSecond / 2);
        const qsizetype to =
            std::min<qsizetype>(feed.pcm.size(), feed.ends[voice] + recording::kBytesPerSecond);
        recording::PcmDownsampler downsampler;
        const QString heard =
            testing::recogniseAlone(downsampler.process(feed.pcm.mid(from, to - from)));
        aloneRight += wordsRight(::words(sentences[voice]), ::words(heard));
    }
    WordsRight live, stored;
    std::vector<double> firstInterim, lastInterim, finals, stopFinals;
    int sent = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::optional<BusyMachine> busy;
            if (busyLoops > 0)
                busy.emplace(busyLoops);
            const UnseenRound result = unseenRound(backend, meeting, feed);
            // The file the recording's stop kept, sent as the program sends it.
            const QByteArray& ogg = result.kept;
            const auto transcript =
                ogg.isEmpty() ? std::nullopt
                              : storedTranscript(backend, meeting,
                                                 QStringLiteral("unseen-%1").arg(++sent), ogg);
            busy.reset();
            int liveRight = 0, storedRight = 0;
            for (qsizetype voice = 0; voice < voices.size(); ++voice) {
                const size_t at = size_t(voice);
                const QStringList said = ::words(sentences[voice]);
                liveRight += wordsRight(said, result.heard[at]);
                if (transcript) {
                    // The utterances that lie on the voice, as for the captions.
                    QStringList heard;
                    for (const StoredUtterance& utterance : *transcript) {
                        if (liesOnVoice(feed, voice, (utterance.start + utterance.end) / 2))
                            heard += ::words(utterance.text);
                    }
                    storedRight += wordsRight(said, heard);
                }
                if (result.firstInterimMs[at])
                    firstInterim.push_back(*result.firstInterimMs[at]);
                if (result.lastInterimMs[at])
                    lastInterim.push_back(*result.lastInterimMs[at]);
                if (result.finalMs[at])
                    (voice + 1 < voices.size() ? finals : stopFinals)
                        .push_back(*result.finalMs[at]);
            }
            live.add(liveRight);
            if (transcript)
                stored.add(storedRight);
        }
    }
    state.counters["busy_loops"] = busyLoops;
    state.counters["rounds"] = kRounds;
    state.counters["words"] = words;
    state.counters["alone_words_right"] = aloneRight;
    for (const auto& [name, figures] :
         {std::pair{std::string("live"), &live}, std::pair{std::string("stored"), &stored}}) {
        state.counters[name + "_words_right_per_round"] = figures->perRound();
        state.counters[name + "_words_right_min"] = figures->least;
        state.counters[name + "_words_right_max"] = figures->most;
    }
    state.counters["stored_rounds"] = stored.rounds;
    state.counters["first_interim_after_start_median_ms"] = median(firstInterim);
    state.counters["whole_interim_after_end_median_ms"] = median(lastInterim);
    state.counters["final_after_end_median_ms"] = median(finals);
    state.counters["final_after_end_max_ms"] =
        finals.empty() ? -1 : *std::max_element(finals.begin(), finals.end());
    state.counters["stop_final_after_end_median_ms"] = median(stopFinals);
    state.counters["finals_timed"] = double(finals.size() + stopFinals.size());
}
BENCHMARK(BM_CaptionsOfUnseenSentences)
    ->ArgName("busy_loops")
    ->Arg(0)
    ->Arg(6)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return mavunt::bench::runCoreBenchmarks(argc, argv);
}
