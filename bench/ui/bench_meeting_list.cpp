// The meeting list column at 100, 1,000 and 10,000 meetings with 100 stored chunks each.
//
// Search: from the end of the typing pause until the list's model holds the rows found (the view
// told, its next frame not yet painted), against the bare indexed query until its rows are in
// memory (the same statement on a plain SQLCipher connection, prepared once, the meeting ids read
// into a list of strings): both sides end with the found meetings' ids in memory. Goal: at most
// 1.2 times. The frame painted after the search is printed beside it, as a figure only. Typing: the
// longest stall of the UI thread while a word is typed with pauses long enough for each keystroke's
// search to start, against a bare QLineEdit typed the same way; goal: at most 16 ms. Scrolling: one
// frame per step through the whole list, against a QListView of the same texts and row height
// scrolled by the same steps; goal: at most 1.2 times. Showing: the meetings set to the list and
// the first frame painted. Growth over the sizes is printed at the end; the goal is at most linear
// (10 times per step of ten). Rounds interleave both sides, the first side alternating; min and
// median are printed.

#include "bench_database.h"
#include "bench_raw_sqlcipher.h"
#include "bench_support.h"

#include "db/engine/connection.h"
#include "db/engine/database.h"
#include "db/queries/chunk_queries.h"
#include "db/realm_utils.h"
#include "db/schema/transcript_objects.h"
#include "state/meeting_search.h"
#include "ui/shell/desktop_meeting_list_panel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace mavunt;

namespace {

constexpr int kChunksPerMeeting = 100;
constexpr int kFrames = 60;
const QString kTerm = QStringLiteral("kumquat");
// Typed a key at a time, each key after the search pause of the one before.
const QString kTyped = QStringLiteral("kumquat b");
constexpr int kKeyGapMs = ui::DesktopMeetingListPanel::kSearchDelayMs + 40;

// Timers the benchmark fires by hand: the search's pause ends when it says so.
class ManualTimers : public core::TimerSource {
public:
    class Pending : public Handle {
    public:
        explicit Pending(ManualTimers* owner) : m_owner(owner) {}
        ~Pending() override {
            if (m_owner->m_pending == this)
                m_owner->m_pending = nullptr;
        }
        std::function<void()> fn;

    private:
        ManualTimers* m_owner;
    };
    qint64 nowMs() const override { return 0; }
    std::unique_ptr<Handle> every(std::chrono::milliseconds, std::function<void()>) override {
        return std::make_unique<Pending>(this);
    }
    std::unique_ptr<Handle> after(std::chrono::milliseconds, std::function<void()> fn) override {
        auto handle = std::make_unique<Pending>(this);
        handle->fn = std::move(fn);
        m_pending = handle.get();
        return handle;
    }
    void fire() {
        if (m_pending && m_pending->fn)
            m_pending->fn();
    }

private:
    Pending* m_pending = nullptr;
};

QList<models::JMeeting> meetings(int count) {
    QList<models::JMeeting> out;
    const core::Instant now = core::Instant::nowUtc();
    for (int n = 0; n < count; ++n) {
        models::JMeeting::Fields f;
        f.id = QStringLiteral("m-%1").arg(n);
        f.hostUserId = QStringLiteral("me");
        f.participantIds = {QStringLiteral("me"), QStringLiteral("em:guest%1@example.com").arg(n)};
        f.title = QStringLiteral("Weekly sync number %1").arg(n);
        f.tags = {QStringLiteral("team"), QStringLiteral("q%1").arg(n % 4)};
        f.updatedAt = now.addSecs(-qint64(n) * 3600);
        out.append(models::JMeeting(std::move(f)));
    }
    return out;
}

// Chunk 7 of every tenth meeting holds the term.
int termMeetings(int count) {
    return (count + 9) / 10;
}

// The database of one size, with a plain SQLCipher connection on the same file for the bare
// query. Made once per size and shared by the benchmarks of that size.
struct Store {
    explicit Store(int count) : count(count) {
        const qint64 start = core::Instant::nowUtc().micros();
        constexpr int kPerWrite = 50000;
        const int chunks = count * kChunksPerMeeting;
        for (int from = 0; from < chunks; from += kPerWrite) {
            const int to = std::min(chunks, from + kPerWrite);
            const db::RealmUtils::Body body = [start, from, to](db::WriteTxn& txn) {
                for (int n = from; n < to; ++n) {
                    const int meeting = n / kChunksPerMeeting;
                    const int chunk = n % kChunksPerMeeting;
                    db::RLiveTranscriptionChunk row(
                        QStringLiteral("c-%1").arg(n), QStringLiteral("m-%1").arg(meeting),
                        QStringLiteral("rec"), core::Instant::fromMicros(start + n));
                    row.text = chunk == 7 && meeting % 10 == 0
                                   ? QStringLiteral("we talked about the kumquat budget")
                                   : QStringLiteral("words of chunk number %1").arg(n);
                    row.speakerV2 = QStringLiteral("Speaker %1").arg(n % 5);
                    row.isFinal = true;
                    txn.addOrUpdate(row);
                }
            };
            bench::check(database.write(body), "chunks written");
        }
        raw = bench::openRawSqlcipher(database.dir.filePath(QStringLiteral("bench.db")),
                                      QByteArray(32, '\x07'), false);
        db::registerSqlFunctions(raw);
        const db::QueryDescription query = db::queries::chunksContaining(kTerm).description();
        bare = bench::prepareRaw(
            raw, QStringLiteral(R"(SELECT DISTINCT "meetingId" FROM "RLiveTranscriptionChunk" )"
                                R"(WHERE )") +
                     query.condition);
        for (size_t i = 0; i < query.args.size(); ++i)
            bench::bindRawText(bare, int(i + 1), QString::fromUtf8(query.args[i].bytes));
    }
    ~Store() {
        sqlite3_finalize(bare);
        sqlite3_close_v2(raw);
    }

