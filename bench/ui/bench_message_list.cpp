// A meeting room's message list over 10,000 messages. First frame and per-frame scrolling against
// a plain QListView of 10,000 one-line texts; one message arriving (the model's update from the
// change set and the list's new layout) against converting and filtering all 10,000 rows again.
// Rounds interleaved, the first side alternating. Run offscreen:
// QT_QPA_PLATFORM=offscreen bench_message_list.

#include "bench_database.h"
#include "bench_support.h"

#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/queries/meeting_message_queries.h"
#include "db/realm_utils.h"
#include "db/schema/meeting_objects.h"
#include "db/schema/schema.h"
#include "db/write_queue.h"
#include "l10n/localization.h"
#include "state/room_service.h"
#include "support/room_fakes.h"
#include "ui/meeting/room/message_bubble_env.h"
#include "ui/meeting/room/message_list_view.h"
#include "ui/meeting/room/room_message_model.h"

#include "meeting.pb.h"

#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStringListModel>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace mavunt;

namespace {

constexpr int kMessages = 10000;
constexpr QSize kViewSize(420, 800);
const QString kUser = QStringLiteral("user-1");
const QString kMeeting = QStringLiteral("m-big");

// A meeting's rows: recordings and notes of two people over a few days, a tenth of them private.
db::RMeetingMessage makeRow(int n) {
    db::RMeetingMessage row(QStringLiteral("msg-%1").arg(n, 5, 10, QLatin1Char('0')),
                            core::Instant::fromSecs(1767000000 + qint64(n) * 60));
    row.meetingId = kMeeting;
    row.senderId = n % 4 ? kUser : QStringLiteral("user-2");
    row.type = n % 3 ? QStringLiteral("MT_TEXT") : QStringLiteral("MT_AUDIO");
    row.text = QStringLiteral("Note number %1 about the launch plan").arg(n);
    row.durationSeconds = 60 + n % 900;
    row.fileSize = 40000 + n * 13;
    row.transcriptStoragePath = QStringLiteral("t/%1.json").arg(n);
    row.processedTranscriptStoragePath = row.transcriptStoragePath;
    row.visibilityType = n % 10 == 0 ? QStringLiteral("EVT_PRIVATE") : QStringLiteral("EVT_SHARED");
    return row;
}

// The database with the meeting's rows, and the list's environment.
struct Stage {
    bench::BenchDatabase store;
    db::DbServices& db = store.services;
    core::Observable<std::optional<QString>> currentMessageId;
    core::Observable<bool> paused{false};
    core::Observable<int> elapsed{0};
    // The list opens no page and shares nothing.
    mavunt::testing::TestRoomSurface surface;
    mavunt::testing::TestRecordingShare share;
    std::shared_ptr<ui::MessageBubbleEnv> env = std::make_shared<ui::MessageBubbleEnv>(
        ui::MessageBubbleEnv{.surface = surface, .audio = {.share = share}});
    QList<models::JMeetingMessage> messages;
    QStringList lines;
    int next = kMessages;

    Stage() {
        write([](db::WriteTxn& txn) {
            for (int n = 0; n < kMessages; ++n)
                txn.addOrUpdate(makeRow(n));
        });
        env->states.recording = ui::RecordingObservables{&currentMessageId, &paused, &elapsed};
        for (int n = 0; n < kMessages; ++n) {
            messages.append(models::JMeetingMessage::fromRealm(makeRow(n)));
            lines.append(messages.constLast().text());
        }
    }

