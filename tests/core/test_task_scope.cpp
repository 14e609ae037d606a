// TaskScope and the awaiter kit: a scope that is cancelled or destroyed ends every wait of its
// tasks (a timer, a worker, a completion, a gRPC call) with "cancelled", on a later turn of the
// event loop, and no task runs on against an owner that is gone. Under AddressSanitizer a frame
// left suspended fails the program as a leak.
#include "cloud/documents.grpc.pb.h"
#include "core/awaiting.h"
#include "core/error_code.h"
#include "core/task_scope.h"
#include "local_backend.h"
#include "real_work.h"
#include "wire/grpc_bridge.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

using namespace mavunt;
using namespace std::chrono_literals;

namespace {

// Counts the frames alive: a frame that is never resumed keeps its guard.
struct FrameGuard {
    explicit FrameGuard(int& alive) : m_alive(alive) { ++m_alive; }
    ~FrameGuard() { --m_alive; }
    FrameGuard(const FrameGuard&) = delete;
    FrameGuard& operator=(const FrameGuard&) = delete;
    int& m_alive;
};

bool waitUntil(const std::function<bool()>& condition, int timeoutMs = testing::kRealWorkWaitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// An object whose task must not touch it once it is gone.
class Screen : public QObject {
public:
    int touched = 0;
    std::unique_ptr<core::TaskScope> tasks = std::make_unique<core::TaskScope>();
};

} // namespace

class TestTaskScope : public QObject {
    Q_OBJECT

private slots:
    void cleanupTestCase() { m_backend.reset(); }

    // Each kind of wait, cancelled through the scope (cancel()) or with it (destroyed), and
    // through the object that owns the scope.
    void cancelEndsEveryWait_data() {
        QTest::addColumn<QString>("wait");
        QTest::addColumn<QString>("how");
        for (const char* wait : {"timer", "completion"}) {
            for (const char* how : {"cancel", "destroy scope", "destroy owner"})
                QTest::addRow("%s, %s", wait, how)
                    << QString::fromLatin1(wait) << QString::fromLatin1(how);
        }
    }
    void cancelEndsEveryWait() {
        QFETCH(QString, wait);
        QFETCH(QString, how);
        auto screen = std::make_unique<Screen>();
        int frames = 0;
        std::optional<bool> cancelled;
        auto never = std::make_shared<core::Completion<int>>();
        const auto run = [&frames, &cancelled, never,
                          wait](Screen* owner, core::TaskScope* scope) -> QCoro::Task<void> {
            FrameGuard guard(frames);
            if (wait == QLatin1String("timer")) {
                // An hour: only the cancellation can end it while the test runs.
                const bool ranOut = co_await core::sleepFor(1h, scope);
                cancelled = !ranOut;
                if (ranOut)
                    ++owner->touched;
            } else {
                auto waiting = core::Completion<int>::wait(never, scope);
                const std::optional<int> value = co_await waiting;
                cancelled = !value.has_value();
                if (value)
                    ++owner->touched;
            }
        };
        screen->tasks->start(run(screen.get(), screen->tasks.get()));
        QCOMPARE(frames, 1);
        QCOMPARE(screen->tasks->runningCount(), 1);

        if (how == QLatin1String("cancel")) {
            screen->tasks->cancel();
            // Never inside cancel(): the waiter resumes on a later turn.
            QVERIFY(!cancelled);
            QVERIFY(waitUntil([&] { return frames == 0; }));
            QVERIFY(screen->tasks->isIdle());
            QCOMPARE(screen->touched, 0);
        } else if (how == QLatin1String("destroy scope")) {
            screen->tasks.reset();
            QVERIFY(!cancelled);
            QVERIFY(waitUntil([&] { return frames == 0; }));
            QCOMPARE(screen->touched, 0);
        } else {
            screen.reset();
            QVERIFY(!cancelled);
            QVERIFY(waitUntil([&] { return frames == 0; }));
        }
        QCOMPARE(cancelled, std::optional<bool>(true));
    }

    // The value wins when it comes first; an owner gone before the waiter resumes still
    // cancels, so a task never runs on with a value against an owner that is gone.
    void completionOwnedWait() {
        auto done = std::make_shared<core::Completion<int>>();
        core::TaskScope scope;
        std::optional<std::optional<int>> first;
        std::optional<std::optional<int>> second;
        const auto run = [done](core::Owner owner,
                                std::optional<std::optional<int>>& out) -> QCoro::Task<void> {
            auto waiting = core::Completion<int>::wait(done, std::move(owner));
            out = co_await waiting;
        };
        auto other = std::make_unique<QObject>();
        scope.start(run(&scope, first));
        scope.start(run(other.get(), second));
        done->set(7);
        done->set(8);  // the first value wins
        other.reset(); // gone after the value came, before its waiter resumed
        QVERIFY(waitUntil([&] { return first && second; }));
        QCOMPARE(*first, std::optional<int>(7));
        QCOMPARE(*second, std::optional<int>());

        // A wait that starts on a cancelled scope ends at once.
        scope.cancel();
        std::optional<std::optional<int>> late;
        scope.start(run(&scope, late));
        QCOMPARE(late, std::optional<std::optional<int>>(std::optional<int>()));
    }