    // The meetings the bare statement finds, read into memory.
    int bareQuery() {
        QStringList ids;
        while (sqlite3_step(bare) == SQLITE_ROW) {
            ids.append(
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(bare, 0)),
                                  sqlite3_column_bytes(bare, 0)));
        }
        sqlite3_reset(bare);
        benchmark::DoNotOptimize(ids.constData());
        return int(ids.size());
    }

    int count;
    bench::BenchDatabase database;
    sqlite3* raw = nullptr;
    sqlite3_stmt* bare = nullptr;
};

// Kept from the search to the typing benchmark of a size, which lets it go; never destroyed at
// exit, after the application.
std::map<int, std::unique_ptr<Store>>& stores() {
    static auto* all = new std::map<int, std::unique_ptr<Store>>;
    return *all;
}

Store& storeOf(int count) {
    std::unique_ptr<Store>& store = stores()[count];
    if (!store)
        store = std::make_unique<Store>(count);
    return *store;
}

// The list over a size's meetings, searching its database through the search worker.
struct Stage {
    Stage(Store& store, std::shared_ptr<core::TimerSource> timers) {
        state.uid.set(QStringLiteral("me"));
        state.meetings.set(meetings(store.count));
        source = state.context().meetings;
        searcher = std::make_unique<state::MeetingSearchWorker>(store.database.services.realmUtils);
        ui::MeetingListServices services;
        services.timers = std::move(timers);
        services.search = [this](QString query, QList<models::JMeeting> list,
                                 ui::MeetingListServices::SearchFound found) {
            return searcher->search(std::move(query), std::move(list), std::move(found));
        };
        services.cancelSearch = [this] { searcher->cancel(); };
        panel = std::make_unique<ui::DesktopMeetingListPanel>(source, state.uid, services);
        panel->resize(ui::DesktopMeetingListPanel::kWidth, 900);
        panel->show();
        QCoreApplication::processEvents();
        panel->startSearch();
    }
    ~Stage() { panel.reset(); }

