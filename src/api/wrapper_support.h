#pragma once

#include "api/grpc_client.h"
#include "api/navigation_service.h"
#include "api/unary_call.h"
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

// One call of the main service with the options of getCallOptions: the signed-in user's
// credentials and the method's deadline.
template <class Method>
QCoro::Task<core::Result<typename Method::Response>>
callMainService(Method method, typename Method::Request request) {
    CallOptions options = co_await grpcClient.getCallOptions(method.deadline);
    ServiceClient client = grpcClient.serviceClientStub();
    co_return co_await unaryCall(std::move(client), method, std::move(request), std::move(options));
}

// The registered NavigationService; registers one first when none is there yet (the locator keeps
// an instance that is already registered).
NavigationService& navigationService();
// The registered ApiController, registered on first use.
ApiController& apiController();
// The owner of the wrappers' work that nobody awaits (the start-up's announcement check and
// delayed refresh, clearing local data, deleting the push token); registered on first use.
core::TaskScope& backgroundTasks();

// Converts the users (a user's profile keeps its stored blocked flag), stamps them with
// `fetchedAt` and stores them all, adding or replacing by id, in one queued write. The users as
// stored, or the write's error.
QCoro::Task<core::Result<QList<models::JUser>>> storeUsers(std::vector<PUser> users,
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
