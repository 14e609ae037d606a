#pragma once

#include "cloud/token_source.h"
#include "core/error_code.h"
#include "core/result.h"
#include "wire/grpc_bridge.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace mavunt::cloud {

// A unary method of a generated stub's callback interface, e.g.
// `&Documents::StubInterface::async_interface::Get`.
template <typename Interface, typename Request, typename Response>
using CallbackMethod = void (Interface::*)(grpc::ClientContext*, const Request*, Response*,
                                           std::function<void(grpc::Status)>);

// One unary call through `stub`, awaited on the event loop (see wire::unaryCall for `owner`).
template <typename Stub, typename Interface, typename Request, typename Response>
QCoro::Task<core::Result<Response>>
callStub(Stub* stub, CallbackMethod<Interface, Request, Response> method,
         std::type_identity_t<Request> request, wire::CallSetup setup, QObject* owner) {
    wire::StartCall<Request, Response> start =
        [stub, method](grpc::ClientContext* c, const Request* q, Response* r,
                       std::function<void(grpc::Status)> done) {
            (stub->async()->*method)(c, q, r, std::move(done));
        };
    co_return co_await wire::unaryCall<Request, Response>(std::move(request), std::move(start),
                                                          std::move(setup), owner);
}

// What a call made for the signed-in user takes from the service that makes it. The service may
// be destroyed while its token is awaited: nothing of it is touched after that unless `alive`
// says it is still there.
struct UserCallSite {
    std::function<QCoro::Task<core::Result<QString>>()> token;
    std::weak_ptr<int> alive;
    const std::chrono::milliseconds* timeout = nullptr;
    QObject* owner = nullptr;
    core::Error (*closed)() = nullptr;
};

// A call with the user's ID token, under the service's deadline and owned by its task scope.
template <typename Stub, typename Interface, typename Request, typename Response>
QCoro::Task<core::Result<Response>> callAsUser(UserCallSite site, Stub* stub,
                                               CallbackMethod<Interface, Request, Response> method,
                                               std::type_identity_t<Request> request) {
    wire::CallSetup setup;
    setup.idToken = tokenForCall(co_await site.token());
    if (site.alive.expired())
        co_return site.closed();
    setup.timeout = *site.timeout;
    co_return co_await callStub(stub, method, std::move(request), std::move(setup), site.owner);
}

} // namespace mavunt::cloud