    // Until the search's rows are in the model: the panel hands them over as its search ends.
    void awaitSearch() {
        while (panel->isSearchRunning())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    void settle() {
        awaitSearch();
        QCoreApplication::processEvents();
    }

    ui::DesktopShellState state;
    ui::MeetingSource source;
    std::unique_ptr<state::MeetingSearchWorker> searcher;
    std::unique_ptr<ui::DesktopMeetingListPanel> panel;
};

// Figures of every size, for the growth line at the end.
struct Figures {
    double searchMs = 0;
    double bareMs = 0;
    double stallMs = 0;
    double scrollMs = 0;
    double listViewMs = 0;
    double showMs = 0;
};
std::map<int, Figures>& figures() {
    static std::map<int, Figures> all;
    return all;
}

// Each benchmark runs once at 100, 1,000 and 10,000 meetings, timed by its own rounds.
void atEachSize(benchmark::internal::Benchmark* run) {
    run->Arg(100)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(
        benchmark::kMillisecond);
}

void BM_MeetingSearch(benchmark::State& st) {
    constexpr int kRounds = 9;
    const int count = int(st.range(0));
    Store& store = storeOf(count);
    auto timers = std::make_shared<ManualTimers>();
    Stage s(store, timers);
    // From the end of the pause to the model holding what the search found; the frame after it
    // is painted outside the time.
    const auto search = [&](const QString& text) {
        s.panel->searchField()->setText(text);
        QCoreApplication::processEvents();
        const double ms = bench::timedMs([&] {
            timers->fire();
            s.awaitSearch();
        });
        return ms;
    };
    std::vector<double> frameMs;
    const auto paintFrame = [&] {
        frameMs.push_back(bench::timedMs([&] { s.panel->listView()->viewport()->repaint(); }));
        QCoreApplication::processEvents();
    };
    if (store.bareQuery() != termMeetings(count)) {
        st.SkipWithError("the bare query finds other meetings");
        return;
    }
    search(kTerm);
    if (s.panel->rowCount() != termMeetings(count)) {
        st.SkipWithError("the search shows other meetings");
        return;
    }
    std::vector<double> searchMs;
    std::vector<double> queryMs;
    // The list alternates between two queries so that each run changes what it shows.
    int n = 0;
    for (auto _ : st) {
        bench::interleave(
            kRounds,
            [&] {
                search(QStringLiteral("nothing here"));
                QCoreApplication::processEvents();
                const double ms = search(n++ % 2 ? kTerm : kTerm.toUpper());
                paintFrame();
                return ms;
            },
            [&] { return bench::timedMs([&] { store.bareQuery(); }); }, searchMs, queryMs);
        st.SetIterationTime(bench::median(searchMs) / 1e3);
    }
    st.counters["meetings"] = count;
    st.counters["shown"] = s.panel->rowCount();
    bench::reportAgainst(st, kRounds, "search", searchMs, "bare_query", queryMs);
    const std::string what = "search, " + std::to_string(count) + " meetings";
    bench::printAgainst(what.c_str(), searchMs, "bare indexed query", queryMs, "<= 1.20x");
    std::printf("frame painted after the search, %d meetings: median %.2f ms (min %.2f)\n", count,
                bench::median(frameMs), bench::minimum(frameMs));
    st.counters["frame_median_ms"] = bench::median(frameMs);
    figures()[count].searchMs = bench::median(searchMs);
    figures()[count].bareMs = bench::median(queryMs);
}
BENCHMARK(BM_MeetingSearch)->Apply(atEachSize);

// Types `text` a key at a time into `field`, each key after the pause, and gives the longest
// stall of the UI thread from the first key until `done` says the last key's work is over.
double typingStall(QLineEdit* field, const std::function<bool()>& done) {
    bench::StallWatch watch;
    field->clear();
    QCoreApplication::processEvents();
    watch.start();
    for (qsizetype i = 1; i <= kTyped.size(); ++i) {
        field->setText(kTyped.left(i));
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < kKeyGapMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    return watch.stop();
}

void BM_MeetingListTyping(benchmark::State& st) {
    constexpr int kRounds = 5;
    const int count = int(st.range(0));
    Store& store = storeOf(count);
    auto stage = std::make_unique<Stage>(store, core::TimerSource::system());
    Stage& s = *stage;
    QLineEdit bare;
    bare.resize(ui::DesktopMeetingListPanel::kWidth, 40);
    bare.show();
    QCoreApplication::processEvents();
    std::vector<double> listMs;
    std::vector<double> bareMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds,
            [&] {
                return typingStall(s.panel->searchField(),
                                   [&] { return !s.panel->isSearchRunning(); });
            },
            [&] { return typingStall(&bare, [] { return true; }); }, listMs, bareMs);
        st.SetIterationTime(bench::median(listMs) / 1e3);
    }
    st.counters["meetings"] = count;
    bench::reportAgainst(st, kRounds, "typing_stall", listMs, "line_edit_stall", bareMs);
    const std::string what =
        "longest UI stall while typing, " + std::to_string(count) + " meetings";
    bench::printAgainst(what.c_str(), listMs, "bare line edit", bareMs, "<= 16 ms");
    figures()[count].stallMs = bench::median(listMs);
    stage.reset();
    stores().erase(count);
}
BENCHMARK(BM_MeetingListTyping)->Apply(atEachSize);

