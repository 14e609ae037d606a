#pragma once

#include "wire/grpc_bridge.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mavunt::cloud {

// One result awaited by any number of coroutines on the UI thread (a shared refresh, a queued
// write). Waiters resume on a later turn of the event loop, never inside set().
template <typename T> class SharedResult {
public:
    bool ready() const { return m_value.has_value(); }
    void set(T value) {
        m_value = std::move(value);
        for (auto handle : std::exchange(m_waiters, {}))
            wire::postToEventLoop([handle] { handle.resume(); });
    }

    // Awaited by name (`auto waiting = SharedResult<T>::wait(shared); co_await waiting;`): GCC 12
    // destroys the shared pointer of an awaiter temporary twice.
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<SharedResult> shared) : m_shared(std::move(shared)) {}
        bool await_ready() const noexcept { return m_shared->ready(); }
        void await_suspend(std::coroutine_handle<> handle) {
            m_shared->m_waiters.push_back(handle);
        }
        T await_resume() { return *m_shared->m_value; }

    private:
        std::shared_ptr<SharedResult> m_shared;
    };

    static Awaiter wait(std::shared_ptr<SharedResult> shared) { return Awaiter(std::move(shared)); }

private:
    std::optional<T> m_value;
    std::vector<std::coroutine_handle<>> m_waiters;
};

} // namespace mavunt::cloud
