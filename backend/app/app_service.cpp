#include "app_service.h"
#include "join_page.h"
#include "oauth_stand_ins.h"

#include "ai_test_controls.h"
#include "recording_transcript_job.h"

#include "core/logger.h"

#include <QPointer>
#include <QTimer>

namespace mavunt::backend {

void registerAppHandlers(BackendServer& server) {
    // A child of the server: it goes when the server goes, and so do its timers.
    auto* service = new app::AppService(server);
    // A download link names its holder by user id; the account tells the address a meeting may
    // list them by.
    server.storage().setHolderEmails([service](const QString& uid) {
        const auto account = service->data().account(uid);
        return account ? account->email() : QString();
    });
    app::registerAuthMethods(*service);
    app::registerUserMethods(*service);
    app::registerMeetingMethods(*service);
    app::registerMeetingAiMethods(*service);
    app::registerAiTestControls(*service);
    app::registerSupportMethods(*service);
    app::registerCrmMethods(*service);
    app::registerNotionMethods(*service);
    app::registerOAuthStandIns(*service);
    app::registerJoinPage(*service);
    app::registerSttMethods(*service);
    app::registerOtaBundles(*service);
    app::registerAppcast(*service);
    // Recordings sent just before the last stop are transcribed now, once the server serves.
    QTimer::singleShot(0, service, [service] { app::resumeRecordingTranscripts(service->data()); });
}

namespace app {

AppService::AppService(BackendServer& server, const core::Clock& clock)
    : QObject(&server), m_server(server), m_data(server), m_rates(clock, server.options().rates) {}

grpc::Status AppService::admit(const AppCall& call, Access access) {
    if (access == Access::Open)
        return grpc::Status::OK;
    if (!call.caller)
        return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "sign in first");
    if (auto account = m_data.ensureAccount(*call.caller); !account)
        return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                            account.error().message.toStdString());
    return grpc::Status::OK;
}

void AppService::later(int delayMs, std::function<void()> work) {
    QTimer::singleShot(delayMs, this, std::move(work));
}

grpc::Status internalError(const core::Error& error) {
    // A user's quota is the user's to know about, in its own words.
    if (error.code == core::errc::kResourceExhausted)
        return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED, error.message.toStdString());
    core::logger.error(QStringLiteral("[backend] store failure"), error.toString());
    return grpc::Status(grpc::StatusCode::INTERNAL, "the backend could not store the change");
}

grpc::Status invalidParams(const QString& why) {
    return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT,
                        (QStringLiteral("EE_INVALID_PARAMS: ") + why).toStdString());
}

grpc::Status tooManyRequests() {
    return grpc::Status(grpc::StatusCode::RESOURCE_EXHAUSTED,
                        "EE_TOO_MANY_REQUESTS: too many requests of this kind in the last minute");
}

} // namespace app
} // namespace mavunt::backend