// Scrolls a view through `frames` steps, painting each frame at once.
double scrollFrames(QAbstractScrollArea* area) {
    QScrollBar* bar = area->verticalScrollBar();
    const int step = std::max(1, bar->maximum() / kFrames);
    return bench::timedMs([&] {
               for (int frame = 0; frame < kFrames; ++frame) {
                   bar->setValue((frame * step) % (bar->maximum() + 1));
                   area->viewport()->repaint();
               }
           }) /
           kFrames;
}

void BM_MeetingListScroll(benchmark::State& st) {
    constexpr int kRounds = 9;
    const int count = int(st.range(0));
    ui::DesktopShellState state;
    state.uid.set(QStringLiteral("me"));
    ui::MeetingSource source = state.context().meetings;
    ui::DesktopMeetingListPanel panel(source, state.uid);
    panel.resize(ui::DesktopMeetingListPanel::kWidth, 900);
    panel.show();
    QCoreApplication::processEvents();
    // The list shown: the meetings set and the first frame painted.
    const QList<models::JMeeting> all = meetings(count);
    const double showMs = bench::timedMs([&] {
        state.meetings.set(all);
        panel.repaint();
    });
    QCoreApplication::processEvents();
    ui::MeetingListView* rows = panel.listView();

    // The texts in rows as high as the meeting rows, so both scroll the same distance.
    const int rowHeight = rows->item()->rowHeight();
    QStandardItemModel model;
    for (const models::JMeeting& meeting : all) {
        auto* item = new QStandardItem(meeting.title());
        item->setSizeHint(QSize(ui::DesktopMeetingListPanel::kWidth, rowHeight));
        model.appendRow(item);
    }
    QListView list;
    list.setUniformItemSizes(true);
    list.setModel(&model);
    list.resize(ui::DesktopMeetingListPanel::kWidth, 900);
    list.show();
    QCoreApplication::processEvents();
    if (panel.rowCount() != count) {
        st.SkipWithError("no rows");
        return;
    }
    std::vector<double> panelMs;
    std::vector<double> listMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return scrollFrames(rows); }, [&] { return scrollFrames(&list); },
            panelMs, listMs);
        st.SetIterationTime(bench::median(panelMs) / 1e3);
    }
    st.counters["meetings"] = count;
    st.counters["row_height"] = rowHeight;
    st.counters["show_ms"] = showMs;
    bench::reportAgainst(st, kRounds, "rows_frame", panelMs, "list_view_frame", listMs);
    const std::string what = "scroll frame, " + std::to_string(count) + " meetings";
    bench::printAgainst(what.c_str(), panelMs, "plain QListView", listMs, "<= 1.20x");
    std::printf("list shown, %d meetings: %.2f ms\n", count, showMs);
    figures()[count].scrollMs = bench::median(panelMs);
    figures()[count].listViewMs = bench::median(listMs);
    figures()[count].showMs = showMs;
}
BENCHMARK(BM_MeetingListScroll)->Apply(atEachSize);

// How each figure grows from one size to the next (ten times the meetings).
void printGrowth() {
    const std::map<int, Figures>& all = figures();
    for (auto at = all.begin(); at != all.end() && std::next(at) != all.end(); ++at) {
        const auto& [small, a] = *at;
        const auto& [large, b] = *std::next(at);
        const auto times = [](double from, double to) { return from > 0 ? to / from : 0; };
        std::printf("growth %d -> %d meetings (x%.0f): search x%.2f, bare query x%.2f, typing "
                    "stall x%.2f, scroll frame x%.2f, list shown x%.2f; goal at most linear\n",
                    small, large, double(large) / small, times(a.searchMs, b.searchMs),
                    times(a.bareMs, b.bareMs), times(a.stallMs, b.stallMs),
                    times(a.scrollMs, b.scrollMs), times(a.showMs, b.showMs));
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const int status = bench::runUiBenchmarks(argc, argv);
    printGrowth();
    return status;
}
