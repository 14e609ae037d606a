// The speech stream under churn, against the local backend over real gRPC: streams are opened,
// reset, stopped, finished and replaced, and the service ends them on its own at random moments,
// while audio goes out as fast as the event loop turns. Run under the sanitizers this is where a
// write to a call gRPC has let go shows; what it checks holds whatever the timing: every
// operation returns, a stream that was let go reports nothing more, and a stream the service
// ended reports that end, once, after its results.
#include "recording_rig.h"
#include "stt_rig.h"
#include "support/wait_for.h"

#include "core/error_code.h"
#include "core/task_scope.h"
#include "recording/stt_service.h"
#include "recording/timed_wait.h"

#include "cloud/test_control.pb.h"
#include "stt.pb.h"

#include <QTest>
#include <QTimer>

#include <map>
#include <random>

using namespace mavunt;
using namespace mavunt::testing;
using std::chrono::milliseconds;

namespace {

const QString kStreamMethod = QStringLiteral("/STTService/StreamTranscribe");
const QString kMeeting = QStringLiteral("stress-meeting");
constexpr int kRounds = 240;
// Streams the service ends on its own; the rest stay open until the client ends its side.
constexpr int kScripts = 400;
// Far beyond any round's need, for a machine under load.
constexpr milliseconds kBound{20000};

// What a stream's one result says about how the service ends it.
const std::string kEndsOk = "ends ok";
const std::string kEndsFailing = "ends failing";
const std::string kStaysOpen = "stays open";

StreamTranscribeResponse said(const std::string& text) {
    StreamTranscribeResponse response;
    PLiveTranscriptionChunk* chunk = response.mutable_chunk();
    chunk->set_id("stress-" + text);
    chunk->set_text(text);
    chunk->set_isfinal(true);
    return response;
}

// What one stream reported, and when the test let it go.
struct Stream {
    std::string lastText;
    int results = 0;
    int dones = 0;
    int errors = 0;
    bool startReturned = false;
    bool letGo = false;
    bool startRunningWhenLetGo = false;
    int resultsAfterLetGo = 0;
    int endsAfterLetGo = 0;
    int ends() const { return dones + errors; }
};

enum class Ending { stop, reset, resetChannel, finish, replace, serviceEnds };

} // namespace

class TestSttStreamStress : public QObject {
    Q_OBJECT

    SttBackend m_stt;

private slots:
    void initTestCase() {
        const QString error = m_stt.start();
        if (!error.isEmpty())
            QFAIL(qPrintable(QStringLiteral("The local backend did not start: ") + error));
        QVERIFY(m_stt.createMeeting(kMeeting));
    }

