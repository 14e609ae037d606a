#pragma once

#include "local_backend.h"

#include "cloud/auth.grpc.pb.h"
#include "cloud/doc_value_proto.h"
#include "cloud/documents.grpc.pb.h"
#include "cloud/storage.grpc.pb.h"
#include "core/doc_value.h"

#include "ai_server.grpc.pb.h"
#include "crm_integration.grpc.pb.h"
#include "service.grpc.pb.h"
#include "stt.grpc.pb.h"

#include <grpcpp/client_context.h>

#include <QObject>
#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// Talks to a backend of the test program's own through the program's generated stubs, as a
// signed-in user (an ID token minted by the backend) or as nobody.
namespace mavunt::testing {

inline QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// A user with a valid ID token.
struct Caller {
    QString uid;
    QString email;
    QString idToken;
};

class BackendClient {
public:
    explicit BackendClient(LocalBackend& backend)
        : m_backend(backend), m_api(ApiService::NewStub(backend.channel())),
          m_ai(ai_server::AIServer::NewStub(backend.channel())),
          m_crm(crm::CrmIntegrationService::NewStub(backend.channel())),
          m_stt(STTService::NewStub(backend.channel())),
          m_documents(cloud::Documents::NewStub(backend.channel())),
          m_storage(cloud::Storage::NewStub(backend.channel())),
          m_auth(cloud::Auth::NewStub(backend.channel())) {}

    ApiService::Stub& api() { return *m_api; }
    ai_server::AIServer::Stub& ai() { return *m_ai; }
    crm::CrmIntegrationService::Stub& crm() { return *m_crm; }
    STTService::Stub& stt() { return *m_stt; }
    cloud::Documents::Stub& documents() { return *m_documents; }
    cloud::Storage::Stub& storage() { return *m_storage; }
    cloud::Auth::Stub& auth() { return *m_auth; }

    // Empty uid on failure.
    Caller caller(const QString& uid, const QString& email = {}) {
        const auto token = m_backend.control().mintIdToken(uid, email);
        return token ? Caller{uid, email, *token} : Caller{};
    }

    // A context with the caller's bearer token (none for nobody) and a deadline.
    static void prepare(grpc::ClientContext& context, const std::optional<Caller>& who,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (who)
            context.AddMetadata("authorization", ("Bearer " + who->idToken).toStdString());
        context.set_deadline(std::chrono::system_clock::now() + timeout);
    }

    // Deletes the meeting as the caller; whether the backend answered that it did.
    bool deleteMeeting(const Caller& who, const QString& meetingId) {
        DeleteMeetingRequest remove;
        remove.set_meetingid(meetingId.toStdString());
        DeleteMeetingResponse removed;
        return as(who,
                  [&](grpc::ClientContext* c) { return m_api->DeleteMeeting(c, remove, &removed); })
                   .ok() &&
               removed.success();
    }

    // Stores the bytes as one object of the bucket ("bucket" unless told), in one chunk, as the
    // caller.
    grpc::Status upload(const Caller& who, const QString& path, const QByteArray& bytes,
                        const QString& bucket = QStringLiteral("bucket")) {
        grpc::ClientContext context;
        prepare(context, who);
        cloud::UploadResponse response;
        auto writer = m_storage->Upload(&context, &response);
        cloud::UploadRequest header;
        header.mutable_header()->set_bucket(bucket.toStdString());
        header.mutable_header()->set_full_path(path.toStdString());
        header.mutable_header()->set_total_bytes(bytes.size());
        cloud::UploadRequest chunk;
        chunk.set_chunk(bytes.toStdString());
        writer->Write(header);
        writer->Write(chunk);
        writer->WritesDone();
        return writer->Finish();
    }

    // Runs one call: fn(context) as the caller.
    template <class Fn> grpc::Status as(const std::optional<Caller>& who, Fn&& fn) {
        grpc::ClientContext context;
        prepare(context, who);
        return fn(&context);
    }

    // The cloud authentication's session for a custom token, as a client without one asks.
    grpc::Status signInWithCustomToken(const std::string& customToken,
                                       cloud::AuthSession* session) {
        cloud::SignInWithCustomTokenRequest request;
        request.set_custom_token(customToken);
        return as(std::nullopt, [&](grpc::ClientContext* c) {
            return m_auth->SignInWithCustomToken(c, request, session);
        });
    }

