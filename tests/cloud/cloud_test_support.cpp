/*
 * Sets up what the cloud tests share: an app wired to the local backend, a signed-in user, a
 * meeting to work on and a raw gRPC call. startAsParticipant chains the steps in the order they
 * depend on each other, from backend to app to sign-in to document. callMethod stands apart: it
 * needs just a channel, so a test chooses the metadata itself instead of getting what an app would
 * send.
 */
#include "cloud_test_support.h"

#include <grpcpp/client_context.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/generic/generic_stub.h>

#include <QCoroTask>

namespace mavunt::testing {

// Returns only after authRestored has finished, so a caller may read currentUser at once, even
// when the credentials hold a session from an earlier app.
std::shared_ptr<cloud::CloudApp> makeApp(LocalBackend& backend,
                                         std::shared_ptr<db::SecureStorageBackend> credentials,
                                         QString cachePath, const core::Clock* clock) {
    cloud::CloudAppOptions options = cloud::CloudAppOptions::builtIn(core::DotEnv());
    options.host = backend.host();
    options.port = backend.port();
    cloud::CloudAppDependencies dependencies;
    dependencies.credentials =
        credentials ? std::move(credentials) : std::make_shared<db::MemorySecureStorage>();
    dependencies.cachePath = std::move(cachePath);
    dependencies.clock = clock;
    auto app = cloud::CloudApp::initialize(options, dependencies);
    const auto persistence = waitTask(app->enablePersistence());
    Q_ASSERT(persistence.ok());
    waitTask(app->authRestored());
    return app;
}

bool signIn(cloud::CloudApp& app, LocalBackend& backend, const QString& uid, const QString& email) {
    const auto token = backend.control().mintCustomToken(uid, email);
    if (!token)
        return false;
    const auto user = waitTask(app.auth()->signInWithCustomToken(*token));
    // A sign-in that succeeds as somebody else counts as a failure too.
    return user.ok() && user->uid == uid;
}

QString startAsParticipant(std::unique_ptr<LocalBackend>& backend,
                           std::shared_ptr<cloud::CloudApp>& app, const QString& uid,
                           const QString& meetingId) {
    QString error;
    backend = LocalBackend::start(&error);
    // An early return leaves backend and app holding whatever was made so far.
    if (!backend)
        return error;
    app = makeApp(*backend);
    if (!signIn(*app, *backend, uid))
        return QStringLiteral("cannot sign in as ") + uid;
    const auto written = backend->control().writeDocument(QStringLiteral("meeting/") + meetingId,
                                                          cloud::WriteMode::Set,
                                                          {{"participantIds", QStringList{uid}}});
    return written ? QString() : written.error().toString();
}

GenericReply callMethod(const std::shared_ptr<grpc::Channel>& channel, const QString& method,
                        const QByteArray& request,
                        const QList<QPair<QByteArray, QByteArray>>& metadata,
                        std::optional<std::chrono::milliseconds> timeout) {
    grpc::GenericStub stub(channel);
    grpc::ClientContext context;
    for (const auto& [key, value] : metadata)
        context.AddMetadata(key.toStdString(), value.toStdString());
    // The deadline covers the whole call. With nullopt none is set, and the wait on the queue has
    // no limit.
    if (timeout)
        context.set_deadline(std::chrono::system_clock::now() + *timeout);
    grpc::CompletionQueue queue;
    grpc::Slice slice(request.constData(), size_t(request.size()));
    const grpc::ByteBuffer requestBuffer(&slice, 1);
    auto call = stub.PrepareUnaryCall(&context, method.toStdString(), requestBuffer, &queue);
    call->StartCall();
    grpc::ByteBuffer responseBuffer;
    GenericReply reply;
    // The tag is an arbitrary value, as this is the queue's single operation. responseBuffer and
    // reply.status are filled in later, so both must live until Next returns.
    call->Finish(&responseBuffer, &reply.status, reinterpret_cast<void*>(1));
    void* tag = nullptr;
    bool ok = false;
    queue.Next(&tag, &ok);
    if (reply.status.ok()) {
        std::vector<grpc::Slice> slices;
        // A message may arrive in several slices; joined in order they give its bytes.
        if (responseBuffer.Dump(&slices).ok()) {
            for (const auto& s : slices)
                reply.response.append(reinterpret_cast<const char*>(s.begin()),
                                      qsizetype(s.size()));
        }
    }
    // gRPC wants a completion queue shut down and drained before it is destroyed.
    queue.Shutdown();
    while (queue.Next(&tag, &ok)) {
    }
    return reply;
}

} // namespace mavunt::testing
