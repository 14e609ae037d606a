// The meeting list column. Search: 1,000 meetings and 100,000 stored chunks, from the end of the
// typing pause to the filtered list laid out, against the bare transcript query of the same term
// (its chunk objects read) in the same run; goal: at most 1.5 times. Scrolling: 1,000 meeting
// rows, one frame per step, against a QListView of 1,000 texts of the same height scrolled by the
// same steps; goal: at most twice. Rounds interleave both sides, the first side alternating.

#include "bench_database.h"
#include "bench_support.h"

#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/queries/chunk_queries.h"
#include "db/realm_utils.h"
#include "db/schema/schema.h"
#include "db/schema/transcript_objects.h"
#include "db/write_queue.h"
#include "state/meeting_search.h"
#include "ui/shell/desktop_meeting_list_panel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace mavunt;

namespace {

constexpr int kMeetings = 1000;
constexpr int kChunks = 100000;
constexpr int kFrames = 60;
const QString kTerm = QStringLiteral("kumquat");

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

QList<models::JMeeting> meetings() {
    QList<models::JMeeting> out;
    const core::Instant now = core::Instant::nowUtc();
    for (int n = 0; n < kMeetings; ++n) {
        models::JMeeting::Fields f;
        f.id = QStringLiteral("m-%1").arg(n);
        f.hostUserId = QStringLiteral("me");
        f.participantIds = {QStringLiteral("me"), QStringLiteral("em:guest%1@example.com").arg(n)};
        f.title = QStringLiteral("Weekly sync number %1").arg(n);
        f.tags = {QStringLiteral("team"), QStringLiteral("q%1").arg(n % 4)};
        f.updatedAt = now.addSecs(-n * 3600);
        out.append(models::JMeeting(std::move(f)));
    }
    return out;
}

struct Stage {
    bench::BenchDatabase store;
    db::DbServices& db = store.services;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    ui::DesktopShellState state;
    ui::MeetingSource source;
    std::unique_ptr<ui::DesktopMeetingListPanel> panel;

    Stage() {
        const qint64 start = core::Instant::nowUtc().micros();
        const db::RealmUtils::Body body = [start](db::WriteTxn& txn) {
            for (int n = 0; n < kChunks; ++n) {
                db::RLiveTranscriptionChunk row(
                    QStringLiteral("c-%1").arg(n), QStringLiteral("m-%1").arg(n % kMeetings),
                    QStringLiteral("rec"), core::Instant::fromMicros(start + n));
                // One chunk in a hundred holds the term.
                row.text = n % 100 == 7 ? QStringLiteral("we talked about the kumquat budget")
                                        : QStringLiteral("words of chunk number %1").arg(n);
                row.speakerV2 = QStringLiteral("Speaker %1").arg(n % 5);
                row.isFinal = true;
                txn.addOrUpdate(row);
            }
        };
        store.write(body, 300000);

        state.uid.set(QStringLiteral("me"));
        state.meetings.set(meetings());
        source = state.context().meetings;
        ui::MeetingListServices services;
        services.timers = timers;
        services.search = [this](const QString& query, const QList<models::JMeeting>& list) {
            return state::MeetingSearch::search(db.realmUtils, query, list);
        };
        panel = std::make_unique<ui::DesktopMeetingListPanel>(source, state.uid, services);
        panel->resize(ui::DesktopMeetingListPanel::kWidth, 900);
        panel->show();
        QCoreApplication::processEvents();
        panel->startSearch();
    }

    // From the end of the pause to the filtered list laid out, in milliseconds.
    double search(const QString& text) {
        panel->searchField()->setText(text);
        return bench::timedMs([&] {
            timers->fire();
            QCoreApplication::processEvents();
        });
    }

    double bareQuery() {
        return bench::timedMs([&] {
            benchmark::DoNotOptimize(db.realm->objects(db::queries::chunksContaining(kTerm)));
        });
    }
};

void BM_MeetingSearch(benchmark::State& st) {
    constexpr int kRounds = 9;
    Stage s;
    if (!s.db.realm || s.db.realm->count(db::queries::chunksContaining(kTerm)) != kChunks / 100) {
        st.SkipWithError("no database");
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
                s.search(QStringLiteral("nothing here"));
                return s.search(n++ % 2 ? kTerm : kTerm.toUpper());
            },
            [&] { return s.bareQuery(); }, searchMs, queryMs);
        st.SetIterationTime(bench::median(searchMs) / 1e3);
    }
    st.counters["shown"] = s.panel->rowCount();
    bench::reportAgainst(st, kRounds, "search", searchMs, "bare_query", queryMs);
}
BENCHMARK(BM_MeetingSearch)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    ui::DesktopShellState state;
    state.uid.set(QStringLiteral("me"));
    state.meetings.set(meetings());
    ui::MeetingSource source = state.context().meetings;
    ui::DesktopMeetingListPanel panel(source, state.uid);
    panel.resize(ui::DesktopMeetingListPanel::kWidth, 900);
    panel.show();
    QCoreApplication::processEvents();
    auto* rows = panel.findChild<QScrollArea*>();

    // The texts in rows as high as the meeting rows, so both scroll the same distance.
    const int rowHeight = panel.rows().isEmpty() ? 60 : panel.rows().first()->height();
    QStandardItemModel model;
    for (const models::JMeeting& meeting : state.meetings.get()) {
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
    if (!rows || panel.rowCount() != kMeetings) {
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
    st.counters["row_height"] = rowHeight;
    bench::reportAgainst(st, kRounds, "rows_frame", panelMs, "list_view_frame", listMs);
}
BENCHMARK(BM_MeetingListScroll)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runUiBenchmarks(argc, argv);
}
