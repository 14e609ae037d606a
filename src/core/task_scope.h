#pragma once

#include <QCoroTask>
#include <QObject>

#include <map>
#include <memory>
#include <type_traits>
#include <utility>

namespace mavunt::core {

// What guarded() throws through a coroutine whose owner went while it waited: the coroutine and
// those awaiting it unwind, up to the TaskScope that started the chain, which ends it quietly.
// Not a std::exception, so that a handler for real errors never takes it for one.
struct OwnerGone {};

// The owner of coroutines that outlive the call that started them. It holds every task started
// in it until the task ends. Awaiters that name the scope (or an object that goes with it) as
// their owner complete with "cancelled" when the scope is cancelled or destroyed: a gRPC call is
// cancelled, a timer, a worker's result, a completion or a dialog stops being waited for, and
// the awaiting coroutine resumes on a later turn of the event loop, sees the cancellation and
// ends without touching its owner. The destructor only signals; it never waits.
class TaskScope : public QObject {
    Q_OBJECT
public:
    explicit TaskScope(QObject* parent = nullptr);
    ~TaskScope() override;

    // Keeps a started task until it ends. Its result, if any, is not read here: whoever needs
    // it (an outcome to show, a failure to tell) awaits the task in a coroutine that reads it
    // and starts that one instead.
    template <typename T> void start(QCoro::Task<T> task) {
        ++m_state->started;
        if (task.isReady())
            return;
        const quint64 id = m_state->started;
        QCoro::Task<void> watching = watch(std::move(task), m_state, id);
        if (!watching.isReady())
            m_state->tasks.emplace(id, std::move(watching));
    }

    // Cancels every awaiter of the tasks that belong to the scope, now and later: an awaiter
    // owned by a cancelled scope completes with "cancelled" at once. Once is enough.
    void cancel();
    bool isCancelled() const { return m_state->cancelled; }

    // Tasks started here that have not ended yet.
    int runningCount() const { return int(m_state->tasks.size()); }
    bool isIdle() const { return m_state->tasks.empty(); }
    // Tasks started here so far.
    quint64 startedCount() const { return m_state->started; }

signals:
    // Emitted once, by cancel() or by the destructor, whichever comes first.
    void cancelled();

private:
    struct State {
        std::map<quint64, QCoro::Task<void>> tasks;
        quint64 started = 0;
        bool cancelled = false;
    };

    // A task that ends after its scope finds the state gone and lets its frame go by itself. A
    // chain whose owner went ends here.
    template <typename T>
    static QCoro::Task<void> watch(QCoro::Task<T> task, std::weak_ptr<State> state, quint64 id) {
        try {
            if constexpr (std::is_void_v<T>)
                co_await task;
            else
                static_cast<void>(co_await task); // nobody here reads it (see start())
        } catch (const OwnerGone&) {
        }
        if (const auto held = state.lock())
            held->tasks.erase(id); // the frame goes when it reaches its end, just after this
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace mavunt::core
