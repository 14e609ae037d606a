// Other users' own updates beside one account's listeners and one participant's download links:
// three users each send notes to their own meeting and time how long each note takes to reach
// their own listener, and how long a query of their meeting takes, alone; beside 100
// collection-group listeners of one account (which sends two notes a second to a meeting of its
// own); beside a participant of a meeting of 4,000 messages who sends 7 HEADs a second to a
// download link of that meeting's folder; and beside both. The read budget is off, so that the
// figures are the server's time alone (with it, the listeners' first snapshots over the 4,000
// messages spend the account's minute after a dozen of them).
// Run: build/bench/backend/bench_listener_load; MAVUNT_BACKEND_EXE=<another build's
// mavunt-backend> runs the same load against that backend.
#include "backend/backend_test_support.h"
#include "backend/listen_watch.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using namespace mavunt;
using namespace mavunt::testing;

namespace {

constexpr int kPile = 4000;
constexpr int kGroupListeners = 100;
constexpr int kUsers = 3;
// With three users this gives at most 45 samples a run, so the median is the 23rd smallest value
// (index 22) and the 90th percentile the 41st (index 40).
constexpr int kSamplesPerUser = 15;
constexpr int kHeadsPerSecond = 7;
constexpr int kWaitLimitMs = 60000;

// Sorts its own copy, so the caller's samples keep their order. The index is the count times `at`,
// cut to a whole number; `at` = 1.0 would give one past the end, and the min brings it back to the
// largest value. An empty list must return early, because size() - 1 would wrap around; -1 stands
// for no samples.
double percentile(std::vector<double> values, double at) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * at))];
}

// The caller picks the id, which is what lets measure() build the note's document path and wait
// for exactly that note.
grpc::Status sendNote(BackendClient& client, const Caller& who, const QString& meetingId,
                      const QString& id) {
    SendMeetingMessageRequest req;
    req.mutable_meetingmessage()->set_id(id.toStdString());
    req.mutable_meetingmessage()->set_meetingid(meetingId.toStdString());
    req.mutable_meetingmessage()->set_type(MT_TEXT);
    req.mutable_meetingmessage()->set_text("a note");
    req.mutable_meetingmessage()->set_visibilitytype(PMeetingMessage::EVT_SHARED);
    SendMeetingMessageResponse res;
    return client.as(
        who, [&](grpc::ClientContext* c) { return client.api().SendMeetingMessage(c, req, &res); });
}

// The parents alternate between a collection and a document id, so the query covers
// meeting/<meetingId>/message, one meeting's messages only.
cloud::StructuredQuery messagesOf(const QString& meetingId) {
    cloud::StructuredQuery query;
    query.add_parent("meeting");
    query.add_parent(meetingId.toStdString());
    query.set_collection_id("message");
    return query;
}

// One HEAD over a connection of its own; the answer's status (0 when none came).
int head(quint16 port, const QByteArray& target) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const QByteArray request =
            "HEAD " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // A send that takes only part of the request counts as no answer and leaves the status 0.
        if (::send(fd, request.constData(), size_t(request.size()), 0) == request.size()) {
            QByteArray answer;
            char buffer[4096];
            ssize_t got = 0;
            // The request asks for the connection to be closed, so the end of the answer is the
            // server's close (recv gives 0); an error (-1) ends the loop too.
            while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
                answer.append(buffer, qsizetype(got));
            // "HTTP/1.1 200 OK" split at spaces has "200" at index 1. With an empty or malformed
            // answer value(1) is empty or no number, and toInt() gives 0.
            status = answer.split(' ').value(1).toInt();
        }
    }
    ::close(fd);
    return status;
}

// The backend with its accounts, meetings and stored data, made anew for each benchmark. The
// client is built from the backend and declared after it, so it is destroyed first. Nothing here
// may be used unless start() returned true.
struct Fixture {
    std::unique_ptr<LocalBackend> backend;
    std::unique_ptr<BackendClient> client;
    Caller lurker;             // holds the group listeners
    Caller holder;             // the participant of the pile's meeting who sends HEADs
    std::vector<Caller> users; // the other users
    QString lurkerMeeting, pileMeeting;
    std::vector<QString> userMeetings;
    QByteArray linkTarget;

