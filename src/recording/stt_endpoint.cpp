// Where the speech-to-text stream goes (the program's sources of the endpoint and the transport
// rule of the channel) and the languages the service offers.
#include "recording/stt_service.h"

#include "core/dot_env.h"
#include "core/logger.h"
#include "wire/grpc_bridge.h"

#include "stt.grpc.pb.h"

#include <QPointer>

namespace mavunt::recording {

using core::logger;

namespace {

constexpr QLatin1StringView kArea{"[STT]"};

} // namespace

// The lambdas below keep references to all three arguments, so grpcClient, appSettings and env
// must each outlive the returned Dependencies. The channel maker is left unset here, and the
// STTService constructor then makes its own.
STTService::Dependencies STTService::systemDependencies(api::GrpcClient& grpcClient,
                                                        db::AppSettings& appSettings,
                                                        const core::DotEnv& env) {
    Dependencies deps;
    deps.timers = core::TimerSource::system();
    deps.callOptions =
        [&grpcClient](
            std::chrono::milliseconds timeout) -> QCoro::Task<core::Result<api::CallOptions>> {
        // The captured reference is used before the first suspension; after it only the local task
        // matters.
        auto options = grpcClient.getCallOptions(timeout);
        co_return co_await std::move(options);
    };
    // Runs anew on each call, so a changed setting takes effect when channel() next makes a
    // channel, while a channel still in use keeps its old endpoint.
    deps.endpointSources = [&appSettings, &grpcClient, &env] {
        SttEndpointSources sources;
        // One snapshot, so the host and port overrides come from the same read of the settings.
        const db::JAppSettings settings = appSettings.get();
        sources.settingsHost = settings.sttGrpcHost;
        sources.settingsPort = settings.sttGrpcPort;
        if (const auto host = env.get(QStringLiteral("STT_GRPC_HOST")); host)
            sources.envHost = *host;
        if (const auto port = env.get(QStringLiteral("STT_GRPC_PORT")); port)
            sources.envPort = *port;
        const auto mainHost = grpcClient.getHostFromEnv();
        sources.mainHost =
            mainHost ? *mainHost : QString::fromLatin1(api::GrpcClient::kDefaultHost);
        return sources;
    };
    return deps;
}

// Host and port are chosen independently: a host from the settings can go with a port from the
// environment. The main host lends only its name, never a port.
api::Endpoint STTService::resolveEndpoint(const SttEndpointSources& sources) {
    api::Endpoint endpoint;
    // A present setting is used as it stands, even empty.
    endpoint.host = sources.settingsHost ? *sources.settingsHost
                    : sources.envHost    ? *sources.envHost
                                         : sources.mainHost;
    if (sources.settingsPort) {
        endpoint.port = *sources.settingsPort;
    } else {
        // Stays false when there is no environment value, so the placeholder 0 is not taken for a
        // port. " 6000 " gives 6000; "60a" or an empty string gives kDefaultPort.
        bool ok = false;
        const int port = sources.envPort ? sources.envPort->trimmed().toInt(&ok, 10) : 0;
        endpoint.port = ok ? port : kDefaultPort;
    }
    // Decided from the host that won, since channel() picks the credentials from this endpoint.
    endpoint.plaintext = isPlaintextHost(endpoint.host);
    return endpoint;
}

bool STTService::isPlaintextHost(const QString& host) {
    static constexpr api::Ipv4Network kPrivateTen[] = {{10u << 24, 8}};
    return api::isPlaintextHost(host, kPrivateTen);
}

// Failures are logged and turned into the fallback list, so a caller cannot tell them from a real
// answer. The service may be destroyed during either co_await, hence the check of self before any
// member is used again.
QCoro::Task<QStringList> STTService::getSupportedLanguages() {
    QPointer<STTService> self(this);
    const QStringList fallback{QStringLiteral("en"), QStringLiteral("ko")};
    auto optionsTask = callOptions(kLanguagesTimeout);
    core::Result<api::CallOptions> result = co_await std::move(optionsTask);
    if (!self)
        co_return fallback;
    if (!result) {
        logger.error(kArea + QStringLiteral(" Failed to get supported languages: ") +
                     result.error().toString());
        co_return fallback;
    }
    api::CallOptions options = std::move(*result);
    // callSetup() copies this timeout, so without a value here the call would carry no limit.
    if (!options.timeout)
        options.timeout = kLanguagesTimeout;
    // The leading :: names the generated class, not this one. Shared ownership lets the copyable
    // start function hold the stub, which keeps its channel alive even if channel() replaces
    // m_channel meanwhile.
    std::shared_ptr<::STTService::Stub> stub = ::STTService::NewStub(channel());
    wire::StartCall<GetSupportedLanguagesRequest, GetSupportedLanguagesResponse> start =
        [stub](grpc::ClientContext* context, const GetSupportedLanguagesRequest* request,
               GetSupportedLanguagesResponse* response, std::function<void(grpc::Status)> done) {
            stub->async()->GetSupportedLanguages(context, request, response, std::move(done));
        };
    auto call = wire::unaryCall<GetSupportedLanguagesRequest, GetSupportedLanguagesResponse>(
        GetSupportedLanguagesRequest(), std::move(start), callSetup(options), this);
    const auto answer = co_await std::move(call);
    if (!self)
        co_return fallback;
    if (!answer) {
        logger.error(kArea + QStringLiteral(" Failed to get supported languages: ") +
                     answer.error().toString());
        co_return fallback;
    }
    QStringList languages;
    // A successful answer without languages yields an empty list, not the fallback.
    for (const std::string& code : answer->language())
        languages.append(QString::fromStdString(code));
    logger.debug(kArea + QStringLiteral(" Supported languages: ") +
                 languages.join(QStringLiteral(", ")));
    co_return languages;
}

} // namespace mavunt::recording
