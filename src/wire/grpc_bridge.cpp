/*
 * Connects gRPC calls to the Qt side of the program. It posts functions to the application
 * object's thread, translates call statuses into core errors, and puts metadata, credentials and a
 * deadline on a client context, which has to happen before the call starts. The guard near the end
 * cancels a call that is not yet marked done when the guard goes away.
 */
#include "wire/grpc_bridge.h"

#include "core/thread_hand_off.h"
#include "wire/bearer.h"

#include <QCoreApplication>

namespace mavunt::wire {

void postToEventLoop(std::function<void()> fn) {
    // Without an application object fn is dropped and never runs.
    if (QCoreApplication* app = QCoreApplication::instance())
        core::postToThreadOf(app, std::move(fn));
}

core::Errc errorCode(grpc::StatusCode code) {
    namespace errc = core::errc;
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
    case grpc::StatusCode::ABORTED:
        return errc::kAborted;
    case grpc::StatusCode::OUT_OF_RANGE:
        return errc::kOutOfRange;
    case grpc::StatusCode::UNIMPLEMENTED:
        return errc::kUnimplemented;
    case grpc::StatusCode::INTERNAL:
        return errc::kInternal;
    case grpc::StatusCode::UNAVAILABLE:
        return errc::kUnavailable;
    case grpc::StatusCode::DATA_LOSS:
        return errc::kDataLoss;
    case grpc::StatusCode::UNAUTHENTICATED:
        return errc::kUnauthenticated;
    // UNKNOWN lands here, and so does OK, so the mapping is meant for calls that failed.
    default:
        return errc::kUnknown;
    }
}

core::Error toError(const grpc::Status& status) {
    return core::Error::make(errorCode(status.error_code()),
                             QString::fromStdString(status.error_message()));
}

// A deadline that ran out counts as offline just as an unreachable server does; an error such as
// kInternal does not.
bool isOffline(const core::Error& error) {
    return error.code == core::errc::kUnavailable || error.code == core::errc::kDeadlineExceeded;
}

void CallSetup::apply(grpc::ClientContext& context) const {
    for (const auto& [key, value] : metadata)
        context.AddMetadata(key, value);
    if (idToken)
        context.AddMetadata(kAuthorizationKey, bearer(*idToken).toStdString());
    // The deadline is a fixed point in time counted from here: 10 seconds applied at 12:00:00 end
    // at 12:00:10, even if the call starts later.
    if (timeout)
        context.set_deadline(std::chrono::system_clock::now() + *timeout);
}

namespace detail {

CallState::~CallState() = default;

// TryCancel() is best effort: the call still runs to its end and may yet finish with another
// status.
CallGuard::~CallGuard() {
    if (!m_state->done->isSet())
        m_state->context.TryCancel();
}

// Built locally with the code of a cancelled call, so errorCode() maps it to kCancelled.
grpc::Status callerGone() {
    return grpc::Status(grpc::StatusCode::CANCELLED, "the caller is gone");
}

} // namespace detail

} // namespace mavunt::wire