    bool start() {
        LocalBackend::Options options;
        // The message rate is lifted as well as the read budget, so the notes sent during the run
        // are not held back by it.
        options.extraArguments = {QStringLiteral("--rate"), QStringLiteral("messages=0"),
                                  QStringLiteral("--rate"), QStringLiteral("reads=0")};
        backend = LocalBackend::start(options);
        if (!backend)
            return false;
        client = std::make_unique<BackendClient>(*backend);
        lurker = client->caller(QStringLiteral("lurker"));
        holder = client->caller(QStringLiteral("holder"));
        lurkerMeeting = meetingWith(*client, lurker);
        pileMeeting = meetingWith(*client, holder);
        for (int i = 0; i < kUsers; ++i) {
            users.push_back(client->caller(QStringLiteral("user%1").arg(i)));
            userMeetings.push_back(meetingWith(*client, users.back()));
        }
        // The pile is written as documents through the control interface, not sent as notes, with
        // ids p0 to p3999. One failed write ends the set-up, so a run never measures beside a
        // smaller pile.
        for (int i = 0; i < kPile; ++i) {
            if (!backend->control()
                     .writeDocument(
                         QStringLiteral("meeting/%1/message/p%2").arg(pileMeeting).arg(i),
                         cloud::WriteMode::Set,
                         {{QStringLiteral("senderId"), holder.uid},
                          {QStringLiteral("type"), QStringLiteral("MT_TEXT")},
                          {QStringLiteral("text"), QStringLiteral("a note of the pile")},
                          {QStringLiteral("visibilityType"), QStringLiteral("EVT_SHARED")}})
                     .ok())
                return false;
        }
        // The object has to be stored before its download link is asked for below; the link then
        // serves every HEAD of the run.
        const QString path = QStringLiteral("prod/meeting/%1/recording.bin").arg(pileMeeting);
        if (!client->upload(holder, path, "recorded").ok())
            return false;
        cloud::ObjectRequest req;
        req.set_bucket("bucket");
        req.set_full_path(path.toStdString());
        cloud::DownloadUrlResponse res;
        if (!client
                 ->as(holder,
                      [&](grpc::ClientContext* c) {
                          return client->storage().GetDownloadUrl(c, req, &res);
                      })
                 .ok())
            return false;
        // Leaves the encoded path and query, which is the form a request line takes; head()
        // connects to the loopback address itself and writes its own Host line.
        linkTarget = QUrl(QString::fromStdString(res.url()))
                         .toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
        return true;
    }
};

// The vectors are filled by several user threads under the lock in measure(); the HEAD count is
// atomic because another thread raises it without that lock.
struct Figures {
    std::vector<double> updates; // ms from a note's send to its sender's listener
    std::vector<double> queries; // ms of a query of the sender's meeting
    std::atomic<int> heads = 0;
};

