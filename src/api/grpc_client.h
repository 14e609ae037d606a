#pragma once

#include "api/api_ports.h"
#include "core/dot_env.h"
#include "core/result.h"
#include "wire/channel_maker.h"

#include <grpcpp/channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <QCoroTask>
#include <QMap>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <span>

namespace mavunt::api {

// The deadline of every call that names none.
inline constexpr std::chrono::milliseconds kDefaultCallTimeout = std::chrono::seconds(10);

// Request metadata: key to value ("authorization", "device_id").
using Metadata = QMap<QString, QString>;

// The options of one call.
struct CallOptions {
    Metadata metadata;
    std::optional<std::chrono::milliseconds> timeout;

    // These options over a stub's defaults: the default entries, then ours (ours win for a key
    // in both); our deadline when we have one, else the default one.
    CallOptions mergedOver(const CallOptions& defaults) const;
    bool operator==(const CallOptions&) const = default;
};

// One service client over one channel: the service's name on the wire, the channel and the
// options every call through it starts from. A copy shares the channel; an unset client (before
// GrpcClient::init) makes every call through it fail.
class ServiceClient {
public:
    ServiceClient() = default;
    ServiceClient(std::shared_ptr<grpc::Channel> channel, QString serviceName,
                  CallOptions defaults = {});

    bool isSet() const { return m_stub != nullptr; }
    explicit operator bool() const { return isSet(); }
    // "ApiService", "ai_server.AIServer".
    const QString& serviceName() const { return m_serviceName; }
    const CallOptions& defaultOptions() const { return m_defaults; }
    const std::shared_ptr<grpc::Channel>& channel() const { return m_channel; }
    grpc::GenericStub* stub() const { return m_stub.get(); }

private:
    std::shared_ptr<grpc::Channel> m_channel;
    std::shared_ptr<grpc::GenericStub> m_stub;
    QString m_serviceName;
    CallOptions m_defaults;
};

// Where one channel goes and how.
struct Endpoint {
    QString host;
    int port = 443;
    bool plaintext = false;

    // "host:port", IPv6 literals in brackets.
    QString target() const;
    bool operator==(const Endpoint&) const = default;
};

// An IPv4 network: the address in host byte order and its prefix length.
struct Ipv4Network {
    quint32 address = 0;
    int prefixLength = 32;
};

// Whether a host is served without TLS: "localhost" and names under ".localhost", loopback
// addresses, and IPv4 literals inside 192.168.0.0/16 and 10.5.0.0/16 (the development networks)
// or inside one of `alsoPlaintext`. Every other host, including names that merely contain those
// texts, uses TLS, so the bearer token never travels in clear to a host that is not plainly local.
bool isPlaintextHost(const QString& host, std::span<const Ipv4Network> alsoPlaintext = {});

// Plaintext for an endpoint that says so; otherwise TLS with the system's trusted roots.
std::shared_ptr<grpc::ChannelCredentials> credentialsFor(const Endpoint& endpoint);

// The channels to the main API service and to the AI service, and the stubs every call wrapper
// calls through. Everything lives on the UI thread.
class GrpcClient {
public:
    static constexpr const char* kArea = "[GrpcClient]";
    // The deployment's servers, when "release.env" names none.
    static constexpr const char* kDefaultHost = "api.mavunt.app";
    static constexpr const char* kDefaultAiHost = "ai.mavunt.app";
    static constexpr int kDefaultPort = 443;
    // The trusted roots, read explicitly: Debian's gRPC otherwise trusts its own bundled file.
    static constexpr const char* kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";
    // A connection older than this is replaced when the next call starts.
    static constexpr std::chrono::seconds kConnectionLifetime{3000};

    // The endpoints come from `env` ("release.env", read at each init and outliving the client),
    // the developer overrides of the main service from `settings`; the metadata's token and
    // device id from the ports' token source and session. Channels come from `channels` (one of
    // the client's own when none is given).
    GrpcClient(const core::DotEnv& env, db::AppSettings& settings, const ApiPorts& ports,
               std::shared_ptr<wire::ChannelMaker> channels = nullptr);

    // Builds the main service's channel and its two stubs; the AI service's channel and stub are
    // built when aiServiceClientStub is first called. Never fails to its caller: a failure (above
    // all "release.env" not loaded yet) is reported and leaves the stubs that were not built unset.
    void init();
    // Drops the channels and stubs (tests, shutdown).
    void reset();
    bool isInitialized() const { return m_service.isSet(); }

    // The main service without default options: every main-service call but GetAppConfig.
    ServiceClient serviceClientStub();
    // The main service with a 10 s default deadline: GetAppConfig.
    ServiceClient latestServiceClientStub();
    // The AI server.
    ServiceClient aiServiceClientStub();

    // GRPC_HOST, else the built-in host. Fails when "release.env" is not loaded.
    core::Result<QString> getHostFromEnv() const;
    // GRPC_PORT as a decimal integer; 443 when absent or not a number. Fails when "release.env"
    // is not loaded.
    core::Result<int> getPortFromEnv() const;

    // The metadata of getMetadata and the deadline `timeout`, 10 s when none is given.
    QCoro::Task<CallOptions> getCallOptions(std::optional<std::chrono::milliseconds> timeout = {});
    // "authorization" = "Bearer " + the ID token of the root's token source (asked for without
    // forcing a refresh) and "device_id" of its session; fails when nobody is signed in or the
    // token cannot be had (reported).
    QCoro::Task<core::Result<Metadata>> getMetadata();

    // What init resolved; empty before it.
    const Endpoint& mainEndpoint() const { return m_mainEndpoint; }
    const Endpoint& aiEndpoint() const { return m_aiEndpoint; }

private:
    void buildStubs();
    void renewIfOld();

    const core::DotEnv& m_env;
    db::AppSettings& m_settings;
    const ApiPorts& m_ports;
    std::shared_ptr<wire::ChannelMaker> m_channels;
    Endpoint m_mainEndpoint;
    Endpoint m_aiEndpoint;
    ServiceClient m_service;
    ServiceClient m_latestService;
    ServiceClient m_aiService;
    qint64 m_builtAtMicros = 0;
};

} // namespace mavunt::api
