#pragma once

#include "api/grpc_client.h"
#include "api/unary_call.h"
#include "api/wrapper_context.h"
#include "core/instant.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "models/user/user.h"

#include "common.pb.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

// What the user, auth, announcement, inquiry, report, notes and AI wrappers share.
namespace mavunt::api {

// One call through the stub `stub` of the context's GrpcClient with the options of
// getCallOptions: the signed-in user's credentials and the method's deadline, owned by the
// context's `calls`. The one preamble of every call wrapper that sends credentials.
template <class Method>
QCoro::Task<core::Result<typename Method::Response>>
callWithCredentials(const WrapperContext& context, ServiceClient (GrpcClient::*stub)(),
                    Method method, typename Method::Request request) {
    CallOptions options = co_await context.grpcClient.getCallOptions(method.deadline);
    ServiceClient client = (context.grpcClient.*stub)();
    co_return co_await unaryCall(std::move(client), method, std::move(request), std::move(options),
                                 &context.calls);
}

// callWithCredentials through the main service's stub.
template <class Method>
QCoro::Task<core::Result<typename Method::Response>>
callMainService(const WrapperContext& context, Method method, typename Method::Request request) {
    co_return co_await callWithCredentials(context, &GrpcClient::serviceClientStub, method,
                                           std::move(request));
}

// The server answered, but said it did not do what was asked (`why` is its reason, or what it
// did not do): final, asking again gives the same answer.
inline core::Error refusedByServer(const QString& why) {
    return core::Error::make(core::errc::kFailedPrecondition, why);
}
// The server answered without what the call is for.
inline core::Error incompleteAnswer(const QString& what) {
    return core::Error::make(core::errc::kInternal, what);
}

// The system locale's language code, deprecated codes replaced ("iw" gives "he"); "en" (and an
// error line) when the locale says nothing.
QString systemLanguageCode();

// Converts the users (a user's profile keeps its stored blocked flag), stamps them with
// `fetchedAt` and stores them all, adding or replacing by id, in one queued write. The users as
// stored, or the write's error.
QCoro::Task<core::Result<QList<models::JUser>>> storeUsers(db::RealmUtils& realmUtils,
                                                           std::vector<PUser> users,
                                                           std::optional<core::Instant> fetchedAt);

inline std::string toStd(const QString& text) {
    return text.toStdString();
}
inline QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

template <class Repeated> void appendAll(Repeated* field, const QStringList& values) {
    field->Reserve(int(values.size()));
    for (const QString& value : values)
        *field->Add() = value.toStdString();
}

} // namespace mavunt::api
