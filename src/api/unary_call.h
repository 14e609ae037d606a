#pragma once

#include "api/grpc_client.h"
#include "core/result.h"
#include "wire/grpc_bridge.h"
#include "wire/method_table.h"

#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/status.h>

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <utility>

namespace mavunt::api {

// The wrappers name their methods as `methods::x`.
namespace methods = wire::methods;

namespace detail {

// The error of a call that did not start: no stub, or a method of another service.
core::Error notStarted(const ServiceClient& client, const char* path);

// The merged options as the bridge takes them: metadata and a deadline, 10 s when none is set.
wire::CallSetup toSetup(const CallOptions& options);

grpc::ByteBuffer serialize(const google::protobuf::Message& message);

// The response, or an error for an answer that is missing or does not parse: peer data never
// reaches the program half-read.
core::Status parseReply(grpc::ByteBuffer& reply, google::protobuf::Message& response);

// One call through the client's generic stub, with the raw answer.
QCoro::Task<core::Result<grpc::ByteBuffer>> rawCall(ServiceClient client, const char* path,
                                                    grpc::ByteBuffer request, CallOptions options,
                                                    QObject* owner);

} // namespace detail

// One unary call through `client`, made with gRPC's callback API (over the generic stub, so that
// the answer is parsed here and a malformed one is a failed call rather than a half-read
// message) and awaited on the event loop. The options are merged over the client's defaults (the
// caller's metadata and deadline win), and a call left without a deadline gets 10 s. Completes
// with the response, or with an error in the program's codes ("unavailable",
// "deadline-exceeded", ...; see core/error_code.h) whose message is the status message;
// "uninitialized" when the client is not built yet. A missing or malformed answer fails with
// "internal".
//
// `owner`, when given, is the object whose coroutine awaits: when it is destroyed while the call
// is in flight the call is cancelled and completes with "cancelled"; the awaiting coroutine
// resumes and must see its owner gone before touching it.
template <class Method>
QCoro::Task<core::Result<typename Method::Response>>
unaryCall(ServiceClient client, Method method, typename Method::Request request,
          CallOptions options, QObject* owner = nullptr) {
    using Response = typename Method::Response;
    if (!client.isSet() ||
        !QString::fromLatin1(method.path)
             .startsWith(QLatin1Char('/') + client.serviceName() + QLatin1Char('/')))
        co_return detail::notStarted(client, method.path);

    core::Result<grpc::ByteBuffer> reply = co_await detail::rawCall(
        std::move(client), method.path, detail::serialize(request), std::move(options), owner);
    if (!reply)
        co_return reply.error();
    Response response;
    if (core::Status parsed = detail::parseReply(*reply, response); !parsed)
        co_return parsed.error();
    co_return response;
}

} // namespace mavunt::api
