/*
 * Carries gRPC results into the program's event loop and its own error type. A UnaryCall applies a
 * CallSetup to its context when it is built, posts its coroutine's resumption through postToMain
 * when gRPC answers, and turns a failed status into an error with toError.
 */
#include "cloud/grpc_bridge.h"

#include "cloud/doc_path.h"
#include "wire/bearer.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

namespace mavunt::cloud::detail {

// Queued even when called on the main thread, so fn never runs inside the caller. With no
// application object, fn is dropped without running.
void postToMain(std::function<void()> fn) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

QString errorCode(grpc::StatusCode code) {
    switch (code) {
    case grpc::StatusCode::CANCELLED:
        return errc::kCancelled;
    case grpc::StatusCode::INVALID_ARGUMENT:
        return errc::kInvalidArgument;
    case grpc::StatusCode::DEADLINE_EXCEEDED:
        return errc::kDeadlineExceeded;
    case grpc::StatusCode::NOT_FOUND:
        return errc::kNotFound;
    case grpc::StatusCode::ALREADY_EXISTS:
        return errc::kAlreadyExists;
    case grpc::StatusCode::PERMISSION_DENIED:
        return errc::kPermissionDenied;
    case grpc::StatusCode::RESOURCE_EXHAUSTED:
        return errc::kResourceExhausted;
    case grpc::StatusCode::FAILED_PRECONDITION:
        return errc::kFailedPrecondition;
    case grpc::StatusCode::UNIMPLEMENTED:
        return errc::kUnimplemented;
    case grpc::StatusCode::INTERNAL:
        return errc::kInternal;
    case grpc::StatusCode::UNAVAILABLE:
        return errc::kUnavailable;
    case grpc::StatusCode::UNAUTHENTICATED:
        return errc::kUnauthenticated;
    // ABORTED, OUT_OF_RANGE and DATA_LOSS end here, and so would OK, so test for success before
    // converting.
    default:
        return errc::kUnknown;
    }
}

core::Error toError(const grpc::Status& status) {
    return core::Error::make(errorCode(status.error_code()),
                             QString::fromStdString(status.error_message()));
}

bool isOffline(const core::Error& error) {
    return error.code == errc::kUnavailable || error.code == errc::kDeadlineExceeded;
}

void CallSetup::apply(grpc::ClientContext& context) const {
    if (idToken)
        context.AddMetadata(wire::kAuthorizationKey, wire::bearer(*idToken).toStdString());
    // The deadline is absolute and counts from this call, not from the await: 10 s applied at
    // 12:00:00 ends at 12:00:10.
    if (timeout)
        context.set_deadline(std::chrono::system_clock::now() + *timeout);
}

} // namespace mavunt::cloud::detail
