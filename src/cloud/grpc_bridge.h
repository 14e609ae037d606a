#pragma once

#include "core/result.h"

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <QString>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mavunt::cloud::detail {

// Runs fn on the thread of the application's event loop. gRPC completes calls on its own threads;
// everything the program sees happens on the UI thread.
void postToMain(std::function<void()> fn);

core::Error toError(const grpc::Status& status);
// The error code for a gRPC status code ("unavailable", "permission-denied", ...).
QString errorCode(grpc::StatusCode code);
bool isOffline(const core::Error& error);

// How a call is set up: deadline, bearer token.
struct CallSetup {
    std::optional<QString> idToken;
    std::optional<std::chrono::milliseconds> timeout;

    void apply(grpc::ClientContext& context) const;
};

// Awaits one unary call made through a stub's callback API; resumes on the UI thread. The request,
// the response and the context live in shared state until gRPC is done with them.
template <typename Request, typename Response> class UnaryCall {
public:
    using Start = std::function<void(grpc::ClientContext*, const Request*, Response*,
                                     std::function<void(grpc::Status)>)>;

    UnaryCall(const CallSetup& setup, Request request, Start start)
        : m_state(std::make_shared<State>()), m_start(std::move(start)) {
        m_state->request = std::move(request);
        setup.apply(m_state->context);
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        m_state->handle = handle;
        m_start(&m_state->context, &m_state->request, &m_state->response,
                [state = m_state](grpc::Status status) {
                    state->status = std::move(status);
                    postToMain([state] { state->handle.resume(); });
                });
    }
    core::Result<Response> await_resume() {
        if (!m_state->status.ok())
            return toError(m_state->status);
        return std::move(m_state->response);
    }

private:
    struct State {
        grpc::ClientContext context;
        Request request;
        Response response;
        grpc::Status status;
        std::coroutine_handle<> handle;
    };
    std::shared_ptr<State> m_state;
    Start m_start;
};

// One result awaited by any number of coroutines on the UI thread (a shared refresh, a queued
// write). Waiters resume on a later turn of the event loop, never inside set().
template <typename T> class SharedResult {
public:
    bool ready() const { return m_value.has_value(); }
    void set(T value) {
        m_value = std::move(value);
        for (auto handle : std::exchange(m_waiters, {}))
            postToMain([handle] { handle.resume(); });
    }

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

} // namespace mavunt::cloud::detail