// Each user sends notes one after another and waits for each on their own listener.
void measure(Fixture& f, Figures& figures, const QString& phase) {
    std::mutex lock;
    std::vector<std::thread> threads;
    for (int u = 0; u < kUsers; ++u) {
        // `u` is captured by value because the loop goes on changing it; the rest can be captured
        // by reference because the threads are joined before this function returns.
        threads.emplace_back([&, u] {
            BackendClient own(*f.backend);
            cloud::ListenRequest listen;
            *listen.mutable_query() = messagesOf(f.userMeetings[size_t(u)]);
            ListenWatch watch(own, f.users[size_t(u)], listen, ListenWatch::Keep::Paths,
                              std::chrono::hours(1));
            // The first snapshot must be in before the first note is sent, or the cost of opening
            // the listener would fall into the first sample. A user whose listener does not get
            // that far adds no samples.
            if (!watch.waitForFirst(kWaitLimitMs))
                return;
            for (int i = 0; i < kSamplesPerUser; ++i) {
                // The id does not name the user, as each user's notes lie in a meeting of their
                // own: "ln-0" can exist once in each of the three.
                const QString id = QStringLiteral("%1-%2").arg(phase).arg(i);
                QElapsedTimer clock;
                clock.start();
                if (!sendNote(own, f.users[size_t(u)], f.userMeetings[size_t(u)], id).ok())
                    continue;
                const std::string path = QStringLiteral("meeting/%1/message/%2")
                                             .arg(f.userMeetings[size_t(u)], id)
                                             .toStdString();
                watch.waitFor(path, kWaitLimitMs);
                // The clock started before the send, so the figure holds the send call itself as
                // well as the way to the listener.
                const double updated = double(clock.nsecsElapsed()) / 1e6;
                clock.restart();
                cloud::RunQueryRequest query;
                *query.mutable_query() = messagesOf(f.userMeetings[size_t(u)]);
                cloud::RunQueryResponse answer;
                (void)own.as(f.users[size_t(u)], [&](grpc::ClientContext* c) {
                    return own.documents().RunQuery(c, query, &answer);
                });
                const double queried = double(clock.nsecsElapsed()) / 1e6;
                {
                    // Taken only after both times are read, so waiting for another user's thread
                    // is not counted in either.
                    std::lock_guard guard(lock);
                    figures.updates.push_back(updated);
                    figures.queries.push_back(queried);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
}

// Sets up the fixture before the timed loop, so making the pile is not part of the benchmark's
// time. Then it starts the chosen load, measures the three users beside it, stops the load and
// reports the counters.
void updatesBeside(benchmark::State& state, bool listeners, bool heads) {
    Fixture f;
    if (!f.start()) {
        state.SkipWithError("the backend did not start or its data was not made");
        return;
    }
    for (auto _ : state) {
        std::vector<std::unique_ptr<ListenWatch>> group;
        std::atomic<bool> stop = false;
        std::vector<std::thread> load;
        if (listeners) {
            cloud::ListenRequest request;
            // With no parent and all descendants, the query covers the message collections of all
            // meetings, unlike messagesOf().
            request.mutable_query()->set_collection_id("message");
            request.mutable_query()->set_all_descendants(true);
            for (int i = 0; i < kGroupListeners; ++i) {
                group.push_back(std::make_unique<ListenWatch>(
                    *f.client, f.lurker, request, ListenWatch::Keep::Paths, std::chrono::hours(1)));
                // Waiting here opens the listeners one after another and has their first snapshots
                // done before measuring starts.
                group.back()->waitForFirst(kWaitLimitMs);
            }
            load.emplace_back([&] {
                BackendClient own(*f.backend);
                for (int i = 0; !stop; ++i) {
                    (void)sendNote(own, f.lurker, f.lurkerMeeting, QStringLiteral("l%1").arg(i));
                    // The pause comes on top of the send, so the rate is slightly under two notes
                    // a second; it also means the join below can take half a second.
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                }
            });
        }
        Figures figures;
        if (heads) {
            load.emplace_back([&] {
                while (!stop) {
                    // The next start is set before the HEAD, so the request's own time is part of
                    // the interval: 1000 / 7 is 142 ms in whole numbers. A HEAD that takes longer
                    // is followed at once by the next, with no burst to catch up.
                    const auto next = std::chrono::steady_clock::now() +
                                      std::chrono::milliseconds(1000 / kHeadsPerSecond);
                    if (head(f.backend->httpPort(), f.linkTarget) == 200)
                        ++figures.heads;
                    std::this_thread::sleep_until(next);
                }
            });
        }
        QElapsedTimer during;
        during.start();
        // The phase is "nn", "ln", "nh" or "lh", for listeners and HEADs off or on.
        measure(f, figures,
                QStringLiteral("%1%2").arg(listeners ? "l" : "n").arg(heads ? "h" : "n"));
        const double seconds = double(during.elapsed()) / 1000.0;
        // Must come before the joins, since the load threads run until they see it. They use
        // `figures`, `stop` and the fixture by reference, so they have to end within this
        // iteration.
        stop = true;
        for (std::thread& thread : load)
            thread.join();
        state.counters["update_median_ms"] = percentile(figures.updates, 0.5);
        state.counters["update_p90_ms"] = percentile(figures.updates, 0.9);
        state.counters["update_max_ms"] = percentile(figures.updates, 1.0);
        state.counters["query_median_ms"] = percentile(figures.queries, 0.5);
        state.counters["heads_per_s"] = double(figures.heads) / seconds;
    }
}

// The baseline. The pile is made here too, so the four cases differ only in the load and not in
// the stored data.
void BM_OwnUpdatesAlone(benchmark::State& state) {
    updatesBeside(state, false, false);
}
// One iteration, as a run already takes its own 45 samples. Real time is reported because the work
// happens in other threads and the main thread mostly waits.
BENCHMARK(BM_OwnUpdatesAlone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OwnUpdatesBesideGroupListeners(benchmark::State& state) {
    updatesBeside(state, true, false);
}
BENCHMARK(BM_OwnUpdatesBesideGroupListeners)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OwnUpdatesBesideLinkChecks(benchmark::State& state) {
    updatesBeside(state, false, true);
}
BENCHMARK(BM_OwnUpdatesBesideLinkChecks)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OwnUpdatesBesideBoth(benchmark::State& state) {
    updatesBeside(state, true, true);
}
BENCHMARK(BM_OwnUpdatesBesideBoth)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
