#pragma once

#include "core/error_code.h"
#include "core/result.h"

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The one bridge between gRPC's callback API and the program's coroutines, used by the API
// wrappers and by the cloud layer alike.
namespace mavunt::wire {

// Runs fn on the thread of the application's event loop. gRPC completes calls on its own threads;
// everything the program sees happens on the UI thread. Dropped when the application is gone.
void postToEventLoop(std::function<void()> fn);

// The program's error code for a gRPC status code: the one place the two vocabularies meet.
core::Errc errorCode(grpc::StatusCode code);
core::Error toError(const grpc::Status& status);
// The server could not be reached in time: worth serving from a cache.
bool isOffline(const core::Error& error);

// How a call is set up: metadata, a bearer token and a deadline (none: the call may wait forever).
struct CallSetup {
    std::vector<std::pair<std::string, std::string>> metadata;
    std::optional<QString> idToken;
    std::optional<std::chrono::milliseconds> timeout;

    void apply(grpc::ClientContext& context) const;
};

namespace detail {

// The shared state of one call. gRPC's threads touch only the context and the messages; the
// status reaches the UI thread through a posted event, and everything else lives there.
struct CallState {
    grpc::ClientContext context;
    std::optional<grpc::Status> status;
    std::coroutine_handle<> waiter;
    QPointer<QObject> owner;
    bool hasOwner = false;
    QMetaObject::Connection ownerWatch;

    virtual ~CallState();
    // The first completion wins (the server's answer, or the owner's cancellation); it resumes
    // the waiting coroutine.
    void complete(grpc::Status result);
    bool ownerGone() const { return hasOwner && !owner; }
};

template <typename Request, typename Response> struct TypedCallState : CallState {
    Request request;
    Response response;
};

// Awaits one call on the UI thread. Copyable: GCC copies awaiters it is handed as lvalues.
class CallAwaiter {
public:
    CallAwaiter(std::shared_ptr<CallState> state, std::function<void()> start)
        : m_state(std::move(state)), m_start(std::move(start)) {}

    bool await_ready() const noexcept { return m_state->status.has_value(); }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    std::shared_ptr<CallState> m_state;
    std::function<void()> m_start;
};

// Lives in the awaiting frame: when the frame goes away while the call is in flight, the call is
// cancelled and its completion no longer resumes anything.
class CallGuard {
public:
    explicit CallGuard(std::shared_ptr<CallState> state) : m_state(std::move(state)) {}
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    ~CallGuard();

private:
    std::shared_ptr<CallState> m_state;
};

void watchOwner(CallState& state, QObject* owner);

} // namespace detail

// Hands gRPC the context, the request, the response to fill and the completion callback, e.g.
// `stub->async()->Get(context, request, response, std::move(done))`.
template <typename Request, typename Response>
using StartCall = std::function<void(grpc::ClientContext*, const Request*, Response*,
                                     std::function<void(grpc::Status)>)>;

// One unary call made through a stub's callback API and awaited on the event loop. Completes
// with the response, or with an error in the program's codes ("unavailable", "not-found", ...).
//
// `owner`, when given, is the object (or core::TaskScope) the awaiting coroutine belongs to:
// when it is destroyed while the call is in flight, the call is cancelled and completes at once
// (on a later turn of the event loop) with "cancelled", so the awaiting coroutine resumes, sees
// its owner gone and ends; nothing of it is left behind.
template <typename Request, typename Response>
QCoro::Task<core::Result<Response>> unaryCall(Request request, StartCall<Request, Response> start,
                                              CallSetup setup, QObject* owner = nullptr) {
    auto state = std::make_shared<detail::TypedCallState<Request, Response>>();
    state->request = std::move(request);
    setup.apply(state->context);
    detail::watchOwner(*state, owner);
    std::function<void()> begin = [state, start = std::move(start)] {
        start(&state->context, &state->request, &state->response, [state](grpc::Status status) {
            postToEventLoop([state, status = std::move(status)]() mutable {
                state->complete(std::move(status));
            });
        });
    };
    {
        const detail::CallGuard guard(state);
        detail::CallAwaiter awaiter(state, std::move(begin));
        co_await awaiter;
    }
    if (!state->status->ok())
        co_return toError(*state->status);
    co_return std::move(state->response);
}

} // namespace mavunt::wire