    // A guarded wait gives the value while its owner lives. When the owner went first (destroyed,
    // or the scope named as owner cancelled), neither the waiting coroutine nor the one awaiting
    // it runs on, and both frames go.
    void guardedEndsTheChainWhenTheOwnerWent_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("ranOn");
        QTest::newRow("owner lives") << QStringLiteral("none") << 2;
        QTest::newRow("owner destroyed") << QStringLiteral("destroy owner") << 0;
        QTest::newRow("scope cancelled") << QStringLiteral("cancel") << 0;
    }
    void guardedEndsTheChainWhenTheOwnerWent() {
        QFETCH(QString, how);
        QFETCH(int, ranOn);
        auto screen = std::make_unique<Screen>();
        const bool scopeOwns = how == QLatin1String("cancel");
        core::Owner owner =
            scopeOwns ? core::Owner(screen->tasks.get()) : core::Owner(screen.get());
        auto value = std::make_shared<core::Completion<int>>();
        int frames = 0;
        int ran = 0;
        std::optional<int> seen;
        // Not owned: only the value ends this wait.
        const auto answer = [value]() -> QCoro::Task<int> {
            auto waiting = core::Completion<int>::wait(value);
            co_return co_await waiting;
        };
        const auto child = [&]() -> QCoro::Task<void> {
            FrameGuard guard(frames);
            seen = co_await core::guarded(owner, answer());
            ++ran;
        };
        const auto parent = [&]() -> QCoro::Task<void> {
            FrameGuard guard(frames);
            co_await child();
            ++ran;
        };
        screen->tasks->start(parent());
        QCOMPARE(frames, 2);

        if (how == QLatin1String("destroy owner"))
            screen.reset();
        else if (scopeOwns)
            screen->tasks->cancel();
        value->set(5);
        QVERIFY(waitUntil([&] { return frames == 0; }));
        QCOMPARE(ran, ranOn);
        QCOMPARE(seen, ranOn ? std::optional<int>(5) : std::nullopt);
        if (screen)
            QVERIFY(screen->tasks->isIdle());
    }

    // A task without a result that stopped because its own owner went (a page the screen
    // opened, say) has ended for a screen that lives: the screen's coroutine runs on.
    void guardedTaskOfAnOwnerThatWentEnds() {
        Screen screen;
        auto page = std::make_unique<QObject>();
        auto value = std::make_shared<core::Completion<int>>();
        int pageRanOn = 0;
        int screenRanOn = 0;
        const auto answer = [value]() -> QCoro::Task<int> {
            auto waiting = core::Completion<int>::wait(value);
            co_return co_await waiting;
        };
        const auto pageTask = [&]() -> QCoro::Task<void> {
            co_await core::guarded(page.get(), answer());
            ++pageRanOn;
        };
        const auto screenTask = [&]() -> QCoro::Task<void> {
            co_await core::guarded(&screen, pageTask());
            ++screenRanOn;
        };
        screen.tasks->start(screenTask());
        page.reset();
        value->set(1);
        QVERIFY(waitUntil([&] { return screen.tasks->isIdle(); }));
        QCOMPARE(pageRanOn, 0);
        QCOMPARE(screenRanOn, 1);
    }

    // The worker goes on to its end; only the wait for it is cancelled.
    void cancelMidWorker() {
        QSemaphore release;
        QFuture<int> working = QtConcurrent::run([&release] {
            release.acquire();
            return 42;
        });
        int frames = 0;
        std::optional<std::optional<int>> result;
        auto scope = std::make_unique<core::TaskScope>();
        const auto run = [&](QFuture<int> future, core::TaskScope* owner) -> QCoro::Task<void> {
            FrameGuard guard(frames);
            result = co_await core::workerResult(std::move(future), owner);
        };
        scope->start(run(working, scope.get()));
        scope->cancel();
        QVERIFY(waitUntil([&] { return frames == 0; }));
        QCOMPARE(*result, std::optional<int>());
        QVERIFY(!working.isFinished());
        release.release();
        working.waitForFinished();

        // Not cancelled, it gives the worker's result.
        scope->start(run(QtConcurrent::run([] { return 5; }), nullptr));
        QVERIFY(waitUntil([&] { return frames == 0 && result && result->has_value(); }));
        QCOMPARE(*result, std::optional<int>(5));
    }

