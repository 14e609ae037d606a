/*
 * Resolves the endpoints of the main and AI services, builds their channels and prepares the
 * options that calls carry. init reads the environment and the app settings, stores both endpoints
 * and builds the main channel; the stub getters then hand out copies, first replacing channels
 * that have outlived their lifetime. A set m_service is the mark that init has succeeded, and
 * renewal and the AI stub both depend on it. getCallOptions is separate from the channels: it
 * joins a deadline with the token and device id read at that moment.
 */
#include "api/grpc_client.h"

#include "core/clock.h"
#include "core/logger.h"
#include "core/sentry_utils.h"
#include "db/app_settings.h"
#include "wire/bearer.h"

#include <grpcpp/security/credentials.h>

#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>

namespace mavunt::api {

namespace {

constexpr QLatin1StringView kArea{GrpcClient::kArea};

// The channel settings of both channels. What grpc++ offers maps one to one but for two things:
// - A client-side connection lifetime does not exist (GRPC_ARG_MAX_CONNECTION_AGE_MS is a
//   server setting). Instead GrpcClient replaces its channels when they are older than
//   kConnectionLifetime as the next call asks for a stub; each channel has a subchannel pool of
//   its own, so a new channel means a new connection, and calls in flight keep the old one
//   until they end.
// - The back-off's factor 1.6 and jitter of 0.2 are gRPC's built-in values and cannot be set;
//   the first delay (1 s) and the cap (120 s) can.
wire::ChannelSettings channelSettings() {
    using std::chrono::milliseconds;
    wire::ChannelSettings settings;
    settings.idleTimeout = milliseconds(300 * 1000);
    settings.initialReconnectBackoff = milliseconds(1000);
    settings.maxReconnectBackoff = milliseconds(120 * 1000);
    // No keep-alive pings: the ping interval is "never".
    settings.keepAlive = wire::ChannelSettings::KeepAlive{
        wire::ChannelSettings::kNever, milliseconds(20 * 1000), false, std::nullopt};
    settings.uncompressed = true;
    settings.ignoreProxy = true;
    settings.ownConnection = true;
    return settings;
}

// A decimal port, or the fallback.
int portOr(const std::optional<QString>& text, int fallback) {
    if (!text)
        return fallback;
    // The whole trimmed text must be a number: " 8443 " gives 8443, "84a" gives the fallback.
    bool ok = false;
    const int port = text->trimmed().toInt(&ok, 10);
    return ok ? port : fallback;
}

bool isStrictIpv4(const QString& host) {
    static const QRegularExpression dotted(QStringLiteral(
        "^(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)(\\.(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)){3}$"));
    return dotted.match(host).hasMatch();
}

QString transport(const Endpoint& endpoint) {
    return endpoint.plaintext ? QStringLiteral("plaintext") : QStringLiteral("TLS");
}

} // namespace

// ---- CallOptions, ServiceClient, Endpoint ----

CallOptions CallOptions::mergedOver(const CallOptions& defaults) const {
    // Starting from the defaults matters: insert overwrites an existing key, so the entries added
    // last win. With a default of 10 s, own options of 30 s give 30 s and own options without a
    // deadline keep 10 s.
    CallOptions merged = defaults;
    for (auto it = metadata.cbegin(); it != metadata.cend(); ++it)
        merged.metadata.insert(it.key(), it.value());
    if (timeout)
        merged.timeout = timeout;
    return merged;
}

// The stub is made from m_channel, not from the parameter, which has been moved from by then. This
// relies on m_channel being declared before m_stub.
ServiceClient::ServiceClient(std::shared_ptr<grpc::Channel> channel, QString serviceName,
                             CallOptions defaults)
    : m_channel(std::move(channel)), m_stub(std::make_shared<grpc::GenericStub>(m_channel)),
      m_serviceName(std::move(serviceName)), m_defaults(std::move(defaults)) {}

// "::1" with port 50051 becomes "[::1]:50051"; without brackets the port could not be told from
// the address. A host already in brackets is left as it is.
QString Endpoint::target() const {
    const QString name = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))
                             ? QLatin1Char('[') + host + QLatin1Char(']')
                             : host;
    return name + QLatin1Char(':') + QString::number(port);
}

std::shared_ptr<grpc::ChannelCredentials> credentialsFor(const Endpoint& endpoint) {
    // Returns before the bundle is touched, so a plaintext endpoint needs no root file.
    if (endpoint.plaintext)
        return grpc::InsecureChannelCredentials();
    grpc::SslCredentialsOptions options;
    // Read anew for each TLS channel, so a changed bundle takes effect with the next channel
    // built.
    QFile bundle(QString::fromLatin1(GrpcClient::kSystemCaBundle));
    if (bundle.open(QIODevice::ReadOnly)) {
        options.pem_root_certs = bundle.readAll().toStdString();
    } else {
        // gRPC then falls back to the roots it was built with.
        core::sentryUtils.report(kArea, QStringLiteral("The system's trusted roots cannot be read"),
                                 bundle.errorString());
    }
    return grpc::SslCredentials(options);
}

