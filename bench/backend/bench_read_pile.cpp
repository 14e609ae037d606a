// The local backend's reads beside one account's pile (5,000 files in a meeting's folder and
// 5,000 notes in the meeting): how long one listing and one query of the pile take, and how long
// another user's read of their own meeting (a query of its messages) takes alone and while four
// participants of the pile's meeting read it over and over (a listing of its folder and a query
// of its messages, in turn), with the per-user read budget as it is in use (once the readers
// have spent what they start with) and without it.
// Run: build/bench/backend/bench_read_pile
#include "backend/backend_test_support.h"
#include "call_rates.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

constexpr int kPile = 5000;
constexpr int kReaders = 4;

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QString createMeeting(BackendClient& client, const Caller& host, const QStringList& others) {
    CreateMeetingRequest req;
    for (const QString& uid : others)
        req.add_participantids(uid.toStdString());
    CreateMeetingResponse res;
    client.as(host,
              [&](grpc::ClientContext* c) { return client.api().CreateMeeting(c, req, &res); });
    return QString::fromStdString(res.meeting().id());
}

grpc::Status listFolder(BackendClient& client, const Caller& who, const QString& folder) {
    cloud::ListRequest req;
    req.set_bucket("bucket");
    req.set_prefix(folder.toStdString());
    cloud::ListResponse res;
    return client.as(who,
                     [&](grpc::ClientContext* c) { return client.storage().List(c, req, &res); });
}

grpc::Status queryMessages(BackendClient& client, const Caller& who, const QString& meetingId) {
    cloud::RunQueryRequest req;
    req.mutable_query()->add_parent("meeting");
    req.mutable_query()->add_parent(meetingId.toStdString());
    req.mutable_query()->set_collection_id("message");
    cloud::RunQueryResponse res;
    return client.as(
        who, [&](grpc::ClientContext* c) { return client.documents().RunQuery(c, req, &res); });
}

double millisOf(const std::function<grpc::Status()>& call, bool* ok = nullptr) {
    QElapsedTimer clock;
    clock.start();
    const grpc::Status status = call();
    if (ok)
        *ok = status.ok();
    return double(clock.nsecsElapsed()) / 1e6;
}

// A backend with one account's pile, made without write rates (the pile could be made within
// them over days), and the read budget given ("0": none).
struct Fixture {
    std::unique_ptr<LocalBackend> backend;
    std::unique_ptr<BackendClient> client;
    Caller piler, quiet;
    std::vector<Caller> readers;
    QString pileMeeting, quietMeeting;

    bool start(const QString& readBudget) {
        LocalBackend::Options options;
        options.extraArguments = {QStringLiteral("--rate"), QStringLiteral("uploads=0"),
                                  QStringLiteral("--rate"), QStringLiteral("messages=0"),
                                  QStringLiteral("--rate"), QStringLiteral("reads=") + readBudget};
        backend = LocalBackend::start(options);
        if (!backend)
            return false;
        client = std::make_unique<BackendClient>(*backend);
        piler = client->caller(QStringLiteral("piler"));
        quiet = client->caller(QStringLiteral("quiet"));
        QStringList readerIds;
        for (int i = 0; i < kReaders; ++i) {
            readers.push_back(client->caller(QStringLiteral("reader%1").arg(i)));
            readerIds.append(readers.back().uid);
        }
        pileMeeting = createMeeting(*client, piler, readerIds);
        quietMeeting = createMeeting(*client, quiet, {});
        for (int i = 0; i < kPile; ++i) {
            if (!client
                     ->upload(piler,
                              QStringLiteral("prod/meeting/%1/f%2.bin").arg(pileMeeting).arg(i),
                              "x")
                     .ok())
                return false;
            SendMeetingMessageRequest req;
            req.mutable_meetingmessage()->set_id(QStringLiteral("n%1").arg(i).toStdString());
            req.mutable_meetingmessage()->set_meetingid(pileMeeting.toStdString());
            req.mutable_meetingmessage()->set_type(MT_TEXT);
            req.mutable_meetingmessage()->set_text("a note");
            req.mutable_meetingmessage()->set_visibilitytype(PMeetingMessage::EVT_SHARED);
            SendMeetingMessageResponse res;
            if (!client
                     ->as(piler,
                          [&](grpc::ClientContext* c) {
                              return client->api().SendMeetingMessage(c, req, &res);
                          })
                     .ok())
                return false;
        }
        return true;
    }
};

