/*
 * Carries one unary gRPC call as raw bytes between the typed template in the header and the
 * bridge. serialize() packs the request, rawCall() sends it over the client's generic stub with
 * the merged options, and parseReply() turns the answer back into a message, so that a bad answer
 * becomes an error of the program. notStarted() covers the calls the template turns away before
 * any bytes are made.
 */
#include "api/unary_call.h"

#include "core/error_code.h"

#include <grpcpp/support/proto_buffer_reader.h>
#include <grpcpp/support/slice.h>
#include <grpcpp/support/stub_options.h>

#include <string>

namespace mavunt::api::detail {

// Repeats the template's first test to tell its two reasons apart: a client that is not set gives
// "uninitialized", and what is left is a path outside the client's service, such as "/a.B/Get" on
// a client for "a.C".
core::Error notStarted(const ServiceClient& client, const char* path) {
    if (!client.isSet()) {
        return core::Error::make(core::errc::kUninitialized,
                                 QStringLiteral("%1: the channels are not built yet").arg(path));
    }
    return core::Error::make(core::errc::kInvalidArgument,
                             QStringLiteral("%1 is not a method of %2")
                                 .arg(QString::fromLatin1(path), client.serviceName()));
}

wire::CallSetup toSetup(const CallOptions& options) {
    wire::CallSetup setup;
    for (auto it = options.metadata.cbegin(); it != options.metadata.cend(); ++it)
        setup.metadata.emplace_back(it.key().toStdString(), it.value().toStdString());
    setup.timeout = options.timeout.value_or(kDefaultCallTimeout);
    return setup;
}

grpc::ByteBuffer serialize(const google::protobuf::Message& message) {
    const std::string bytes = message.SerializeAsString();
    // The slice copies the bytes, so the buffer stays valid after the local string is gone.
    grpc::Slice slice(bytes);
    return grpc::ByteBuffer(&slice, 1);
}

core::Status parseReply(grpc::ByteBuffer& reply, google::protobuf::Message& response) {
    if (!reply.Valid()) {
        return core::Error::make(core::errc::kInternal,
                                 QStringLiteral("the server sent no answer"));
    }
    grpc::ProtoBufferReader reader(&reply);
    if (!response.ParseFromZeroCopyStream(&reader)) {
        // A failed parse can leave some fields filled; clearing them keeps a partial message from
        // the caller.
        response.Clear();
        return core::Error::make(core::errc::kInternal,
                                 QStringLiteral("the answer does not parse as %1")
                                     .arg(QString::fromStdString(response.GetTypeName())));
    }
    return {};
}

QCoro::Task<core::Result<grpc::ByteBuffer>> rawCall(ServiceClient client, const char* path,
                                                    grpc::ByteBuffer request, CallOptions options,
                                                    QObject* owner) {
    const wire::CallSetup setup = toSetup(options.mergedOver(client.defaultOptions()));
    // The client copy keeps the channel alive for as long as gRPC may use it.
    wire::StartCall<grpc::ByteBuffer, grpc::ByteBuffer> start =
        [client, path](grpc::ClientContext* context, const grpc::ByteBuffer* request,
                       grpc::ByteBuffer* reply, std::function<void(grpc::Status)> done) {
            client.stub()->UnaryCall(
                context, path, grpc::StubOptions(), request, reply,
                [client, done = std::move(done)](grpc::Status status) { done(std::move(status)); });
        };
    co_return co_await wire::unaryCall<grpc::ByteBuffer, grpc::ByteBuffer>(
        std::move(request), std::move(start), setup, owner);
}

} // namespace mavunt::api::detail
