/*
 * Resolves where the CRM service lives and keeps one shared client for it. The first client() runs
 * init, which reads the environment, stores the endpoint and builds a channel. Later calls hand
 * out copies of that client and swap in a fresh channel once the current one reaches its age
 * limit. After close the next client() goes through init again. makeOwnClient uses the same stored
 * endpoint but keeps no hold on what it returns.
 */
#include "api/crm_client_service.h"

#include "core/logger.h"

#include <chrono>

namespace mavunt::api {

namespace {

// Idle 2 h, keep-alive pings every 10 s (5 s to answer) also without calls, gzip offered; every
// channel has a connection of its own, so a rebuilt channel is a new connection.
wire::ChannelSettings channelSettings() {
    using std::chrono::milliseconds;
    wire::ChannelSettings settings;
    settings.keepAlive =
        wire::ChannelSettings::KeepAlive{milliseconds(10 * 1000), milliseconds(5 * 1000), true, 0};
    settings.idleTimeout = milliseconds(7200 * 1000);
    settings.ignoreProxy = true;
    settings.ownConnection = true;
    return settings;
}

// Monotonic, so a change of the system time cannot make a connection look older or younger than it
// is.
qint64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

CrmIntegrationServiceClient::CrmIntegrationServiceClient(std::shared_ptr<grpc::Channel> channel,
                                                         GrpcClient* credentials, QObject* owner)
    : m_service(std::move(channel), QStringLiteral("crm.CrmIntegrationService")),
      m_credentials(credentials), m_owner(owner) {}

Endpoint crmEndpointFrom(const std::optional<QString>& host, const std::optional<QString>& port) {
    Endpoint endpoint;
    endpoint.host = host && !host->trimmed().isEmpty()
                        ? host->trimmed()
                        : QString::fromLatin1(CrmClientService::kDefaultHost);
    bool ok = false;
    const int parsed = port ? port->trimmed().toInt(&ok, 10) : 0;
    // Only 1 to 65535 is accepted: " 8443 " gives 8443, while "70000", "0", "abc" and a missing
    // port give 443.
    endpoint.port = ok && parsed > 0 && parsed <= 65535 ? parsed : 443;
    endpoint.plaintext = isPlaintextHost(endpoint.host);
    return endpoint;
}

CrmClientService::CrmClientService(const core::DotEnv& env, GrpcClient& credentials,
                                   std::shared_ptr<wire::ChannelMaker> channels, QObject* owner,
                                   NowMs nowMs)
    : m_env(env), m_credentials(credentials), m_channels(std::move(channels)), m_owner(owner),
      m_nowMs(nowMs ? std::move(nowMs) : NowMs(steadyMs)) {
    if (!m_channels)
        m_channels = std::make_shared<wire::ChannelMaker>();
}

core::Status CrmClientService::init() {
    const auto host = m_env.get(QStringLiteral("CRM_GRPC_HOST"));
    const auto port = m_env.get(QStringLiteral("CRM_GRPC_PORT"));
    // Only an environment that cannot be read stops here; a key that is merely absent passes and
    // gets its default in crmEndpointFrom.
    if (!host || !port)
        return core::Error::make(core::errc::kUninitialized,
                                 QStringLiteral("the environment is not loaded"));
    m_endpoint = crmEndpointFrom(*host, *port);
    core::logger.debug(
        QStringLiteral("%1 CRM gRPC Channel - host: %2, port: %3, secure: %4")
            .arg(QLatin1String(kArea), m_endpoint.host)
            .arg(m_endpoint.port)
            .arg(m_endpoint.plaintext ? QStringLiteral("false") : QStringLiteral("true")));
    // makeChannel reads m_endpoint, so the endpoint has to be stored before this.
    m_client = CrmIntegrationServiceClient(makeChannel(), &m_credentials, m_owner.data());
    m_builtAtMs = m_nowMs();
    ++m_inits;
    return {};
}

// Clients handed out earlier hold their own share of the channel and keep working. The endpoint
// stays stored, but the next init overwrites it.
void CrmClientService::close() {
    m_client = CrmIntegrationServiceClient();
}

std::shared_ptr<grpc::Channel> CrmClientService::makeChannel() const {
    return m_channels->make(m_endpoint.target().toStdString(), credentialsFor(m_endpoint),
                            channelSettings());
}

CrmIntegrationServiceClient CrmClientService::client() {
    if (!m_client.isSet()) {
        // Built on first use: nothing on the way to the first screen calls the CRM.
        if (const core::Status built = init(); !built)
            core::logger.error(QStringLiteral("[CrmClient] init failed"), built.error().toString());
        // Still unset after a failed init, so a call through it answers "uninitialized"; the next
        // client() tries init again.
        return m_client;
    }
    // The limit is 15 * 1000 = 15000 ms: at an age of 14999 ms the channel is reused, at 15000 ms
    // it is replaced. The replacement keeps the endpoint and does not count in m_inits.
    if (m_client.isSet() && m_nowMs() - m_builtAtMs >= qint64(kConnectionAge.count()) * 1000) {
        // Made before the old one goes; a call still running keeps the old one until it ends.
        m_client = CrmIntegrationServiceClient(makeChannel(), &m_credentials, m_owner.data());
        m_builtAtMs = m_nowMs();
    }
    return m_client;
}

core::Result<CrmIntegrationServiceClient> CrmClientService::makeOwnClient() {
    // init is needed for the endpoint, and it also builds the shared client as a side effect.
    if (!m_client.isSet()) {
        if (core::Status built = init(); !built)
            return built.error();
    }
    return CrmIntegrationServiceClient(makeChannel(), &m_credentials, m_owner.data());
}

bool isCertHandshakeError(const core::Error& error) {
    if (error.code == core::errc::kUnavailable)
        return true;
    // The match is case-sensitive, and the two paired texts must both occur: "HandshakeException"
    // alone is not enough.
    const QString& text = error.message;
    return text.contains(QLatin1String("CERTIFICATE_VERIFY_FAILED")) ||
           (text.contains(QLatin1String("HandshakeException")) &&
            text.contains(QLatin1String("Handshake error"))) ||
           (text.contains(QLatin1String("HTTP/2 error")) &&
            text.contains(QLatin1String("forcefully terminated")));
}

} // namespace mavunt::api