// Listing and query times, the pile's and a small folder's, and another user's reads of their
// own meeting alone and beside the four readers.
void readsBesideAPile(benchmark::State& state, const QString& readBudget) {
    Fixture f;
    if (!f.start(readBudget)) {
        state.SkipWithError("the backend did not start or the pile was not made");
        return;
    }
    BackendClient& client = *f.client;
    const QString pileFolder = QStringLiteral("prod/meeting/%1").arg(f.pileMeeting);
    const QString quietFolder = QStringLiteral("prod/meeting/%1").arg(f.quietMeeting);
    (void)client.upload(f.quiet, quietFolder + QStringLiteral("/one.bin"), "x");
    const auto quietRead = [&] {
        return millisOf([&] { return queryMessages(client, f.quiet, f.quietMeeting); });
    };
    for (auto _ : state) {
        // The pile's owner reads it a few times (within the budget).
        std::vector<double> pileListing, pileQuery, smallListing, alone, beside;
        for (int i = 0; i < 3; ++i) {
            pileListing.push_back(
                millisOf([&] { return listFolder(client, f.piler, pileFolder); }));
            pileQuery.push_back(
                millisOf([&] { return queryMessages(client, f.piler, f.pileMeeting); }));
            smallListing.push_back(
                millisOf([&] { return listFolder(client, f.quiet, quietFolder); }));
        }
        for (int i = 0; i < 50; ++i)
            alone.push_back(quietRead());

        std::atomic<bool> stop = false;
        std::atomic<int> served = 0;
        std::atomic<int> refused = 0;
        std::vector<std::thread> threads;
        for (const Caller& reader : f.readers) {
            threads.emplace_back([&, reader] {
                BackendClient own(*f.backend);
                while (!stop) {
                    for (const grpc::Status& status : {listFolder(own, reader, pileFolder),
                                                       queryMessages(own, reader, f.pileMeeting)}) {
                        if (status.ok())
                            ++served;
                        else if (status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED)
                            ++refused;
                    }
                }
            });
        }
        // The readers first spend the budget they start with (a minute's worth, at most a
        // minute), then the other user reads beside them for 20 s.
        QElapsedTimer during;
        during.start();
        while (refused == 0 && during.elapsed() < 60000)
            QThread::msleep(100);
        const int servedBefore = served;
        during.restart();
        while (during.elapsed() < 20000)
            beside.push_back(quietRead());
        const int servedBeside = served - servedBefore;
        stop = true;
        for (std::thread& thread : threads)
            thread.join();

        state.counters["pile_listing_ms"] = median(pileListing);
        state.counters["pile_query_ms"] = median(pileQuery);
        state.counters["small_listing_ms"] = median(smallListing);
        state.counters["other_read_alone_ms"] = median(alone);
        state.counters["other_read_beside_median_ms"] = median(beside);
        state.counters["other_read_beside_max_ms"] =
            *std::max_element(beside.begin(), beside.end());
        state.counters["pile_reads_served_beside"] = servedBeside;
        state.counters["pile_reads_refused"] = refused.load();
    }
}

void BM_ReadsBesideAPile_Budget(benchmark::State& state) {
    readsBesideAPile(state, QString::number(backend::CallRateLimits().reads));
}
BENCHMARK(BM_ReadsBesideAPile_Budget)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadsBesideAPile_NoBudget(benchmark::State& state) {
    readsBesideAPile(state, QStringLiteral("0"));
}
BENCHMARK(BM_ReadsBesideAPile_NoBudget)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
