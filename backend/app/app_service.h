#pragma once

#include "app_data.h"
#include "backend_server.h"
#include "input_checks.h"

#include <grpcpp/support/status.h>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::backend {

// Answers the program's own methods (main API, speech-to-text, AI server, CRM integration) and the
// translation bundles, on top of the server's call routing. Scripted answers of the test-control
// service still come first: the server plays them before any handler runs.
void registerAppHandlers(BackendServer& server);

namespace app {

// What a handler knows of its call.
struct AppCall {
    std::shared_ptr<ServerCall> call;
    // The verified caller; always set for methods that need a signed-in user.
    std::optional<Principal> caller;

    const QString& uid() const { return caller->uid; }
};

enum class Access {
    Open,     // sign-in, configuration and announcements: no user needed
    SignedIn, // a verified ID token is required; the caller gets an account on its first call
};

// The state shared by the handlers; lives as long as the server.
class AppService : public QObject {
public:
    // The clock times the rate limits.
    explicit AppService(BackendServer& server, const core::Clock& clock = core::Clock::system());

    BackendServer& server() { return m_server; }
    AppData& data() { return m_data; }
    RateLimits& rates() { return m_rates; }

    template <class Request, class Response>
    using UnaryFn = std::function<grpc::Status(const AppCall&, const Request&, Response&)>;

    // Serves a unary method: parses the request, checks the access, and answers with the
    // response when the handler gives OK, with the handler's status otherwise.
    template <class Request, class Response>
    void unary(const char* method, Access access, UnaryFn<Request, Response> fn) {
        deferred<Request, Response>(method, access,
                                    [fn = std::move(fn)](const AppCall& call,
                                                         const Request& request,
                                                         Reply<Response> reply) {
                                        Response response;
                                        const grpc::Status status = fn(call, request, response);
                                        reply(status, response);
                                    });
    }

    // What a deferred handler calls once, now or later, with its status and its response.
    template <class Response>
    using Reply = std::function<void(const grpc::Status&, const Response&)>;
    template <class Request, class Response>
    using DeferredFn = std::function<void(const AppCall&, const Request&, Reply<Response>)>;

    // Serves a unary method whose answer takes time (the handler asks another server first).
    template <class Request, class Response>
    void deferred(const char* method, Access access, DeferredFn<Request, Response> fn) {
        m_server.setHandler(
            QString::fromLatin1(method),
            [this, access, fn = std::move(fn)](const std::shared_ptr<ServerCall>& call,
                                               const QByteArray& bytes) {
                Request request;
                if (!request.ParseFromArray(bytes.constData(), int(bytes.size())))
                    return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                      QStringLiteral("unreadable request"));
                AppCall context{call, call->caller()};
                if (auto refused = admit(context, access); !refused.ok())
                    return call->finish(refused);
                fn(context, request, [call](const grpc::Status& status, const Response& response) {
                    if (!status.ok())
                        return call->finish(status);
                    call->reply(QByteArray::fromStdString(response.SerializeAsString()));
                });
            });
    }

    // Runs the work after the delay on the server's thread, unless the server is gone by then.
    void later(int delayMs, std::function<void()> work);

    // Checks the caller against the access; streaming handlers call it themselves.
    grpc::Status admit(const AppCall& call, Access access);

    // How long the AI's deterministic answers take to arrive after they were asked for.
    static constexpr int kAiDelayMs = 150;

private:
    BackendServer& m_server;
    AppData m_data;
    RateLimits m_rates;
};

// A failed store: INTERNAL, logged; a write past the user's quota RESOURCE_EXHAUSTED, saying so.
grpc::Status internalError(const core::Error& error);
// A request outside what the backend takes, for responses without an error field of their own:
// INVALID_ARGUMENT, whose text starts with "EE_INVALID_PARAMS" and says why.
grpc::Status invalidParams(const QString& why);
// A call beyond the caller's rate (RESOURCE_EXHAUSTED).
grpc::Status tooManyRequests();

void registerAuthMethods(AppService& service);
void registerUserMethods(AppService& service);
void registerMeetingMethods(AppService& service);
void registerMeetingAiMethods(AppService& service);
void registerSupportMethods(AppService& service);
void registerCrmMethods(AppService& service);
void registerNotionMethods(AppService& service);
void registerSttMethods(AppService& service);
void registerOtaBundles(AppService& service);
void registerAppcast(AppService& service);

} // namespace app
} // namespace mavunt::backend
