#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace mavunt::media {

// One result handed from an event (a process ending, an upload finishing, its owner going away)
// to the coroutine that waits for it. The first value set wins. The waiter resumes on a later
// turn of the event loop, never inside set(), so whoever sets it (a destructor among them) has
// finished before the waiter runs on.
template <typename T> class Completion {
public:
    bool isSet() const { return m_value.has_value(); }

    void set(T value) {
        if (m_value)
            return;
        m_value = std::move(value);
        if (const auto waiter = std::exchange(m_waiter, nullptr)) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<Completion> completion)
            : m_completion(std::move(completion)) {}
        bool await_ready() const noexcept { return m_completion->isSet(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept {
            m_completion->m_waiter = handle;
        }
        T await_resume() { return std::move(*m_completion->m_value); }

    private:
        std::shared_ptr<Completion> m_completion;
    };

    // One waiter at a time.
    static Awaiter wait(std::shared_ptr<Completion> completion) {
        return Awaiter(std::move(completion));
    }

private:
    std::optional<T> m_value;
    std::coroutine_handle<> m_waiter;
};

} // namespace mavunt::media
