// The backend's recogniser by itself under each decoder setting tried for live captions: how long
// after the end of a sentence its final comes, how many of the sentences' words it gets right,
// and its CPU per second of audio. The sentences are the project's speech test sentences spoken
// by espeak-ng, two of about two seconds and one of eleven among them, in one stream each round
// (the order rotated, so that each sentence starts a stream once), fed in the client's
// 60 ms messages without waiting for the clock. A final's latency is the audio from the end of
// the voice to the message that brought it, plus the decoding thread's CPU time for that message
// (what it takes on a quiet machine; the wall time is printed too). Words right: the longest
// common word sequence of each sentence and what was heard of it; "alone_missed" counts the words
// the recogniser finds in the sentence decoded by itself as one utterance (the live tests'
// yardstick) that the stream lost, and "alone_words_right" what it gets right by itself. The
// "unseen_" runs take sentences no test speaks. Interims are timed like finals: the first one
// from the voice's start, and the first pass's whole utterance (shown before the second pass
// runs) from its end.
// Run: build/bench/backend/bench_recogniser
#include "bench_figures.h"
#include "speech/recognizer.h"
#include "synthetic_speech.h"

#include <benchmark/benchmark.h>

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/resource.h>

#include <vector>

using namespace mavunt;
using namespace mavunt::backend::speech;

namespace {

constexpr int kRate = Recognizer::kSampleRate;
constexpr qsizetype kMessageSamples = kRate * 60 / 1000;

double threadCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QStringList words(const QString& text) {
    static const QRegularExpression nonWord(QStringLiteral("[^a-z']+"));
    return text.toLower().split(nonWord, Qt::SkipEmptyParts);
}

// The words of said that heard has, in order.
int wordsRight(const QStringList& said, const QStringList& heard) {
    std::vector<std::vector<int>> common(size_t(said.size() + 1),
                                         std::vector<int>(size_t(heard.size() + 1), 0));
    for (qsizetype i = 1; i <= said.size(); ++i) {
        for (qsizetype j = 1; j <= heard.size(); ++j) {
            common[i][j] = said[i - 1] == heard[j - 1]
                               ? common[i - 1][j - 1] + 1
                               : std::max(common[i - 1][j], common[i][j - 1]);
        }
    }
    return common[said.size()][heard.size()];
}

enum class Length { Short, Test, Long };

struct Spoken {
    QString text;
    Length length = Length::Test;
    std::vector<qint16> samples;
    qsizetype voiceStart = 0; // samples into `samples`
    qsizetype voiceEnd = 0;
    QStringList alone; // what the recogniser finds in it decoded by itself
};

// The sentence decoded as one utterance by a fresh recogniser with the library's own settings.
QStringList decodeAlone(const std::vector<qint16>& speech) {
    const RecognizerModel model = RecognizerModel::installed();
    const QByteArray hmm = model.acousticModel.toLocal8Bit();
    const QByteArray lm = model.languageModel.toLocal8Bit();
    const QByteArray dict = model.dictionary.toLocal8Bit();
    err_set_logfp(nullptr);
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm",
                                   lm.constData(), "-dict", dict.constData(), nullptr);
    ps_decoder_t* decoder = config ? ps_init(config) : nullptr;
    cmd_ln_free_r(config);
    if (!decoder)
        return {};
    std::vector<qint16> audio(size_t(kRate / 2), 0);
    audio.insert(audio.end(), speech.begin(), speech.end());
    audio.resize(audio.size() + size_t(kRate), 0);
    ps_start_utt(decoder);
    ps_process_raw(decoder, audio.data(), audio.size(), FALSE, TRUE);
    ps_end_utt(decoder);
    const char* hypothesis = ps_get_hyp(decoder, nullptr);
    const QStringList heard = words(QString::fromUtf8(hypothesis ? hypothesis : ""));
    ps_free(decoder);
    return heard;
}

std::vector<Spoken> speak(const std::vector<std::pair<QString, Length>>& texts);