bool isPlaintextHost(const QString& rawHost, std::span<const Ipv4Network> alsoPlaintext) {
    // Spellings of one host are brought to one form before the tests: "LOCALHOST." becomes
    // "localhost" and "[::1]" becomes "::1".
    QString host = rawHost.trimmed().toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.isEmpty())
        return false;
    // The leading dot in the suffix keeps "notlocalhost" out, and "localhost.example.com" fails
    // because only the end of the name counts.
    if (host == QLatin1String("localhost") || host.endsWith(QLatin1String(".localhost")))
        return true;
    if (isStrictIpv4(host)) {
        const quint32 address = QHostAddress(host).toIPv4Address();
        const quint32 net16 = address >> 16;
        if ((address >> 24) == 127 || net16 == ((192u << 8) | 168u) || net16 == ((10u << 8) | 5u))
            return true;
        for (const Ipv4Network& network : alsoPlaintext) {
            // A prefix of 8 gives ~0u << 24, or 0xFF000000. 0 and 32 are handled apart: a shift by
            // 32 is undefined for a 32-bit value, so prefix 0 gets an empty mask, which matches
            // every IPv4 address.
            const quint32 mask = network.prefixLength <= 0    ? 0u
                                 : network.prefixLength >= 32 ? ~0u
                                                              : ~0u << (32 - network.prefixLength);
            // Both sides are masked, so a network given with host bits set still matches its whole
            // range.
            if ((address & mask) == (network.address & mask))
                return true;
        }
        return false;
    }
    // With brackets and port gone, a colon means an IPv6 literal. Text that does not parse gives a
    // null address and counts as not local.
    if (host.contains(QLatin1Char(':'))) {
        const QHostAddress address(host);
        return !address.isNull() && address.isLoopback();
    }
    return false;
}

// ---- GrpcClient ----

core::Result<QString> GrpcClient::getHostFromEnv() const {
    const auto host = m_env.get(QStringLiteral("GRPC_HOST"));
    // Two layers: the outer result fails when the environment cannot be read, the inner optional
    // is empty when the key is absent. Only the second, or a blank value, leads to the default
    // host.
    if (!host)
        return host.error();
    if (!*host || (*host)->trimmed().isEmpty())
        return QString::fromLatin1(kDefaultHost);
    return (*host)->trimmed();
}

core::Result<int> GrpcClient::getPortFromEnv() const {
    const auto port = m_env.get(QStringLiteral("GRPC_PORT"));
    if (!port)
        return port.error();
    return portOr(*port, kDefaultPort);
}

// The ports are kept by reference and read at each use, so they must outlive the client, and a
// token source or session set after construction is still picked up.
GrpcClient::GrpcClient(const core::DotEnv& env, db::AppSettings& settings, const ApiPorts& ports,
                       std::shared_ptr<wire::ChannelMaker> channels)
    : m_env(env), m_settings(settings), m_ports(ports),
      m_channels(channels ? std::move(channels) : std::make_shared<wire::ChannelMaker>()) {}

void GrpcClient::init() {
    const auto host = getHostFromEnv();
    const auto port = getPortFromEnv();
    if (!host || !port) {
        core::sentryUtils.report(kArea,
                                 QStringLiteral("init failed: the environment is not loaded"),
                                 (!host ? host.error() : port.error()).toString());
        return;
    }
    // The false is provisional: transport is decided below, once the host is final.
    Endpoint main{*host, *port, false};
    // The developer overrides of the app settings apply to the main service only.
    const db::JAppSettings settings = m_settings.get();
    if (settings.grpcHost && !settings.grpcHost->trimmed().isEmpty())
        main.host = settings.grpcHost->trimmed();
    if (settings.grpcPort)
        main.port = *settings.grpcPort;
    // Judged after the override, so an override of "localhost" switches to plaintext, and one
    // naming a remote host switches to TLS whatever the environment named.
    main.plaintext = isPlaintextHost(main.host);

    const auto aiHost = m_env.get(QStringLiteral("AI_GRPC_HOST"));
    const auto aiPort = m_env.get(QStringLiteral("AI_GRPC_PORT"));
    if (!aiHost || !aiPort) {
        core::sentryUtils.report(kArea,
                                 QStringLiteral("init failed: the environment is not loaded"),
                                 (!aiHost ? aiHost.error() : aiPort.error()).toString());
        return;
    }
    Endpoint ai;
    ai.host = (*aiHost && !(*aiHost)->trimmed().isEmpty()) ? (*aiHost)->trimmed()
                                                           : QString::fromLatin1(kDefaultAiHost);
    ai.port = portOr(*aiPort, kDefaultPort);
    ai.plaintext = isPlaintextHost(ai.host);

    // Stored only after every read has succeeded, so an init that fails part way leaves earlier
    // endpoints and stubs as they were.
    m_mainEndpoint = main;
    m_aiEndpoint = ai;
    buildStubs();
}

