#pragma once

#include "api/grpc_client.h"
#include "api/unary_call.h"
#include "core/result.h"
#include "wire/channel_maker.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mavunt::api {

// One client of the CRM-integration service: its channel and the signed-in user's credentials
// (the backend answers only the user a request names). A copy shares the channel; an unset one
// fails every call with "uninitialized".
class CrmIntegrationServiceClient {
public:
    // The deadline of a call that names none, and of the contact sync.
    static constexpr std::chrono::seconds kCallTimeout{10};
    static constexpr std::chrono::seconds kSyncTimeout{30};

    CrmIntegrationServiceClient() = default;
    CrmIntegrationServiceClient(std::shared_ptr<grpc::Channel> channel, GrpcClient* credentials,
                                QObject* owner);

    bool isSet() const { return m_service.isSet() && m_credentials; }
    const std::shared_ptr<grpc::Channel>& channel() const { return m_service.channel(); }

    // One call with the user's credentials and `timeout` (10 s when none is given).
    template <class Method>
    QCoro::Task<core::Result<typename Method::Response>>
    call(Method method, typename Method::Request request,
         std::optional<std::chrono::milliseconds> timeout = {}) const {
        // Copied before the first suspension: a caller may call this on a temporary client.
        const ServiceClient service = m_service;
        GrpcClient* const credentials = m_credentials;
        const QPointer<QObject> owner = m_owner;
        if (!service.isSet() || !credentials)
            co_return core::Error::make(core::errc::kUninitialized,
                                        QStringLiteral("the CRM client is not built"));
        const std::chrono::milliseconds deadline = timeout.value_or(kCallTimeout);
        auto optionsTask = credentials->getCallOptions(deadline);
        CallOptions options = co_await std::move(optionsTask);
        auto callTask =
            unaryCall(service, method, std::move(request), std::move(options), owner.data());
        co_return co_await std::move(callTask);
    }

private:
    ServiceClient m_service;
    GrpcClient* m_credentials = nullptr;
    QPointer<QObject> m_owner;
};

// Where the CRM channel goes: CRM_GRPC_HOST (the deployment's host when absent), CRM_GRPC_PORT
// (443 when absent or not a number); plaintext only for a plainly local host, since the calls
// carry HubSpot tokens.
Endpoint crmEndpointFrom(const std::optional<QString>& host, const std::optional<QString>& port);

// The app-wide CRM channel and client. A connection older than 15 s is replaced when the next
// client is handed out; the replaced channels are made by the root's channel maker, which keeps
// its first channel, so gRPC never sees its last callback channel go.
class CrmClientService {
public:
    static constexpr const char* kArea = "[CrmClient]";
    static constexpr const char* kDefaultHost = "crm.mavunt.app";
    static constexpr std::chrono::seconds kConnectionAge{15};

    using NowMs = std::function<qint64()>;

    // The endpoint comes from `env` ("release.env", read at each init and outliving the
    // service). Calls made through the clients belong to `owner` (cancelled when it goes).
    CrmClientService(const core::DotEnv& env, GrpcClient& credentials,
                     std::shared_ptr<wire::ChannelMaker> channels, QObject* owner,
                     NowMs nowMs = {});

    // Reads the endpoint from "release.env" and builds the channel and client. Fails with
    // "uninitialized" when the environment is not loaded.
    core::Status init();
    // Drops the channel (the maker keeps what gRPC needs).
    void close();
    bool isInitialized() const { return m_client.isSet(); }
    // How many times init built a channel (the retry's rebuild shows here).
    int initCount() const { return m_inits; }
    const Endpoint& endpoint() const { return m_endpoint; }

    // The client, its connection renewed when it is older than kConnectionAge.
    CrmIntegrationServiceClient client();
    // A client on a channel of its own, with the same settings (the sync button's).
    core::Result<CrmIntegrationServiceClient> makeOwnClient();

private:
    std::shared_ptr<grpc::Channel> makeChannel() const;

    const core::DotEnv& m_env;
    GrpcClient& m_credentials;
    std::shared_ptr<wire::ChannelMaker> m_channels;
    QPointer<QObject> m_owner;
    NowMs m_nowMs;
    Endpoint m_endpoint;
    CrmIntegrationServiceClient m_client;
    qint64 m_builtAtMs = 0;
    int m_inits = 0;
};

// True for the failures a rebuilt connection may cure: the service out of reach (gRPC's
// UNAVAILABLE, which is what a failed TLS handshake or a connection the peer tore down end as),
// or a message that names a certificate or handshake failure or a terminated HTTP/2 connection.
bool isCertHandshakeError(const core::Error& error);

// Runs `call` with the service's client; on an error isCertHandshakeError accepts, rebuilds the
// channel, and when `ensureAuth` confirms the connection, runs it once more (its outcome is the
// outcome). When the rebuild fails, that failure; when ensureAuth does not confirm, the first
// error.
template <class Response>
QCoro::Task<core::Result<Response>>
grpcWithRetry(CrmClientService& service,
              std::function<QCoro::Task<core::Result<Response>>(CrmIntegrationServiceClient)> call,
              std::function<QCoro::Task<bool>()> ensureAuth) {
    auto first = call(service.client());
    core::Result<Response> answer = co_await std::move(first);
    if (answer || !isCertHandshakeError(answer.error()))
        co_return answer;
    const core::Error firstError = answer.error();
    service.close();
    if (const core::Status rebuilt = service.init(); !rebuilt)
        co_return rebuilt.error();
    bool confirmed = false;
    if (ensureAuth) {
        auto confirming = ensureAuth();
        confirmed = co_await std::move(confirming);
    }
    if (!confirmed)
        co_return firstError;
    auto second = call(service.client());
    co_return co_await std::move(second);
}

} // namespace mavunt::api
