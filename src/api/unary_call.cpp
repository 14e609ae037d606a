#include "api/unary_call.h"

#include <grpcpp/support/proto_buffer_reader.h>
#include <grpcpp/support/slice.h>
#include <grpcpp/support/stub_options.h>

#include <QCoreApplication>

#include <string>

namespace mavunt::api::detail {

void postToEventLoop(std::function<void()> fn) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

QString statusCodeName(grpc::StatusCode code) {
    switch (code) {
    case grpc::StatusCode::OK:
        return QStringLiteral("OK");
    case grpc::StatusCode::CANCELLED:
        return QStringLiteral("CANCELLED");
    case grpc::StatusCode::UNKNOWN:
        return QStringLiteral("UNKNOWN");
    case grpc::StatusCode::INVALID_ARGUMENT:
        return QStringLiteral("INVALID_ARGUMENT");
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        return QStringLiteral("DEADLINE_EXCEEDED");
    case grpc::StatusCode::NOT_FOUND:
        return QStringLiteral("NOT_FOUND");
    case grpc::StatusCode::ALREADY_EXISTS:
        return QStringLiteral("ALREADY_EXISTS");
    case grpc::StatusCode::PERMISSION_DENIED:
        return QStringLiteral("PERMISSION_DENIED");
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
        return QStringLiteral("RESOURCE_EXHAUSTED");
    case grpc::StatusCode::FAILED_PRECONDITION:
        return QStringLiteral("FAILED_PRECONDITION");
    case grpc::StatusCode::ABORTED:
        return QStringLiteral("ABORTED");
    case grpc::StatusCode::OUT_OF_RANGE:
        return QStringLiteral("OUT_OF_RANGE");
    case grpc::StatusCode::UNIMPLEMENTED:
        return QStringLiteral("UNIMPLEMENTED");
    case grpc::StatusCode::INTERNAL:
        return QStringLiteral("INTERNAL");
    case grpc::StatusCode::UNAVAILABLE:
        return QStringLiteral("UNAVAILABLE");
    case grpc::StatusCode::DATA_LOSS:
        return QStringLiteral("DATA_LOSS");
    case grpc::StatusCode::UNAUTHENTICATED:
        return QStringLiteral("UNAUTHENTICATED");
    default:
        break;
    }
    return QStringLiteral("UNKNOWN");
}

core::Error notStarted(const ServiceClient& client, const char* path) {
    if (!client.isSet()) {
        return core::Error::make(QStringLiteral("UNINITIALIZED"),
                                 QStringLiteral("%1: the channels are not built yet").arg(path));
    }
    return core::Error::make(QStringLiteral("INVALID_ARGUMENT"),
                             QStringLiteral("%1 is not a method of %2")
                                 .arg(QString::fromLatin1(path), client.serviceName()));
}

void applyOptions(const CallOptions& options, grpc::ClientContext& context) {
    for (auto it = options.metadata.cbegin(); it != options.metadata.cend(); ++it)
        context.AddMetadata(it.key().toStdString(), it.value().toStdString());
    context.set_deadline(std::chrono::system_clock::now() +
                         options.timeout.value_or(kDefaultCallTimeout));
}

grpc::ByteBuffer serialize(const google::protobuf::Message& message) {
    const std::string bytes = message.SerializeAsString();
    grpc::Slice slice(bytes);
    return grpc::ByteBuffer(&slice, 1);
}

core::Status parseReply(const grpc::Status& status, grpc::ByteBuffer& reply,
                        google::protobuf::Message& response) {
    if (!status.ok()) {
        return core::Error::make(statusCodeName(status.error_code()),
                                 QString::fromStdString(status.error_message()));
    }
    if (!reply.Valid()) {
        return core::Error::make(QStringLiteral("INTERNAL"),
                                 QStringLiteral("the server sent no answer"));
    }
    grpc::ProtoBufferReader reader(&reply);
    if (!response.ParseFromZeroCopyStream(&reader)) {
        response.Clear();
        return core::Error::make(QStringLiteral("INTERNAL"),
                                 QStringLiteral("the answer does not parse as %1")
                                     .arg(QString::fromStdString(response.GetTypeName())));
    }
    return {};
}

void CallState::finish() {
    QObject::disconnect(ownerWatch);
    if (hasOwner && !owner)
        return;
    if (std::coroutine_handle<> handle = std::exchange(waiter, nullptr))
        handle.resume();
}

CallGuard::~CallGuard() {
    if (m_state->waiter) {
        m_state->waiter = nullptr;
        m_state->context.TryCancel();
        QObject::disconnect(m_state->ownerWatch);
    }
}

void CallAwaiter::await_suspend(std::coroutine_handle<> handle) {
    m_state->waiter = handle;
    if (m_state->hasOwner && m_state->owner) {
        std::weak_ptr<CallState> weak = m_state;
        m_state->ownerWatch = QObject::connect(m_state->owner, &QObject::destroyed, [weak] {
            if (auto state = weak.lock())
                state->context.TryCancel();
        });
    }
    std::shared_ptr<CallState> state = m_state;
    // The client copy keeps the channel alive for as long as gRPC may use it.
    m_client.stub()->UnaryCall(&state->context, m_path, grpc::StubOptions(), &state->request,
                               &state->reply, [state, client = m_client](grpc::Status status) {
                                   state->status = std::move(status);
                                   postToEventLoop([state] { state->finish(); });
                               });
}

} // namespace mavunt::api::detail