// Sentences no test speaks: what the recogniser was never tuned on.
const std::vector<Spoken>& unseenSentences() {
    static const std::vector<Spoken> made = speak({
        {QStringLiteral("We should send the final report to the customer before the end of the "
                        "month."),
         Length::Test},
        {QStringLiteral("Her brother plays the piano every evening after dinner."), Length::Test},
        {QStringLiteral("The train to the airport leaves from the second platform at seven."),
         Length::Test},
        {QStringLiteral("Our office will be closed on Monday because of the holiday."),
         Length::Test},
        {QStringLiteral("Could you please check the water in the kitchen before you leave."),
         Length::Test},
        {QStringLiteral("The doctor asked him to walk for an hour every day."), Length::Short},
    });
    return made;
}

const std::vector<Spoken>& sentences() {
    static const std::vector<Spoken> made = [] {
        const std::vector<std::pair<QString, Length>> texts{
            {QStringLiteral("Please call me tomorrow morning."), Length::Short},
            {QStringLiteral("I would like to order a large pizza."), Length::Short},
            {QStringLiteral("I would like to order a large pizza with cheese."), Length::Test},
            {QStringLiteral("Please call me tomorrow morning about the new project."),
             Length::Test},
            {QStringLiteral("The weather today is sunny and warm, so we will walk to the park."),
             Length::Test},
            {QStringLiteral("The quarterly numbers are ready for the meeting on Friday."),
             Length::Test},
            {QStringLiteral("The quarterly numbers look better than we expected, so let us plan "
                            "the launch."),
             Length::Test},
            {QStringLiteral("The budget review moves to Friday afternoon."), Length::Test},
            {QStringLiteral("After the budget review on Friday afternoon we will walk to the "
                            "park and order a large pizza with cheese for the whole team."),
             Length::Long},
        };
        return speak(texts);
    }();
    return made;
}

std::vector<Spoken> speak(const std::vector<std::pair<QString, Length>>& texts) {
    {
        QTemporaryDir dir;
        std::vector<Spoken> out;
        for (const auto& [text, length] : texts) {
            const QByteArray pcm = testing::synthesiseSpeech(dir.path(), text, kRate);
            if (pcm.isEmpty())
                return std::vector<Spoken>();
            Spoken spoken{text, length, {}, 0, 0, {}};
            spoken.samples.resize(size_t(pcm.size() / 2));
            qFromLittleEndian<qint16>(pcm.constData(), qsizetype(spoken.samples.size()),
                                      spoken.samples.data());
            const auto loud = [](qint16 sample) { return std::abs(int(sample)) > 500; };
            spoken.voiceStart = std::find_if(spoken.samples.begin(), spoken.samples.end(), loud) -
                                spoken.samples.begin();
            spoken.voiceEnd = spoken.samples.rend() -
                              std::find_if(spoken.samples.rbegin(), spoken.samples.rend(), loud);
            spoken.alone = decodeAlone(spoken.samples);
            out.push_back(std::move(spoken));
        }
        return out;
    }
}

struct Figures {
    std::vector<double> shortMs, longMs, allMs, shortWallMs;
    std::vector<double> firstMs; // the first sentence of a stream
    // The first interim after the voice began, and the first pass's whole utterance (the last
    // interim) after it ended.
    std::vector<double> firstInterimMs, wholeInterimMs;
    int wordsRight = 0;
    int words = 0;
    int aloneMissed = 0;
    int finals = 0;
    double cpuSeconds = 0;
    double audioSeconds = 0;
};