// The main service's channel now; the AI service's when its stub is first asked for, since the
// start and most sessions never call it.
void GrpcClient::buildStubs() {
    const auto mainChannel = m_channels->make(m_mainEndpoint.target().toStdString(),
                                              credentialsFor(m_mainEndpoint), channelSettings());
    const QString api = QStringLiteral("ApiService");
    m_service = ServiceClient(mainChannel, api);
    // Shares the main channel with m_service; the two differ only in the default deadline.
    m_latestService = ServiceClient(mainChannel, api, CallOptions{{}, kDefaultCallTimeout});
    // Cleared so that a renewal reaches the AI service too; its next use builds a new channel.
    m_aiService = {};
    // One build time serves both channels. An AI channel first made 2000 s after the main one is
    // dropped with it at 3000 s, when it is itself 1000 s old.
    m_builtAtMicros = m_ports.clockOrSystem().nowMicros();
    core::logger.info(QStringLiteral("%1 Channel built: main %2 (%3)")
                          .arg(kArea, m_mainEndpoint.target(), transport(m_mainEndpoint)));
}

// With m_service unset, renewIfOld does nothing and the getters return unset stubs until init runs
// again.
void GrpcClient::reset() {
    m_service = {};
    m_latestService = {};
    m_aiService = {};
    m_mainEndpoint = {};
    m_aiEndpoint = {};
    m_builtAtMicros = 0;
}

void GrpcClient::renewIfOld() {
    if (!m_service.isSet())
        return;
    // The limit of 3000 s is 3,000,000,000 microseconds, more than a 32-bit int holds, hence the
    // 64-bit age. Renewal uses the endpoints init stored and does not read the environment again.
    const qint64 age = m_ports.clockOrSystem().nowMicros() - m_builtAtMicros;
    if (age >= std::chrono::duration_cast<std::chrono::microseconds>(kConnectionLifetime).count()) {
        core::logger.debug(kArea + QStringLiteral(" Connections replaced after their lifetime"));
        buildStubs();
    }
}

ServiceClient GrpcClient::serviceClientStub() {
    renewIfOld();
    return m_service;
}

ServiceClient GrpcClient::latestServiceClientStub() {
    renewIfOld();
    return m_latestService;
}

ServiceClient GrpcClient::aiServiceClientStub() {
    renewIfOld();
    // This test must follow renewIfOld, which may just have cleared the AI stub. Without a set
    // m_service there is no resolved AI endpoint to connect to, so the stub stays unset.
    if (m_service.isSet() && !m_aiService.isSet()) {
        const auto aiChannel = m_channels->make(m_aiEndpoint.target().toStdString(),
                                                credentialsFor(m_aiEndpoint), channelSettings());
        m_aiService = ServiceClient(aiChannel, QStringLiteral("ai_server.AIServer"));
        core::logger.info(QStringLiteral("%1 Channel built: AI %2 (%3)")
                              .arg(kArea, m_aiEndpoint.target(), transport(m_aiEndpoint)));
    }
    return m_aiService;
}

QCoro::Task<CallOptions>
GrpcClient::getCallOptions(std::optional<std::chrono::milliseconds> timeout) {
    CallOptions options;
    // Also when the metadata cannot be had: a call without a deadline could hang for ever.
    options.timeout = timeout.value_or(kDefaultCallTimeout);
    auto getting = getMetadata();
    core::Result<Metadata> metadata = co_await getting;
    // A metadata failure is not passed on: the caller gets options with a deadline and no entries.
    if (metadata)
        options.metadata = std::move(*metadata);
    co_return options;
}

QCoro::Task<core::Result<Metadata>> GrpcClient::getMetadata() {
    // A local share keeps the token source alive while the coroutine waits for the token.
    const std::shared_ptr<IdTokenSource> tokens = m_ports.tokens;
    if (!tokens) {
        core::sentryUtils.report(kArea,
                                 QStringLiteral("No metadata: the authentication is not set up"));
        co_return core::Error::make(core::errc::kUninitialized,
                                    QStringLiteral("the authentication is not set up"));
    }
    // Being signed out is returned as an error but, unlike the other failures here, not reported.
    if (!tokens->hasSignedInUser())
        co_return core::Error::make(core::errc::kNoCurrentUser);
    const core::Result<QString> token = co_await tokens->idToken(false);
    if (!token) {
        core::sentryUtils.report(kArea, QStringLiteral("No metadata: the ID token cannot be had"),
                                 token.error().toString());
        co_return token.error();
    }
    // Read after the wait for the token, so the device id comes from the session present at that
    // time. A missing session and a session without an id end the same way.
    const std::shared_ptr<SessionInfo> session = m_ports.session;
    const std::optional<QString> deviceId = session ? session->deviceId() : std::nullopt;
    if (!deviceId) {
        core::sentryUtils.report(
            kArea, QStringLiteral("No metadata: NotificationService is not registered"));
        co_return core::Error::make(core::errc::kUninitialized, QStringLiteral("no device id"));
    }
    // The desktop reports no vendor identifier, so the device id is what the service holds.
    Metadata metadata;
    metadata.insert(QString::fromLatin1(wire::kAuthorizationKey), wire::bearer(*token));
    metadata.insert(QStringLiteral("device_id"), *deviceId);
    co_return metadata;
}

} // namespace mavunt::api
