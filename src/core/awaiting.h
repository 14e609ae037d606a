#pragma once

// The program's one kit of awaiters: an owner that can go, a wake-up on a later turn of the
// event loop, a completion any number of coroutines await, and on top of them a delay and a
// worker's result. Every wait that names an owner ends with "cancelled" when the owner is
// destroyed or, for a TaskScope, cancelled.
//
// Await a kit awaiter by name (`auto waiting = Completion<T>::wait(done); co_await waiting;`):
// GCC 12 destroys the members of an awaiter temporary inside a co_await twice.

#include "core/task_scope.h"

#include <QCoroTask>
#include <QFuture>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mavunt::core {

// What a waiting coroutine belongs to: an object, or a TaskScope that may also be cancelled
// before it goes. None: the wait is never cancelled.
class Owner {
public:
    Owner() = default;
    // Implicit, so that callers hand `this` or `&m_tasks`.
    Owner(QObject* object); // NOLINT(google-explicit-constructor)

    bool isSet() const { return m_set; }
    // Destroyed, or a cancelled scope.
    bool isGone() const;

    // Calls fn once, when the owner goes (at once when it already has); undone when the
    // returned watch goes or is reset.
    class Watch {
    public:
        Watch() = default;
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&& other) noexcept;
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;
        ~Watch();
        void reset();

    private:
        friend class Owner;
        QMetaObject::Connection m_destroyed;
        QMetaObject::Connection m_cancelled;
    };
    [[nodiscard]] Watch onGone(std::function<void()> fn) const;

private:
    QPointer<QObject> m_object;
    QPointer<TaskScope> m_scope;
    bool m_set = false;
};

// Resumes the coroutine on a later turn of the application's event loop, so that whoever woke
// it (a destructor, a timer's own callback, a signal) has finished before it runs on.
void resumeLater(std::coroutine_handle<> handle);

namespace detail {

// One suspended coroutine of a wait: the first of its events wakes it; the rest find it woken.
struct Waiter {
    std::coroutine_handle<> handle;
    bool woken = false;
    bool cancelled = false;
    Owner::Watch watch;

    void wake(bool byCancel) {
        if (woken)
            return;
        woken = true;
        cancelled = byCancel;
        watch.reset();
        if (const auto waiting = std::exchange(handle, nullptr))
            resumeLater(waiting);
    }
};

} // namespace detail

// One value handed from an event (a process ending, an upload finishing, a dialog closing) to
// the coroutines that wait for it. The first value set wins; each waiter resumes on a later turn
// of the event loop, never inside set(). Lives on the thread of the event loop.
template <typename T> class Completion {
public:
    bool isSet() const { return m_value.has_value(); }
    const T& value() const { return *m_value; }

    void set(T value) {
        if (m_value)
            return;
        m_value = std::move(value);
        for (const auto& waiter : std::exchange(m_waiters, {}))
            waiter->wake(false);
    }

    // Gives the value.
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<Completion> completion)
            : m_completion(std::move(completion)) {}
        bool await_ready() const noexcept { return m_completion->isSet(); }
        void await_suspend(std::coroutine_handle<> handle) {
            auto waiter = std::make_shared<detail::Waiter>();
            waiter->handle = handle;
            m_completion->m_waiters.push_back(std::move(waiter));
        }
        T await_resume() { return *m_completion->m_value; }

    private:
        std::shared_ptr<Completion> m_completion;
    };

    // Gives the value, or nothing when the owner went first.
    class OwnedAwaiter {
    public:
        OwnedAwaiter(std::shared_ptr<Completion> completion, Owner owner)
            : m_completion(std::move(completion)), m_owner(std::move(owner)) {}
        bool await_ready() const noexcept { return m_owner.isGone() || m_completion->isSet(); }
        void await_suspend(std::coroutine_handle<> handle) {
            m_waiter = std::make_shared<detail::Waiter>();
            m_waiter->handle = handle;
            m_waiter->watch = m_owner.onGone([weak = std::weak_ptr(m_waiter)] {
                if (const auto waiter = weak.lock())
                    waiter->wake(true);
            });
            m_completion->m_waiters.push_back(m_waiter);
        }
        // An owner that went after the value came but before the resume still cancels.
        std::optional<T> await_resume() {
            if (m_owner.isGone() || !m_completion->isSet())
                return std::nullopt;
            return *m_completion->m_value;
        }

    private:
        std::shared_ptr<Completion> m_completion;
        Owner m_owner;
        std::shared_ptr<detail::Waiter> m_waiter;
    };

    static Awaiter wait(std::shared_ptr<Completion> completion) {
        return Awaiter(std::move(completion));
    }
    static OwnedAwaiter wait(std::shared_ptr<Completion> completion, Owner owner) {
        return OwnedAwaiter(std::move(completion), std::move(owner));
    }

private:
    std::optional<T> m_value;
    std::vector<std::shared_ptr<detail::Waiter>> m_waiters;
};

// Waits the delay on a Qt timer of the event loop. True when it ran out, false when the owner
// went first.
QCoro::Task<bool> sleepFor(std::chrono::milliseconds delay, Owner owner);

// The task's result, while the owner lives. When the owner went (destroyed, or a cancelled
// TaskScope) by the time the task ends, the awaiting coroutine does not run on: guarded() throws
// OwnerGone through it, so it and the coroutines awaiting it unwind (their locals are destroyed)
// up to the TaskScope that started the chain. For a coroutine of an object that runs only while
// the object lives: `const Answer answer = co_await guarded(this, service.ask());` needs no check
// of its own afterwards. A task without a result that stopped because its own owner went ends
// normally for a living owner. A coroutine that must do something when its owner went (free a
// resource the owner does not hold, answer a caller of another owner) checks by hand instead.
template <typename T> QCoro::Task<T> guarded(Owner owner, QCoro::Task<T> task) {
    T value = co_await task;
    if (owner.isGone())
        throw OwnerGone{};
    co_return value;
}
QCoro::Task<void> guarded(Owner owner, QCoro::Task<void> task);

// The result of work running on another thread (a QtConcurrent::run), or nothing when the owner
// went first. The work itself runs on; what it gives then is dropped.
template <typename T> QCoro::Task<std::optional<T>> workerResult(QFuture<T> future, Owner owner) {
    auto done = std::make_shared<Completion<bool>>();
    // Parented to nothing and deleted with this frame: it only forwards the finish.
    auto watcher = std::make_unique<QFutureWatcher<T>>();
    QObject::connect(watcher.get(), &QFutureWatcherBase::finished, [done] { done->set(true); });
    watcher->setFuture(future);
    auto waiting = Completion<bool>::wait(done, std::move(owner));
    const std::optional<bool> finished = co_await waiting;
    if (!finished)
        co_return std::nullopt;
    co_return future.result();
}

} // namespace mavunt::core