// One stream: a second of silence, then each sentence with 1.5 s of silence after it.
void runStream(const DecoderSettings& settings, const std::vector<const Spoken*>& order,
               Figures& figures) {
    std::vector<qint16> audio(size_t(kRate), 0);
    std::vector<qsizetype> starts, ends;
    for (const Spoken* spoken : order) {
        starts.push_back(qsizetype(audio.size()) + spoken->voiceStart);
        ends.push_back(qsizetype(audio.size()) + spoken->voiceEnd);
        audio.insert(audio.end(), spoken->samples.begin(), spoken->samples.end());
        audio.resize(audio.size() + size_t(kRate * 3 / 2), 0);
    }
    auto made = Recognizer::create(RecognizerModel::installed(), settings);
    if (!made)
        return;
    Recognizer& recognizer = **made;
    std::vector<QStringList> heard(order.size());
    std::vector<bool> timed(order.size(), false);
    std::vector<bool> interimTimed(order.size(), false);
    std::vector<bool> wholeTimed(order.size(), false);
    // The sentence whose voice began last before the utterance did (its onset is placed a
    // little before the voice).
    const auto sentenceOf = [&](const Hypothesis& hypothesis) {
        size_t at = 0;
        while (at + 1 < order.size() && starts[at + 1] <= hypothesis.startSample + kRate / 2)
            ++at;
        return at;
    };
    const auto takeInterims = [&](const std::vector<Hypothesis>& hypotheses, qsizetype fed,
                                  double cpuMs, bool whole) {
        for (const Hypothesis& hypothesis : hypotheses) {
            if (hypothesis.isFinal)
                continue;
            const size_t at = sentenceOf(hypothesis);
            if (!interimTimed[at] && fed >= starts[at]) {
                interimTimed[at] = true;
                figures.firstInterimMs.push_back(double(fed - starts[at]) * 1000 / kRate + cpuMs);
            }
            if (whole && !wholeTimed[at] && fed >= ends[at]) {
                wholeTimed[at] = true;
                figures.wholeInterimMs.push_back(double(fed - ends[at]) * 1000 / kRate + cpuMs);
            }
        }
    };
    // The fed position and CPU at the start of the message being decoded.
    qsizetype feeding = 0;
    double feedCpu = 0;
    recognizer.setEarlyResults([&](std::vector<Hypothesis> early) {
        takeInterims(early, feeding, (threadCpuSeconds() - feedCpu) * 1000, true);
    });
    const auto take = [&](const std::vector<Hypothesis>& hypotheses, qsizetype fed, double cpuMs,
                          double wallMs) {
        for (const Hypothesis& hypothesis : hypotheses) {
            if (!hypothesis.isFinal)
                continue;
            ++figures.finals;
            const size_t at = sentenceOf(hypothesis);
            heard[at] += words(QString::fromStdString(hypothesis.text));
            if (!timed[at] && fed >= ends[at]) {
                timed[at] = true;
                const double ms = double(fed - ends[at]) * 1000 / kRate + cpuMs;
                figures.allMs.push_back(ms);
                if (at == 0)
                    figures.firstMs.push_back(ms);
                if (order[at]->length == Length::Short) {
                    figures.shortMs.push_back(ms);
                    figures.shortWallMs.push_back(double(fed - ends[at]) * 1000 / kRate + wallMs);
                }
                if (order[at]->length == Length::Long)
                    figures.longMs.push_back(ms);
            }
        }
    };
    const double cpuBefore = threadCpuSeconds();
    QElapsedTimer wall;
    for (qsizetype at = 0; at < qsizetype(audio.size()); at += kMessageSamples) {
        const qsizetype n = std::min<qsizetype>(kMessageSamples, qsizetype(audio.size()) - at);
        const double cpu = threadCpuSeconds();
        feeding = at + n;
        feedCpu = cpu;
        wall.start();
        const std::vector<Hypothesis> hypotheses = recognizer.feed(audio.data() + at, n);
        const double wallMs = double(wall.nsecsElapsed()) / 1e6;
        const double cpuMs = (threadCpuSeconds() - cpu) * 1000;
        // Without a second pass, the first pass's whole utterance is the final itself.
        takeInterims(hypotheses, at + n, cpuMs, false);
        take(hypotheses, at + n, cpuMs, wallMs);
    }
    take(recognizer.finish(), qsizetype(audio.size()), 0, 0);
    figures.cpuSeconds += threadCpuSeconds() - cpuBefore;
    figures.audioSeconds += double(audio.size()) / kRate;
    for (size_t i = 0; i < order.size(); ++i) {
        const QStringList said = words(order[i]->text);
        figures.words += int(said.size());
        figures.wordsRight += wordsRight(said, heard[i]);
        for (const QString& word : order[i]->alone)
            figures.aloneMissed += heard[i].contains(word) ? 0 : 1;
    }
}