    void write(db::RealmUtils::Body body) {
        store.write(std::move(body), 60000);
        QCoreApplication::processEvents();
    }
};

Stage& stage() {
    static Stage* s = new Stage;
    return *s;
}

void paint(QWidget& widget, QImage& target) {
    QPainter painter(&target);
    widget.render(&painter);
    benchmark::DoNotOptimize(target.constBits());
}

// From the meeting's converted messages to the first picture of the Public list, against a
// QListView filled with the same number of ready one-line texts.
void BM_FirstFrame(benchmark::State& st) {
    constexpr int kRounds = 9;
    Stage& s = stage();
    QImage target(kViewSize, QImage::Format_ARGB32_Premultiplied);
    const auto list = [&] {
        ui::RoomMessageModel model(false, kUser, l10n::textsOf(nullptr));
        model.setMessages(s.messages);
        ui::MessageListView view(model, s.env, kUser);
        view.resize(kViewSize);
        view.show();
        view.layoutNow();
        paint(view, target);
    };
    const auto baseline = [&] {
        QStringListModel model(s.lines);
        QListView view;
        view.setModel(&model);
        view.resize(kViewSize);
        view.show();
        view.scrollToBottom();
        paint(view, target);
    };
    list();
    baseline();
    std::vector<double> listMs;
    std::vector<double> baselineMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return bench::timedMs(list); }, [&] { return bench::timedMs(baseline); },
            listMs, baselineMs);
        st.SetIterationTime(bench::median(listMs) / 1000);
    }
    bench::reportAgainst(st, kRounds, "list", listMs, "baseline", baselineMs);
}
BENCHMARK(BM_FirstFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One frame of scrolling by 40 pixels towards older messages (layout and paint), averaged over
// runs of frames, against the same scrolling in the QListView.
void BM_ScrollFrame(benchmark::State& st) {
    constexpr int kRounds = 9;
    constexpr int kFrames = 60;
    Stage& s = stage();
    QImage target(kViewSize, QImage::Format_ARGB32_Premultiplied);
    ui::RoomMessageModel model(false, kUser, l10n::textsOf(nullptr));
    model.setMessages(s.messages);
    ui::MessageListView view(model, s.env, kUser);
    view.resize(kViewSize);
    view.show();
    view.layoutNow();
    QStringListModel plainModel(s.lines);
    QListView plain;
    plain.setModel(&plainModel);
    plain.resize(kViewSize);
    plain.show();
    plain.scrollToBottom();
    QCoreApplication::processEvents();
    const auto list = [&] {
        for (int f = 0; f < kFrames; ++f) {
            view.scrollBy(40);
            paint(view, target);
        }
    };
    const auto baseline = [&] {
        QScrollBar* bar = plain.verticalScrollBar();
        for (int f = 0; f < kFrames; ++f) {
            // The plain list scrolls by items: one step per frame, about a line's height.
            bar->setValue(bar->value() - 1);
            paint(plain, target);
        }
    };
    std::vector<double> listMs;
    std::vector<double> baselineMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds, [&] { return bench::timedMs(list) / kFrames; },
            [&] { return bench::timedMs(baseline) / kFrames; }, listMs, baselineMs);
        st.SetIterationTime(bench::median(listMs) / 1000);
    }
    st.counters["rows_built"] = view.builtRowCount();
    bench::reportAgainst(st, kRounds, "list", listMs, "baseline", baselineMs);
}
BENCHMARK(BM_ScrollFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// One message written to the meeting: the Public list's update from the live rows' change set
// (model and layout), against converting and filtering all rows of the meeting again.
void BM_MessageArrives(benchmark::State& st) {
    constexpr int kRounds = 15;
    Stage& s = stage();
    ui::RoomMessageModel model(false, kUser, l10n::textsOf(nullptr));
    auto live = s.db.realm->live(db::queries::messagesOfMeeting(kMeeting));
    db::LiveResults<db::RMeetingMessage>* rows = live.get();
    QElapsedTimer clock;
    double measured = 0;
    ui::MessageListView* viewPtr = nullptr;
    // Connected around the model's own handler, so the span is the list's work alone.
    QObject::connect(rows, &db::LiveResultsBase::changed, [&] { clock.start(); });
    model.setSource(state::liveMessageList(std::move(live), false, kUser));
    ui::MessageListView view(model, s.env, kUser);
    viewPtr = &view;
    QObject::connect(rows, &db::LiveResultsBase::changed, [&] {
        viewPtr->layoutNow();
        measured = double(clock.nsecsElapsed()) / 1e6;
    });
    view.resize(kViewSize);
    view.show();
    view.layoutNow();
    QCoreApplication::processEvents();
    const auto arrive = [&] {
        measured = -1;
        const int n = s.next++;
        s.write([n](db::WriteTxn& txn) { txn.addOrUpdate(makeRow(n)); });
        return measured;
    };
    const auto baseline = [&] {
        int kept = 0;
        for (const db::RMeetingMessage& row : rows->rows()) {
            const auto message = models::JMeetingMessage::fromRealm(row);
            kept += ui::RoomMessageModel::passesTabFilter(message, false, kUser) ? 1 : 0;
        }
        benchmark::DoNotOptimize(kept);
    };
    arrive();
    std::vector<double> listMs;
    std::vector<double> baselineMs;
    for (auto _ : st) {
        bench::interleave(
            kRounds, arrive, [&] { return bench::timedMs(baseline); }, listMs, baselineMs);
        st.SetIterationTime(bench::median(listMs) / 1000);
    }
    st.counters["rows"] = double(model.rowCount());
    bench::reportAgainst(st, kRounds, "list", listMs, "baseline", baselineMs);
}
BENCHMARK(BM_MessageArrives)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    return bench::runUiBenchmarks(argc, argv);
}
