// The live transcription panel over a meeting with 3,000 stored chunks: opening it to its first
// paint against a QListWidget of the same texts, and one new final chunk (the database change
// through the merge to the repaint, UI-thread time) against appending one item to that list and
// repainting it. Rounds interleaved, the first side alternating. Run offscreen:
// QT_QPA_PLATFORM=offscreen bench_live_panel.

#include "bench_database.h"
#include "bench_support.h"

#include "core/observable.h"
#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/realm_utils.h"
#include "db/schema/schema.h"
#include "db/write_queue.h"
#include "meeting.pb.h"
#include "models/meeting/live_transcription_chunk.h"
#include "ui/transcription/live_chunk_items.h"
#include "ui/transcription/live_transcription_widget.h"

#include <QElapsedTimer>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

using namespace mavunt;

namespace {

constexpr int kChunks = 3000;
constexpr QSize kViewSize(420, 720);
const QString kMeeting = QStringLiteral("m-live");

QString sentence(QRandomGenerator& random) {
    static const QStringList words{"the",    "budget",   "launch", "plan",     "review",  "design",
                                   "team",   "next",     "week",   "customer", "issue",   "fixed",
                                   "we",     "should",   "talk",   "about",    "numbers", "report",
                                   "Friday", "approved", "call",   "tomorrow"};
    QStringList out;
    const int count = 6 + int(random.bounded(15));
    for (int w = 0; w < count; ++w)
        out.append(words.at(int(random.bounded(words.size()))));
    return out.join(QLatin1Char(' ')) + QLatin1Char('.');
}

db::RLiveTranscriptionChunk row(int n, const QString& text, qint64 base) {
    db::RLiveTranscriptionChunk out(QStringLiteral("c-%1").arg(n), kMeeting, QStringLiteral("msg"),
                                    core::Instant::fromMicros(base + qint64(n) * 2'000'000));
    out.text = text;
    out.isFinal = true;
    out.language = QStringLiteral("en");
    out.speaker = n / 7 % 4;
    return out;
}

void waitUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
}

// The database with the meeting's chunks.
struct Stage {
    bench::BenchDatabase store;
    db::DbServices& db = store.services;
    core::Observable<QString> uid{QStringLiteral("someone")};
    QStringList texts;
    qint64 base = core::Instant::nowUtc().micros() - qint64(kChunks) * 2'000'000;
    int next = kChunks;

    Stage() {
        QRandomGenerator random(41);
        std::vector<db::RLiveTranscriptionChunk> rows;
        for (int n = 0; n < kChunks; ++n) {
            texts.append(sentence(random));
            rows.push_back(row(n, texts.last(), base));
        }
        store.write(
            [rows](db::WriteTxn& txn) {
                for (const auto& r : rows)
                    txn.addOrUpdate(r);
            },
            60000);
    }

    ui::LiveTranscriptionContext context() {
        ui::LiveTranscriptionContext c;
        c.feed.db = &db;
        c.feed.timers = core::TimerSource::system();
        c.uid = &uid;
        return c;
    }

    models::JMeeting meeting() const {
        models::JMeeting::Fields f;
        f.id = kMeeting;
        f.hostUserId = QStringLiteral("host");
        f.status = MS_LIVE;
        return models::JMeeting(f);
    }
};

Stage& stage() {
    static Stage s;
    return s;
}

// From nothing to the panel's first picture with its chunks (the database read, the merge, the
// list laid out where it shows), against a QListWidget filled with the same ready texts.
void BM_LivePanelFirstPaint(benchmark::State& st) {
    constexpr int kRounds = 9;
    Stage& s = stage();
    QImage target(kViewSize, QImage::Format_ARGB32_Premultiplied);
    const auto panel = [&] {
        ui::LiveTranscriptionWidget widget(s.context(), s.meeting());
        widget.resize(kViewSize);
        widget.show();
        waitUntil([&] { return widget.contentState() == QLatin1String("list"); });
        widget.scrollToBottom(0);
        QPainter painter(&target);
        widget.render(&painter);
        benchmark::DoNotOptimize(target.constBits());
    };
    const auto baseline = [&] {
        QListWidget widget;
        widget.addItems(s.texts);
        widget.resize(kViewSize);
        widget.show();
        widget.scrollToBottom();
        QPainter painter(&target);
        widget.render(&painter);
        benchmark::DoNotOptimize(target.constBits());
    };
    std::vector<double> panelMs;
    std::vector<double> baselineMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return bench::timedMs(panel); },
            [&] { return bench::timedMs(baseline); }, panelMs, baselineMs);
        st.SetIterationTime(bench::median(panelMs) / 1000);
    }
    bench::reportAgainst(st, kRounds, "panel", panelMs, "baseline", baselineMs);
}
BENCHMARK(BM_LivePanelFirstPaint)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One more final chunk: from the committed write to the repainted panel (the live query's
// refresh, the throttle, the merge, the list's insert and scroll), against adding one item to
// the QListWidget and repainting it. The write itself is not counted on either side.
void BM_LivePanelNewChunk(benchmark::State& st) {
    constexpr int kRounds = 15;
    Stage& s = stage();
    QImage target(kViewSize, QImage::Format_ARGB32_Premultiplied);
    ui::LiveTranscriptionWidget widget(s.context(), s.meeting());
    widget.resize(kViewSize);
    widget.show();
    waitUntil([&] { return widget.contentState() == QLatin1String("list"); });
    QListWidget list;
    list.addItems(s.texts);
    list.resize(kViewSize);
    list.show();
    QCoreApplication::processEvents();
    QRandomGenerator random(7);
    const auto panel = [&]() -> double {
        const auto r = row(s.next++, sentence(random), s.base);
        // Past the 300 ms window, so the change is taken at once.
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 320)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const int before = widget.items().chunkCount();
        // The write's commit, outside the timed part.
        (void)s.db.realm->transaction([&](db::WriteTxn& txn) { txn.addOrUpdate(r); });
        return bench::timedMs([&] {
            waitUntil([&] { return widget.items().chunkCount() > before; });
            widget.scrollToBottom(0);
            QPainter painter(&target);
            widget.render(&painter);
            benchmark::DoNotOptimize(target.constBits());
        });
    };
    const auto baseline = [&] {
        return bench::timedMs([&] {
            list.addItem(sentence(random));
            list.scrollToBottom();
            QPainter painter(&target);
            list.render(&painter);
            benchmark::DoNotOptimize(target.constBits());
        });
    };
    std::vector<double> panelMs;
    std::vector<double> baselineMs;
    for (auto _ : st) {
        bench::interleave(kRounds, panel, baseline, panelMs, baselineMs);
        st.SetIterationTime(bench::median(panelMs) / 1000);
    }
    bench::reportAgainst(st, kRounds, "panel", panelMs, "baseline", baselineMs);
}
BENCHMARK(BM_LivePanelNewChunk)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runUiBenchmarks(argc, argv);
}
