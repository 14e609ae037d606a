#pragma once

#include "api/grpc_client.h"
#include "core/result.h"
#include "wire/method_table.h"

#include <grpcpp/client_context.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <coroutine>
#include <functional>
#include <memory>
#include <utility>

namespace mavunt::api {

// The wrappers name their methods as `methods::x`.
namespace methods = wire::methods;

namespace detail {

// Runs fn on the thread of the application's event loop (a queued call on the application
// object); dropped when the application is gone.
void postToEventLoop(std::function<void()> fn);

// "UNAVAILABLE", "DEADLINE_EXCEEDED", ...
QString statusCodeName(grpc::StatusCode code);

// The error of a call that did not start: no stub, or a method of another service.
core::Error notStarted(const ServiceClient& client, const char* path);

// Applies the merged options to the context: metadata and a deadline, 10 s when none is set.
void applyOptions(const CallOptions& options, grpc::ClientContext& context);

grpc::ByteBuffer serialize(const google::protobuf::Message& message);

// The response, or an error for a failed status and for an answer that is missing or does not
// parse: peer data never reaches the program half-read.
core::Status parseReply(const grpc::Status& status, grpc::ByteBuffer& reply,
                        google::protobuf::Message& response);

// The shared state of one call. gRPC's thread writes `status` and then posts; everything else is
// touched on the UI thread only.
struct CallState {
    grpc::ClientContext context;
    grpc::ByteBuffer request;
    grpc::ByteBuffer reply;
    grpc::Status status;
    // The suspended coroutine; cleared when its frame goes away.
    std::coroutine_handle<> waiter;
    // The object whose coroutine waits; when it is destroyed the call is cancelled and the
    // coroutine is never resumed, so nothing of the dead owner is touched.
    QPointer<QObject> owner;
    bool hasOwner = false;
    QMetaObject::Connection ownerWatch;

    void start(grpc::GenericStub* stub, const char* path);
    void finish();
};

// Awaits one call on the UI thread. Copyable: GCC copies awaiters it is handed as lvalues.
class CallAwaiter {
public:
    CallAwaiter(std::shared_ptr<CallState> state, ServiceClient client, const char* path)
        : m_state(std::move(state)), m_client(std::move(client)), m_path(path) {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    std::shared_ptr<CallState> m_state;
    ServiceClient m_client;
    const char* m_path;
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

} // namespace detail

// One unary call through `client`, made with gRPC's callback API (over the generic stub, so that
// the answer is parsed here and a malformed one is a failed call rather than a half-read
// message) and awaited on the event loop. The options are merged over the client's defaults (the
// caller's metadata and deadline win), and a call left without a deadline gets 10 s. Completes
// with the response, or with an error whose code is the gRPC status name ("UNAVAILABLE",
// "DEADLINE_EXCEEDED", ...) and whose message is the status message; "UNINITIALIZED" when the
// client is not built yet. A missing or malformed answer fails with "INTERNAL".
//
// `owner`, when given, is the object whose member coroutine awaits: when it is destroyed while
// the call is in flight the call is cancelled and the awaiting coroutine stays suspended for
// good (its frame is never resumed), so nothing of the dead owner is touched.
template <class Method>
QCoro::Task<core::Result<typename Method::Response>>
unaryCall(ServiceClient client, Method method, typename Method::Request request,
          CallOptions options, QObject* owner = nullptr) {
    using Response = typename Method::Response;
    if (!client.isSet() ||
        !QString::fromLatin1(method.path)
             .startsWith(QLatin1Char('/') + client.serviceName() + QLatin1Char('/')))
        co_return detail::notStarted(client, method.path);

    auto state = std::make_shared<detail::CallState>();
    state->request = detail::serialize(request);
    detail::applyOptions(options.mergedOver(client.defaultOptions()), state->context);
    if (owner) {
        state->owner = owner;
        state->hasOwner = true;
    }
    {
        const detail::CallGuard guard(state);
        co_await detail::CallAwaiter(state, client, method.path);
    }
    Response response;
    if (core::Status parsed = detail::parseReply(state->status, state->reply, response); !parsed)
        co_return parsed.error();
    co_return response;
}

} // namespace mavunt::api