void BM_Recogniser(benchmark::State& state, DecoderSettings settings, bool unseen) {
    const std::vector<Spoken>& spoken = unseen ? unseenSentences() : sentences();
    if (spoken.empty()) {
        state.SkipWithError("espeak-ng and sox are needed");
        return;
    }
    // As many rounds as sentences: each starts a stream once.
    const int kRounds = int(spoken.size());
    Figures figures;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            std::vector<const Spoken*> order;
            for (size_t i = 0; i < spoken.size(); ++i)
                order.push_back(&spoken[(i + size_t(round)) % spoken.size()]);
            runStream(settings, order, figures);
        }
    }
    state.counters["short_median_ms"] = bench::median(figures.shortMs);
    state.counters["short_min_ms"] = bench::minimum(figures.shortMs);
    state.counters["short_wall_median_ms"] = bench::median(figures.shortWallMs);
    state.counters["long_median_ms"] = bench::median(figures.longMs);
    state.counters["all_median_ms"] = bench::median(figures.allMs);
    state.counters["first_median_ms"] = bench::median(figures.firstMs);
    state.counters["first_interim_median_ms"] = bench::median(figures.firstInterimMs);
    state.counters["whole_interim_median_ms"] = bench::median(figures.wholeInterimMs);
    int aloneRight = 0;
    for (const Spoken& sentence : spoken)
        aloneRight += wordsRight(words(sentence.text), sentence.alone);
    // Over as many rounds as sentences, like words_right.
    state.counters["alone_words_right"] = aloneRight * int(spoken.size());
    state.counters["words_right"] = figures.wordsRight;
    state.counters["words"] = figures.words;
    state.counters["alone_missed"] = figures.aloneMissed;
    state.counters["finals"] = figures.finals;
    state.counters["cpu_ms_per_audio_s"] =
        figures.audioSeconds > 0 ? figures.cpuSeconds / figures.audioSeconds * 1000 : 0;
}

} // namespace

int main(int argc, char** argv) {
    using SecondPass = DecoderSettings::SecondPass;
    // Named by second pass, end-of-utterance silence and the decoder's passes left out. The live
    // stream's default is always_500ms; start_500ms decodes twice only a stream's first second.
    // "no_fwdflat_no_ bestpath" gives the first pass's running guess as the final.
    const std::vector<std::pair<const char*, DecoderSettings>> tried{
        {"always_500ms", {.secondPass = SecondPass::Always}},
        {"start_500ms", {.secondPass = SecondPass::UntilNormalised}},
        {"never_500ms", {.secondPass = SecondPass::Never}},
        {"always_300ms", {.endSilenceMs = 300, .secondPass = SecondPass::Always}},
        {"start_300ms", {.endSilenceMs = 300, .secondPass = SecondPass::UntilNormalised}},
        {"never_300ms", {.endSilenceMs = 300, .secondPass = SecondPass::Never}},
        {"start_400ms", {.endSilenceMs = 400, .secondPass = SecondPass::UntilNormalised}},
        {"always_500ms_no_fwdflat", {.secondPass = SecondPass::Always, .fwdflat = false}},
        {"always_500ms_no_bestpath", {.secondPass = SecondPass::Always, .bestpath = false}},
        {"start_300ms_no_fwdflat",
         {.endSilenceMs = 300, .secondPass = SecondPass::UntilNormalised, .fwdflat = false}},
        {"start_300ms_no_fwdflat_no_bestpath",
         {.endSilenceMs = 300,
          .secondPass = SecondPass::UntilNormalised,
          .fwdflat = false,
          .bestpath = false}},
    };
    for (const auto& [name, settings] : tried) {
        benchmark::RegisterBenchmark(name, BM_Recogniser, settings, false)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    // The live stream's settings on sentences no test speaks.
    for (const auto& [name, settings] : tried) {
        if (std::string(name).find("_500ms") == std::string::npos ||
            std::string(name).find("no_") != std::string::npos)
            continue;
        benchmark::RegisterBenchmark((std::string("unseen_") + name).c_str(), BM_Recogniser,
                                     settings, true)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