    // A document as the caller reads it; none when it does not exist or the read fails.
    std::optional<core::DocMap> read(const Caller& who, const QString& path) {
        cloud::GetDocumentRequest request;
        for (const QString& segment : path.split(QLatin1Char('/')))
            request.add_path(segment.toStdString());
        cloud::GetDocumentResponse response;
        const auto status = as(
            who, [&](grpc::ClientContext* c) { return m_documents->Get(c, request, &response); });
        if (!status.ok() || !response.exists())
            return std::nullopt;
        return cloud::fromProtoMap(response.document().fields());
    }

    // E-mail sign-in as a client without an account does it; a failed call gives success false.
    StartSignInWithEmailResponse startSignIn(const QString& email, bool cancelWithdrawal = false) {
        StartSignInWithEmailRequest req;
        req.set_email(email.toStdString());
        req.set_cancelwithdrawal(cancelWithdrawal);
        req.set_languagecode("en");
        StartSignInWithEmailResponse res;
        if (!as(std::nullopt, [&](grpc::ClientContext* c) {
                 return m_api->StartSignInWithEmail(c, req, &res);
             }).ok())
            res.set_success(false);
        return res;
    }
    VerifySignInWithEmailResponse verifySignIn(const QString& email, const std::string& hash,
                                               const QString& code) {
        VerifySignInWithEmailRequest req;
        req.set_email(email.toStdString());
        req.set_hash(hash);
        req.set_verificationcode(code.toStdString());
        req.set_ismarketingagreed(true);
        VerifySignInWithEmailResponse res;
        if (!as(std::nullopt, [&](grpc::ClientContext* c) {
                 return m_api->VerifySignInWithEmail(c, req, &res);
             }).ok())
            res.set_success(false);
        return res;
    }
    // The newest code mailed to the address; empty when none.
    QString mailedCode(const QString& email) {
        const auto mails = m_backend.control().outbox();
        if (!mails)
            return {};
        QString code;
        for (const cloud::OutboxMail& mail : *mails) {
            const auto match =
                QRegularExpression(QStringLiteral("\\b(\\d{6})\\b")).match(text(mail.body()));
            if (text(mail.to()) == email && match.hasMatch())
                code = match.captured(1);
        }
        return code;
    }

private:
    LocalBackend& m_backend;
    std::unique_ptr<ApiService::Stub> m_api;
    std::unique_ptr<ai_server::AIServer::Stub> m_ai;
    std::unique_ptr<crm::CrmIntegrationService::Stub> m_crm;
    std::unique_ptr<STTService::Stub> m_stt;
    std::unique_ptr<cloud::Documents::Stub> m_documents;
    std::unique_ptr<cloud::Storage::Stub> m_storage;
    std::unique_ptr<cloud::Auth::Stub> m_auth;
};

// What a backend test keeps between its cases: a backend of its own and a client of it. The test
// classes derive from it and start both from their initTestCase().
class BackendTestBase : public QObject {
protected:
    // Empty when the backend is up and the client made; the reason otherwise.
    QString startBackend(const LocalBackend::Options& options = {}) {
        QString error;
        m_backend = LocalBackend::start(options, &error);
        if (!m_backend)
            return error.isEmpty() ? QStringLiteral("the backend did not start") : error;
        m_client = std::make_unique<BackendClient>(*m_backend);
        return {};
    }

    ApiService::Stub& api() { return m_client->api(); }
    QString mailedCode(const QString& email) { return m_client->mailedCode(email); }

    std::unique_ptr<LocalBackend> m_backend;
    std::unique_ptr<BackendClient> m_client;
};

// The backend's own records, as tests write them through the control service.
inline constexpr const char* kBackendDatabase = "(backend)";

// A meeting the host makes with the others as participants; its id, or empty when refused.
inline QString meetingWith(BackendClient& client, const Caller& host,
                           const QStringList& others = {}) {
    CreateMeetingRequest req;
    for (const QString& uid : others)
        req.add_participantids(uid.toStdString());
    CreateMeetingResponse res;
    (void)client.as(
        host, [&](grpc::ClientContext* c) { return client.api().CreateMeeting(c, req, &res); });
    return text(res.meeting().id());
}

} // namespace mavunt::testing