    // A call the backend holds for a minute: only the cancellation can end it in time, and the
    // server sees the call go.
    void cancelMidCall_data() {
        QTest::addColumn<bool>("destroy");
        QTest::newRow("cancel") << false;
        QTest::newRow("destroy") << true;
    }
    void cancelMidCall() {
        QFETCH(bool, destroy);
        if (!m_backend) {
            QString error;
            m_backend = testing::LocalBackend::start(&error);
            QVERIFY2(m_backend, qPrintable(error));
        }
        const QString method = QStringLiteral("/mavunt.cloud.Documents/Get");
        QVERIFY(m_backend->control().scriptDelay(method, 60000).ok());
        QVERIFY(m_backend->control().clearJournal().ok());
        const auto token = m_backend->control().mintIdToken(QStringLiteral("me-uid"));
        QVERIFY(token.ok());

        auto stub = cloud::Documents::NewStub(m_backend->channel());
        auto scope = std::make_unique<core::TaskScope>();
        int frames = 0;
        std::optional<core::Result<cloud::GetDocumentResponse>> answer;
        const auto run = [&](QObject* owner) -> QCoro::Task<void> {
            FrameGuard guard(frames);
            cloud::GetDocumentRequest request;
            request.add_path("user");
            request.add_path("me-uid");
            wire::CallSetup setup;
            setup.idToken = *token;
            setup.timeout = 120s;
            wire::StartCall<cloud::GetDocumentRequest, cloud::GetDocumentResponse> start =
                [stub = stub.get()](
                    grpc::ClientContext* context, const cloud::GetDocumentRequest* request,
                    cloud::GetDocumentResponse* response, std::function<void(grpc::Status)> done) {
                    stub->async()->Get(context, request, response, std::move(done));
                };
            answer.emplace(co_await wire::unaryCall(std::move(request), std::move(start),
                                                    std::move(setup), owner));
        };
        scope->start(run(scope.get()));
        QVERIFY(waitUntil([&] {
            const auto calls = m_backend->control().journal(method);
            return calls.ok() && !calls->isEmpty();
        }));
        QVERIFY(!answer);

        if (destroy)
            scope.reset();
        else
            scope->cancel();
        QVERIFY(!answer);
        QVERIFY(waitUntil([&] { return frames == 0; }));
        QVERIFY(!answer->ok());
        QVERIFY(answer->error().code == core::errc::kCancelled);
        QVERIFY(m_backend->control().clearScripts(method).ok());
    }

    // A call whose caller has gone is let go by gRPC after its completion: the call's state (its
    // context holds the channel) must go on the event loop, never on gRPC's thread, where a
    // channel's last release tears down the completion queue that thread is serving.
    void aCallsStateGoesOnTheEventLoop() {
        // 0: alive; 1: destroyed on the event loop's thread; 2: on another thread.
        auto where = std::make_shared<std::atomic<int>>(0);
        struct NotedResponse {
            std::shared_ptr<std::atomic<int>> where;
            ~NotedResponse() {
                if (where)
                    where->store(QThread::currentThread() == qApp->thread() ? 1 : 2);
            }
        };
        QSemaphore go;
        QSemaphore completionRan;
        std::thread grpcThread;
        wire::StartCall<int, NotedResponse> start = [&](grpc::ClientContext*, const int*,
                                                        NotedResponse* response,
                                                        std::function<void(grpc::Status)> done) {
            response->where = where;
            grpcThread = std::thread([&go, &completionRan, done = std::move(done)]() mutable {
                go.acquire();
                done(grpc::Status::OK);
                // gRPC lets go of its callback after the event loop has run the completion.
                completionRan.acquire();
                done = nullptr;
            });
        };
        auto owner = std::make_unique<QObject>();
        std::optional<core::Result<NotedResponse>> answer;
        auto run = [&]() -> QCoro::Task<void> {
            auto call = wire::unaryCall(0, start, wire::CallSetup{}, owner.get());
            answer.emplace(co_await call);
        };
        core::TaskScope scope;
        scope.start(run());
        owner.reset();
        QVERIFY(waitUntil([&] { return answer.has_value(); }));
        QCOMPARE(answer->error().code, core::errc::kCancelled);
        QCOMPARE(where->load(), 0);
        go.release();
        QTest::qWait(100);
        completionRan.release();
        grpcThread.join();
        QCoreApplication::processEvents();
        QCOMPARE(where->load(), 1);
    }

private:
    std::unique_ptr<testing::LocalBackend> m_backend;
};

QTEST_GUILESS_MAIN(TestTaskScope)
#include "test_task_scope.moc"
