// The transcript view over a 3-hour transcript (5,000 pieces): the way to its first paint against
// a QListWidget of the same texts, and one search keystroke (results, counter, repaint) against a
// plain case-insensitive count of the query over the same texts. Rounds interleaved, the first
// side alternating. Run offscreen: QT_QPA_PLATFORM=offscreen bench_transcript_view.

#include "bench_support.h"

#include "core/error_code.h"
#include "core/timer_source.h"
#include "l10n/localization.h"
#include "models/translation/translator.h"
#include "ui/transcription/transcription_widget.h"

#include "meeting.pb.h"

#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QRandomGenerator>

#include <memory>
#include <vector>

using namespace mavunt;
using namespace mavunt::ui;
using bench::median;
using bench::timedMs;

namespace {

constexpr int kPieces = 5000;
constexpr QSize kViewSize(360, 720);

class NoTranslator : public models::Translator {
public:
    QCoro::Task<core::Result<std::shared_ptr<models::TranslatorModel>>> open(QString,
                                                                             QString) override {
        co_return core::Error::make(core::errc::kNotFound, noModelMessage(QString(), QString()));
    }
};

// Sentences of 6 to 20 words from a small vocabulary, four speakers taking turns; one in three
// ends without a full stop, so paragraphs join.
const std::vector<PUtterance>& transcript() {
    static const std::vector<PUtterance> pieces = [] {
        const QStringList words{"the",     "budget", "launch", "plan",     "review", "design",
                                "team",    "next",   "week",   "customer", "issue",  "fixed",
                                "meeting", "we",     "should", "talk",     "about",  "numbers",
                                "report",  "Friday", "demo",   "approved", "call",   "tomorrow"};
        QRandomGenerator random(38);
        std::vector<PUtterance> out;
        out.reserve(kPieces);
        int speaker = 0;
        for (int i = 0; i < kPieces; ++i) {
            QStringList sentence;
            const int count = 6 + static_cast<int>(random.bounded(15));
            for (int w = 0; w < count; ++w)
                sentence.append(words.at(static_cast<int>(random.bounded(words.size()))));
            QString text = sentence.join(QLatin1Char(' '));
            text[0] = text[0].toUpper();
            if (i % 3 != 2)
                text += QLatin1Char('.');
            if (random.bounded(4) == 0)
                speaker = static_cast<int>(random.bounded(4));
            PUtterance u;
            u.set_speaker(speaker);
            u.set_startseconds(i * 2.16);
            u.set_endseconds(i * 2.16 + 2.0);
            u.set_transcript(text.toStdString());
            u.set_confidence(0.9f);
            out.push_back(std::move(u));
        }
        return out;
    }();
    return pieces;
}

QStringList texts() {
    QStringList out;
    for (const PUtterance& u : transcript())
        out.append(QString::fromStdString(u.transcript()));
    return out;
}

// From the player's list of pieces to the first picture of the view, against filling and
// painting a QListWidget with the same texts (given as ready strings).
void BM_TranscriptFirstPaint(benchmark::State& st) {
    constexpr int kRounds = 9;
    NoTranslator translator;
    const auto timers = core::TimerSource::system();
    const QStringList lines = texts();
    QImage target(kViewSize, QImage::Format_ARGB32_Premultiplied);
    const auto list = std::make_shared<const QList<PUtterance>>(
        QList<PUtterance>(transcript().begin(), transcript().end()));
    const auto view = [&] {
        TranscriptionInputs inputs;
        inputs.utterances = list;
        TranscriptionWidget widget(translator, timers, {}, {}, inputs, l10n::textsOf(nullptr));
        widget.resize(kViewSize);
        widget.show();
        QPainter painter(&target);
        widget.render(&painter);
        benchmark::DoNotOptimize(target.constBits());
    };
    const auto baseline = [&] {
        QListWidget widget;
        widget.addItems(lines);
        widget.resize(kViewSize);
        widget.show();
        QPainter painter(&target);
        widget.render(&painter);
        benchmark::DoNotOptimize(target.constBits());
    };
    std::vector<double> viewMs;
    std::vector<double> baselineMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return timedMs(view); }, [&] { return timedMs(baseline); }, viewMs,
            baselineMs);
        st.SetIterationTime(median(viewMs) / 1000);
    }
    bench::reportAgainst(st, kRounds, "view", viewMs, "baseline", baselineMs);
}
BENCHMARK(BM_TranscriptFirstPaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One keystroke in the search field (the query grows by a letter or loses one): the results over
// every paragraph, the counter and the repaint, against counting the query in every text.
void BM_SearchKeystroke(benchmark::State& st) {
    constexpr int kRounds = 15;
    constexpr int kKeysPerRound = 10;
    NoTranslator translator;
    const QStringList lines = texts();
    TranscriptionInputs inputs;
    inputs.utterances = std::make_shared<const QList<PUtterance>>(
        QList<PUtterance>(transcript().begin(), transcript().end()));
    inputs.isSearchVisible = true;
    TranscriptionWidget widget(translator, core::TimerSource::system(), {}, {}, inputs,
                               l10n::textsOf(nullptr));
    widget.resize(kViewSize);
    widget.show();
    QCoreApplication::processEvents();
    QImage target(kViewSize, QImage::Format_ARGB32_Premultiplied);
    const QStringList queries{QStringLiteral("budge"), QStringLiteral("budget")};
    int key = 0;
    const auto view = [&] {
        for (int n = 0; n < kKeysPerRound; ++n) {
            widget.searchField()->setText(queries.at(key++ % 2));
            QPainter painter(&target);
            widget.render(&painter);
            benchmark::DoNotOptimize(target.constBits());
        }
    };
    qsizetype total = 0;
    const auto baseline = [&] {
        for (int n = 0; n < kKeysPerRound; ++n) {
            const QString& query = queries.at(n % 2);
            for (const QString& line : lines)
                total += line.count(query, Qt::CaseInsensitive);
        }
        benchmark::DoNotOptimize(total);
    };
    std::vector<double> viewMs;
    std::vector<double> baselineMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return timedMs(view) / kKeysPerRound; },
            [&] { return timedMs(baseline) / kKeysPerRound; }, viewMs, baselineMs);
        st.SetIterationTime(median(viewMs) / 1000);
    }
    st.counters["results"] = static_cast<double>(widget.searchResults().size());
    bench::reportAgainst(st, kRounds, "view", viewMs, "baseline", baselineMs);
}
BENCHMARK(BM_SearchKeystroke)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runUiBenchmarks(argc, argv);
}
