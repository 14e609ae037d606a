#pragma once

#include "core/awaiting.h"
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
    std::shared_ptr<core::Completion<grpc::Status>> done =
        std::make_shared<core::Completion<grpc::Status>>();

    virtual ~CallState();
};

template <typename Request, typename Response> struct TypedCallState : CallState {
    Request request;
    Response response;
};

// Lives in the awaiting frame: when the frame leaves while the call is in flight, the call is
// cancelled.
class CallGuard {
public:
    explicit CallGuard(std::shared_ptr<CallState> state) : m_state(std::move(state)) {}
    CallGuard(const CallGuard&) = delete;
    CallGuard& operator=(const CallGuard&) = delete;
    ~CallGuard();

private:
    std::shared_ptr<CallState> m_state;
};

grpc::Status callerGone();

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
// when it is destroyed (or the scope cancelled) while the call is in flight, the call is
// cancelled and completes at once (on a later turn of the event loop) with "cancelled", so the
// awaiting coroutine resumes, sees the cancellation and ends; nothing of it is left behind.
template <typename Request, typename Response>
QCoro::Task<core::Result<Response>> unaryCall(Request request, StartCall<Request, Response> start,
                                              CallSetup setup, QObject* owner = nullptr) {
    const core::Owner caller(owner);
    if (caller.isGone())
        co_return toError(detail::callerGone()); // never started
    auto state = std::make_shared<detail::TypedCallState<Request, Response>>();
    state->request = std::move(request);
    setup.apply(state->context);
    const detail::CallGuard guard(state);
    // The completion hands its hold on the state to the event loop: the state's context holds
    // the channel, and a channel whose last holder lets go on one of gRPC's callback threads is
    // torn down on that thread, which gRPC cannot do (it frees its completion queue twice).
    start(&state->context, &state->request, &state->response, [state](grpc::Status status) mutable {
        postToEventLoop([held = std::move(state), status = std::move(status)]() mutable {
            held->done->set(std::move(status));
        });
    });
    auto waiting = core::Completion<grpc::Status>::wait(state->done, caller);
    const std::optional<grpc::Status> status = co_await waiting;
    if (!status) {
        // The answer, should it still come, goes nowhere: gRPC's callback holds the state.
        state->context.TryCancel();
        co_return toError(detail::callerGone());
    }
    if (!status->ok())
        co_return toError(*status);
    co_return std::move(state->response);
}

} // namespace mavunt::wire