    void openResetAndEndWhileAudioFlows() {
        std::mt19937 random(54);
        auto between = [&random](int low, int high) {
            return std::uniform_int_distribution<int>(low, high)(random);
        };

        // The service's side: each stream gets one result naming its end, then that end after
        // 0 to 30 ms, reading all the audio meanwhile; past those, streams stay open.
        QVERIFY(m_stt.backend->control().clearScripts(kStreamMethod));
        for (int i = 0; i < kScripts; ++i) {
            cloud::Script script;
            script.set_method(kStreamMethod.toStdString());
            script.set_times(1);
            script.set_drain(true);
            script.set_delay_ms(between(0, 30));
            const bool ok = between(0, 1) == 0;
            script.add_responses(said(ok ? kEndsOk : kEndsFailing).SerializeAsString());
            if (ok)
                script.set_close_stream(true);
            else
                script.set_status_code(int(grpc::StatusCode::UNAVAILABLE));
            QVERIFY(m_stt.backend->control().script(script));
        }
        cloud::Script open;
        open.set_method(kStreamMethod.toStdString());
        open.set_drain(true);
        open.add_responses(said(kStaysOpen).SerializeAsString());
        QVERIFY(m_stt.backend->control().script(open));

        std::map<int, Stream> streams;
        std::map<Ending, int> endings;
        int serviceEnded = 0;
        int finishedOk = 0;
        int finishedFailing = 0;
        int overlapping = 0;
        bool timedOut = false;

        QObject owner;
        const auto timers = core::TimerSource::system();
        auto deps = m_stt.dependencies(timers);
        // The bearer token takes 0 to 3 ms, so a start and the next reset overlap now and then.
        deps.callOptions = [&between, &owner, timers, token = m_stt.token](milliseconds timeout) {
            return slowOptions(timers, &owner, milliseconds(between(0, 3)), token, timeout);
        };
        recording::STTService client(std::move(deps));
        // Only what can go out is handed over: the rest would just be logged as dropped.
        client.setAudioGate([&client] { return client.isStreaming(); });

        // 10 ms of audio every millisecond, as fast as a timer goes: ten times real time, which
        // the connection still keeps up with, so between buffers no write is under way.
        const QByteArray buffer = varyingSignal(0.01);
        qint64 buffersSent = 0;
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        feeder.setInterval(1);
        QObject::connect(&feeder, &QTimer::timeout, &feeder, [&] {
            client.sendAudioData(buffer);
            ++buffersSent;
        });
        feeder.start();

        auto callbacksOf = [&streams](int id) {
            recording::SttStreamCallbacks callbacks;
            callbacks.onTranscription = [&streams, id](const StreamTranscribeResponse& response) {
                Stream& stream = streams[id];
                ++stream.results;
                stream.lastText = response.chunk().text();
                if (stream.letGo)
                    ++stream.resultsAfterLetGo;
            };
            callbacks.onDone = [&streams, id] {
                Stream& stream = streams[id];
                ++stream.dones;
                if (stream.letGo)
                    ++stream.endsAfterLetGo;
            };
            callbacks.onError = [&streams, id] {
                Stream& stream = streams[id];
                ++stream.errors;
                if (stream.letGo)
                    ++stream.endsAfterLetGo;
            };
            return callbacks;
        };
        auto letGo = [&streams](int id) {
            Stream& stream = streams[id];
            if (stream.letGo)
                return;
            stream.letGo = true;
            stream.startRunningWhenLetGo = !stream.startReturned;
        };
        auto start = [&](int id) -> QCoro::Task<void> {
            streams[id];
            auto started = client.startStreamTranscribe(kMeeting, QStringLiteral("stress-msg"),
                                                        callbacksOf(id));
            co_await std::move(started);
            streams[id].startReturned = true;
        };
        auto pause = [&](int ms) -> QCoro::Task<void> {
            recording::TimedWait wait(timers, milliseconds(ms), &owner);
            co_await wait;
        };
        auto until = [&](std::function<bool()> condition) -> QCoro::Task<bool> {
            const qint64 deadline = timers->nowMs() + kBound.count();
            while (!condition()) {
                if (timers->nowMs() > deadline)
                    co_return false;
                recording::TimedWait wait(timers, milliseconds(2), &owner);
                co_await wait;
            }
            co_return true;
        };

        auto rounds = [&]() -> QCoro::Task<void> {
            core::TaskScope tasks;
            int current = -1;
            for (int round = 0; round < kRounds && !timedOut; ++round) {
                const int id = round;
                const auto ending = Ending(between(0, 5));
                // Now and then the end comes while the start still waits for its token.
                const bool overlap =
                    ending != Ending::serviceEnds && ending != Ending::finish && between(0, 3) == 0;
                // A start replaces whatever stream is still there.
                if (current >= 0)
                    letGo(current);
                current = id;
                if (overlap) {
                    ++overlapping;
                    tasks.start(start(id));
                } else {
                    auto started = start(id);
                    co_await std::move(started);
                    auto flowing = pause(between(0, 15));
                    co_await std::move(flowing);
                }
                ++endings[ending];
                switch (ending) {
                case Ending::stop: {
                    letGo(id);
                    auto stop = client.stopStreamTranscribe();
                    co_await std::move(stop);
                    break;
                }
                case Ending::reset:
                case Ending::resetChannel: {
                    letGo(id);
                    auto reset = client.forceResetConnection(QStringLiteral("stress"),
                                                             ending == Ending::resetChannel);
                    co_await std::move(reset);
                    break;
                }
                case Ending::replace:
                    // The next round's start takes its place.
                    break;
                case Ending::finish:
                    if (client.isStreaming()) {
                        auto finish = client.finishStreamTranscribe(kBound);
                        const core::Status finished = co_await std::move(finish);
                        (finished ? finishedOk : finishedFailing) += 1;
                    }
                    letGo(id);
                    break;
                case Ending::serviceEnds: {
                    auto ended = until([&] {
                        return streams[id].ends() > 0 || streams[id].lastText == kStaysOpen;
                    });
                    if (!co_await std::move(ended))
                        timedOut = true;
                    if (streams[id].ends() > 0)
                        ++serviceEnded;
                    letGo(id);
                    auto stop = client.stopStreamTranscribe();
                    co_await std::move(stop);
                    break;
                }
                }
            }
            if (current >= 0)
                letGo(current);
            auto stop = client.stopStreamTranscribe();
            co_await std::move(stop);
            // The overlapping starts return too.
            auto returned = until([&] {
                for (const auto& [id, stream] : streams)
                    if (!stream.startReturned)
                        return false;
                return true;
            });
            if (!co_await std::move(returned))
                timedOut = true;
        };
        waitTask(rounds());
        // Whatever the stopped streams still had in flight arrives within a few turns.
        waitTask(pause(50));
        feeder.stop();

        QVERIFY2(!timedOut, "a round did not end within its bound");
        QVERIFY(!client.isStreaming());
        QVERIFY(!client.hasCall());
        QCOMPARE(int(streams.size()), kRounds);
        for (const auto& [id, stream] : streams) {
            const QString which = QStringLiteral("stream %1").arg(id);
            QVERIFY2(stream.resultsAfterLetGo == 0, qPrintable(which));
            // A start the reset overtook reports its failure itself, once.
            QVERIFY2(stream.endsAfterLetGo <=
                         (stream.startRunningWhenLetGo && stream.errors == 1 ? 1 : 0),
                     qPrintable(which));
            QVERIFY2(stream.ends() <= 1, qPrintable(which));
            // The service's end comes after its result and says what the result said.
            if (stream.dones > 0)
                QVERIFY2(stream.lastText == kEndsOk, qPrintable(which));
            if (stream.errors > 0 && !stream.startRunningWhenLetGo)
                QVERIFY2(stream.lastText == kEndsFailing, qPrintable(which));
        }
        // The run did what it is for: every kind of end, audio flowing throughout.
        for (const Ending ending : {Ending::stop, Ending::reset, Ending::resetChannel,
                                    Ending::finish, Ending::replace, Ending::serviceEnds})
            QVERIFY(endings[ending] > 0);
        QVERIFY(overlapping > 0);
        QVERIFY(serviceEnded > 0);
        QVERIFY(finishedOk + finishedFailing > 0);
        QVERIFY(client.sentAudioBytes() > 0);
        QVERIFY(buffersSent > kRounds);
        qInfo("%d rounds: %d ended by the service, %d finished (%d with an error), %d "
              "overlapping starts, %lld buffers fed, %lld bytes queued",
              kRounds, serviceEnded, finishedOk + finishedFailing, finishedFailing, overlapping,
              buffersSent, client.sentAudioBytes());
        QVERIFY(m_stt.backend->control().clearScripts(kStreamMethod));
    }

private:
    static QCoro::Task<core::Result<api::CallOptions>>
    slowOptions(std::shared_ptr<core::TimerSource> timers, QObject* owner, milliseconds delay,
                QString token, milliseconds timeout) {
        recording::TimedWait wait(std::move(timers), delay, owner);
        co_await wait;
        auto options = SttBackend::bearerOptions(token, timeout);
        co_return co_await std::move(options);
    }
};

QTEST_GUILESS_MAIN(TestSttStreamStress)
#include "test_stt_stream_stress.moc"
