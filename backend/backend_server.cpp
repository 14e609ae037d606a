#include "backend_server.h"

#include "cloud/auth.pb.h"
#include "cloud/documents.pb.h"
#include "core/clock.h"
#include "core/logger.h"
#include "wire/method_table.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>

namespace mavunt::backend {

namespace {

// gRPC names a method as "/package.Service/Method", and m_routes is keyed by that full path: kAuth
// plus "SignOut" gives "/mavunt.cloud.Auth/SignOut". The leading and trailing slashes are
// therefore part of each prefix.
constexpr QLatin1StringView kAuth{"/mavunt.cloud.Auth/"};
constexpr QLatin1StringView kDocuments{"/mavunt.cloud.Documents/"};
constexpr QLatin1StringView kStorage{"/mavunt.cloud.Storage/"};
constexpr QLatin1StringView kControl{"/mavunt.cloud.TestControl/"};
// The backend's own records, closed to clients; revocations live in "revocations/{uid}".
constexpr QLatin1StringView kRecords{"(backend)"};
constexpr QLatin1StringView kRevokedUntil{"untilMicros"};

QByteArray serialize(const google::protobuf::Message& message) {
    return QByteArray::fromStdString(message.SerializeAsString());
}

// An empty result means the call has already been failed, so the handler must return without
// answering again. Empty bytes are not an error to protobuf: they parse as a request with every
// field at its default, unless the message has required fields.
template <typename Request>
std::optional<Request> parse(const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
    Request request;
    if (!request.ParseFromArray(bytes.constData(), int(bytes.size()))) {
        call->fail(grpc::StatusCode::INVALID_ARGUMENT, QStringLiteral("unreadable request"));
        return std::nullopt;
    }
    return request;
}

// The store sees only this hash of a refresh token. Sign-in, refresh and sign-out must all hash
// the same text form, here the Base64url string and not the raw bytes behind it, or the lookup
// finds nothing.
QByteArray refreshTokenHash(const std::string& token) {
    return QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256);
}

// What signing in and refreshing both answer: who the caller is and a fresh ID token.
cloud::AuthSession sessionFor(const TokenService& tokens, const Principal& principal) {
    // The refresh token is left unset. Sign-in adds it afterwards; a refresh answers without one,
    // and the client goes on using the one it has.
    cloud::AuthSession session;
    session.set_uid(principal.uid.toStdString());
    session.set_email(principal.email.toStdString());
    session.set_id_token(tokens.mint(TokenService::Kind::Id, principal).toStdString());
    session.set_expires_in_seconds(tokens.idTokenSeconds());
    return session;
}

class GenericService final : public grpc::CallbackGenericService {
public:
    GenericService(QObject* main, std::function<void(std::shared_ptr<ServerCall>)> onStart)
        : m_main(main), m_onStart(std::move(onStart)) {}

    grpc::ServerGenericBidiReactor*
    CreateReactor(grpc::GenericCallbackServerContext* context) override {
        // gRPC calls this on its own threads and does not delete what it gets: under the callback
        // API a reactor stays alive until its OnDone has run and is responsible for freeing
        // itself.
        return new GenericReactor(context, m_main, m_onStart);
    }

private:
    QObject* m_main;
    std::function<void(std::shared_ptr<ServerCall>)> m_onStart;
};

// The data folder holds every user's notes and files: it and the database are the owner's alone,
// whatever the umask. SQLite gives its journal files the database file's mode, so the file is
// made here, owner-only, before SQLite opens it; files of an older run are narrowed too.
core::Status keepOwnerOnly(const QString& dataDir, const QString& databasePath) {
    QFile::setPermissions(dataDir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    constexpr QFile::Permissions kFile = QFile::ReadOwner | QFile::WriteOwner;
    QFile database(databasePath);
    // NewOnly refuses to open a file that already exists, and kFile applies from the moment of
    // creation, so a new database never exists with wider permissions, not even briefly.
    if (!database.exists() && !database.open(QIODevice::WriteOnly | QIODevice::NewOnly, kFile))
        return core::Error::make(core::errc::kIo,
                                 QStringLiteral("cannot create %1").arg(databasePath));
    database.close();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QString path = databasePath + QLatin1String(suffix);
        if (QFile::exists(path))
            QFile::setPermissions(path, kFile);
    }
    return {};
}

// Used both by the early probe and by the check after BuildAndStart, so a taken port reads the
// same whichever of them notices it.
QString takenPortMessage(quint16 port) {
    return QStringLiteral("gRPC port %1 is already in use (another mavunt-backend?); stop it or "
                          "choose another port with --port")
        .arg(port);
}

} // namespace

// hardware_concurrency() may return 0 when the count is unknown; the clamp turns that into 2. One
// core also gives 2, 8 cores give 8 and 32 give 16.
int BackendOptions::SpeechLimits::defaultRecognisers() {
    return std::clamp(int(std::thread::hardware_concurrency()), 2, 16);
}

// The later initialisers read m_options, not the moved-from parameter, so m_options has to be
// declared before those members in the class. All slot times scale with turnMs in whole
// milliseconds: 4000 gives a turn of 4000, cutAfter and shortestTurn of 1000, patience of 2000 and
// fileWaitsAtMost of 12000.
BackendServer::BackendServer(BackendOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options)),
      m_recognizers(std::make_shared<speech::RecognizerSlots>(
          m_options.speech.recognisers,
          speech::RecognizerSlots::Turns{
              .turn = std::chrono::milliseconds(m_options.speech.turnMs),
              .cutAfter = std::chrono::milliseconds(m_options.speech.turnMs / 4),
              .patience = std::chrono::milliseconds(m_options.speech.turnMs / 2),
              .shortestTurn = std::chrono::milliseconds(m_options.speech.turnMs / 4),
              .fileWaitsAtMost = std::chrono::milliseconds(m_options.speech.turnMs * 3)})),
      m_callRates(core::Clock::system(), m_options.rates),
      m_reads(core::Clock::system(), m_options.rates.reads) {
    m_outbox.setFile(m_options.outboxFile);
}

BackendServer::~BackendServer() {
    stop();
}

// Inserting under a known path replaces the whole route, its flags and timeout included;
// setHandler is the way to change the handler alone.
void BackendServer::addRoute(const QString& method, Route route) {
    m_routes.insert(method, std::move(route));
}

// Only the handler is swapped, so the streaming, sign-in, control and timeout settings of a known
// route survive. An unknown method gets a new route with default settings, which lets handlers be
// set before start(); start() then keeps them and fills in the streaming flag.
void BackendServer::setHandler(const QString& method, Handler handler) {
    auto it = m_routes.find(method);
    if (it == m_routes.end()) {
        addRoute(method, Route{std::move(handler)});
        return;
    }
    it->handler = std::move(handler);
}

// A method without a route is ignored, so the handler has to be set before its timeout. startCall
// reads the value for each new call and starts a timer only when it is above zero.
void BackendServer::setFirstMessageTimeout(const QString& method, qint64 timeoutMs) {
    auto it = m_routes.find(method);
    if (it != m_routes.end())
        it->firstMessageTimeoutMs = timeoutMs;
}

// Outside test mode the handler is dropped without an error, and a method registered only through
// here is then answered as unknown.
void BackendServer::setControlHandler(const QString& name, Handler handler) {
    if (!m_options.test)
        return;
    Route route;
    route.handler = std::move(handler);
    route.control = true;
    addRoute(kControl + name, std::move(route));
}

core::Status BackendServer::start() {
    QString dataDir = m_options.dataDir;
    // From here on m_memoryDir doubles as the memory-mode flag. An empty data folder selects that
    // mode too, even if it was not asked for: the database stays in memory and objects go to a
    // temporary folder, which QTemporaryDir removes when it is destroyed.
    if (m_options.memory || dataDir.isEmpty()) {
        m_memoryDir = std::make_unique<QTemporaryDir>();
        if (!m_memoryDir->isValid())
            return core::Error::make(core::errc::kIo, QStringLiteral("no temporary folder"));
    } else if (!QDir().mkpath(dataDir)) {
        return core::Error::make(core::errc::kIo, QStringLiteral("cannot create %1").arg(dataDir));
    }

    if (!m_memoryDir) {
        if (auto status = keepOwnerOnly(dataDir, dataDir + QStringLiteral("/backend.db")); !status)
            return status;
    }
    auto store = BackendStore::open(m_memoryDir ? QStringLiteral(":memory:")
                                                : dataDir + QStringLiteral("/backend.db"));
    if (!store)
        return store.error();
    m_store = std::move(*store);

    // The signing key belongs to this backend's data; nothing secret is built in.
    QByteArray key;
    // A configured key file wins, also in memory mode. Without one, a data folder keeps its key in
    // token.key, so tokens still verify after a restart, while memory mode draws a random key and
    // its tokens are worthless to the next run.
    QString keyFile = m_options.tokenKeyFile;
    if (keyFile.isEmpty() && !m_memoryDir)
        keyFile = dataDir + QStringLiteral("/token.key");
    if (keyFile.isEmpty()) {
        key = TokenService::randomBytes(TokenService::kKeyBytes);
    } else {
        QString error;
        auto loaded = TokenService::loadOrCreateKey(keyFile, &error);
        if (!loaded)
            return core::Error::make(core::errc::kIo, error);
        key = *loaded;
    }
    m_tokens = std::make_unique<TokenService>(key, m_options.idTokenSeconds);
    m_rules = std::make_unique<AccessRules>(m_store.get());
    m_quota = std::make_unique<StorageQuota>(m_store.get(), m_options.storageQuotaBytes);
    m_documents =
        std::make_unique<DocumentService>(m_store.get(), m_rules.get(), m_quota.get(), &m_reads);
    const QString objectsDir =
        (m_memoryDir ? m_memoryDir->path() : dataDir) + QStringLiteral("/objects");
    // The link address is built by a callback because the download server does not exist yet at
    // this point, and with HTTP port 0 its number is known only once it listens.
    m_storage = std::make_unique<StorageService>(
        m_store.get(), m_rules.get(), m_tokens.get(), objectsDir,
        [this] { return QStringLiteral("http://127.0.0.1:%1").arg(httpPort()); }, m_quota.get(),
        &m_reads);
    // A message's links leave issued to whoever reads them, never as the sender's own.
    m_documents->setPresenter([this](const Principal& reader, const QString& database,
                                     cloud::StoredDocument& doc) {
        // Only documents at meeting/{id}/message/{id} in the default database have their links
        // rewritten: "meeting/m1/message/a" splits into four segments and matches, while
        // "meeting/m1" has two and passes through unchanged.
        const QStringList segments = doc.path.split(QLatin1Char('/'));
        if (database == QLatin1String(DocumentService::kDefaultDatabase) && segments.size() == 4 &&
            segments[0] == QLatin1String("meeting") && segments[2] == QLatin1String("message"))
            m_storage->presentLinks(reader.uid, doc.fields);
    });
    // Both callbacks reach into m_storage when a request comes in, not now, so the storage service
    // must exist for as long as the download server answers requests.
    m_download = std::make_unique<DownloadServer>(
        [this](const QString& bucket, const QString& path, const QString& token,
               const QHostAddress& peer) { return m_storage->openLink(bucket, path, token, peer); },
        [this](const QString& blob) { return m_storage->blobPath(blob); });

    // The program's own methods come from the table its calls are made from.
    for (const wire::MethodInfo& method : wire::methodTable()) {
        // A handler set before start() is kept and only takes its streaming flag from the table.
        // The other methods get a placeholder, so a known but unserved method answers differently
        // from an unknown one; setHandler can replace it later.
        const QString path = QString::fromLatin1(method.path);
        Route route;
        route.streaming = method.streaming;
        route.handler = [](const std::shared_ptr<ServerCall>& call, const QByteArray&) {
            call->fail(grpc::StatusCode::UNIMPLEMENTED,
                       QStringLiteral("not served by the local backend yet"));
        };
        if (!m_routes.contains(path))
            addRoute(path, std::move(route));
        else
            m_routes[path].streaming = method.streaming;
    }
    // These come after the table loop and go through addRoute, so they replace any route already
    // held under the same path.
    addCloudRoutes();
    if (m_options.test)
        addControlRoutes();

    // The port asked for is named first when it is taken: the HTTP port is only its companion.
    if (m_options.port != 0) {
        // The probe releases the port at the end of this block, so it reserves nothing: it only
        // lets the gRPC port be reported before the HTTP port. If the port is taken in between,
        // the check after BuildAndStart still catches it. Port 0 asks for any free port and has
        // nothing to probe.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, m_options.port))
            return core::Error::make(core::errc::kBind, takenPortMessage(m_options.port));
    }
    // An explicit HTTP port always wins. Otherwise a gRPC port of 0 makes the HTTP port 0 as well,
    // so several backends on free ports do not compete for kDefaultHttpPort.
    const quint16 httpPort =
        m_options.httpPort.value_or(m_options.port == 0 ? 0 : BackendOptions::kDefaultHttpPort);
    if (!m_download->listen(httpPort))
        return core::Error::make(
            core::errc::kBind,
            QStringLiteral("HTTP port %1: %2").arg(httpPort).arg(m_download->errorString()));

    m_service = std::make_unique<GenericService>(
        this, [this](std::shared_ptr<ServerCall> call) { startCall(call); });
    grpc::ServerBuilder builder;
    // gRPC writes the bound port here while it starts, and leaves 0 if it could not bind. With
    // port 0 asked for, this is how the chosen number becomes known.
    int selected = 0;
    builder.AddListeningPort(QStringLiteral("127.0.0.1:%1").arg(m_options.port).toStdString(),
                             grpc::InsecureServerCredentials(), &selected);
    // The builder takes a plain pointer, so m_service must outlive m_server.
    builder.RegisterCallbackGenericService(m_service.get());
    // gRPC's default limit for a received message is 4 MiB; this raises it to 16 MiB, or 16777216
    // bytes. On a stream it applies to each message, not to the sum of them.
    builder.SetMaxReceiveMessageSize(16 * 1024 * 1024);
    // gRPC binds with SO_REUSEPORT by default: a second backend on the same port would start
    // silently and take half of the connections.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    // The program's speech stream pings every 10 s, also while the recogniser has nothing to
    // answer yet (a loaded machine); gRPC's default policy would end that stream with "too many
    // pings" after a few of them.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MIN_RECV_PING_INTERVAL_WITHOUT_DATA_MS, 5000);
    // Zero means no limit here, not zero tolerance: the server never closes a connection for
    // pinging too often.
    builder.AddChannelArgument(GRPC_ARG_HTTP2_MAX_PING_STRIKES, 0);
    m_server = builder.BuildAndStart();
    if (!m_server || selected == 0)
        return core::Error::make(core::errc::kBind, takenPortMessage(m_options.port));
    m_port = quint16(selected);
    core::logger.info(QStringLiteral("[backend] serving on 127.0.0.1:%1 (HTTP %2)%3")
                          .arg(m_port)
                          .arg(this->httpPort())
                          .arg(m_options.test ? QStringLiteral(", test control on") : QString()));
    return {};
}

void BackendServer::stop() {
    // Every recogniser stops where it is, all at once, and grants nothing more: a file
    // recognition ends unfinished (its job is resumed at the next start).
    m_recognizers->close();
    // There is nothing more to stop when start() never got as far as a running server or when
    // stop() has already run, as it may have by the time the destructor calls it.
    if (!m_server)
        return;
    // Must come before the shutdown: a listening call does not end by itself and would hold the
    // server until the deadline, when gRPC cancels what is left.
    m_documents->closeAll();
    // Shutdown waits for calls to end, and their last events arrive on this thread: keep it
    // turning.
    std::atomic<bool> done = false;
    // Shutdown blocks its thread, and the calls it waits for need this thread's event loop to
    // finish, so calling it directly would stall until the deadline. Capturing done by reference
    // is fine because the thread is joined before this function returns.
    std::thread shutdown([this, &done] {
        // gRPC holds the shutdown until the deadline while clients stay connected, even without
        // calls; ours are closed above, so a short grace period is enough for calls in flight.
        m_server->Shutdown(std::chrono::system_clock::now() + std::chrono::milliseconds(500));
        done = true;
    });
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    shutdown.join();
    // Events may have been queued between the last turn of the loop and the join; this delivers
    // them while the server still exists.
    QCoreApplication::processEvents();
    m_server.reset();
    m_download.reset();
}

// Ends every session of an account. Deleting the refresh tokens stops new ID tokens from being
// fetched with them, and the cutoff time makes isRevoked refuse the tokens already issued. Tokens
// minted after the cutoff pass, so the account can sign in again with a new custom token.
core::Status BackendServer::revokeCredentials(const QString& uid) {
    if (auto status = m_store->revokeRefreshTokensOf(uid); !status)
        return status;
    const qint64 until = core::Clock::system().nowMicros();
    // Overwrites what isRevoked may have cached for this account. Without this a cached 0 would
    // keep letting the old tokens through until a restart.
    m_revokedUntil.insert(uid, until);
    // Kept across restarts while tokens issued before may still be unexpired.
    if (auto path = cloud::DocPath::parse(QStringLiteral("revocations/") + uid);
        path && path->isDocument()) {
        auto commit = m_store->write(kRecords, *path, cloud::WriteMode::Set,
                                     {{kRevokedUntil, core::DocValue(until)}});
        if (!commit)
            return commit.error();
    }
    return {};
}

bool BackendServer::isRevoked(const Principal& principal) {
    auto it = m_revokedUntil.constFind(principal.uid);
    // The database is asked once per account and the answer is cached, including 0 for no
    // revocation, so later calls need no query. This holds only as long as revokeCredentials
    // updates the cache whenever it moves a cutoff.
    if (it == m_revokedUntil.constEnd()) {
        qint64 until = 0;
        // The uid becomes part of a document path, so one that cannot be a path segment is not
        // looked up and counts as having no stored revocation. A missing or non-integer field
        // counts as 0 too.
        if (cloud::DocPath::isValidSegment(principal.uid)) {
            if (const auto doc =
                    m_store->document(kRecords, QStringLiteral("revocations/") + principal.uid))
                until = doc->fields.value(kRevokedUntil).toInt().value_or(0);
        }
        it = m_revokedUntil.insert(principal.uid, until);
    }
    // The cutoff itself is included: with a cutoff of 500, a token issued at 500 is refused and
    // one issued at 501 passes. A cutoff of 0 refuses nothing.
    return *it > 0 && principal.issuedMicros <= *it;
}

void BackendServer::startCall(const std::shared_ptr<ServerCall>& call) {
    // Shared on the heap because the callbacks and the timer run after this function has returned.
    // It tells the read-end callback and the timer that the call has already been handed on.
    auto dispatched = std::make_shared<bool>(false);
    call->onMessage([this, call, dispatched](const QByteArray& first) {
        *dispatched = true;
        dispatch(call, first);
    });
    // A client may finish sending without any message. The call is then dispatched with empty
    // bytes, so it still goes through the same checks and gets an answer instead of hanging.
    call->onReadEnd([this, call, dispatched] {
        if (!*dispatched) {
            *dispatched = true;
            dispatch(call, QByteArray());
        }
    });
    const auto route = m_routes.constFind(call->info().method);
    if (route != m_routes.constEnd() && route->firstMessageTimeoutMs > 0) {
        // Copied because the timer fires later, when the route iterator can no longer be relied
        // on.
        const qint64 timeoutMs = route->firstMessageTimeoutMs;
        // Weak: the timer must not keep a call alive that has ended otherwise.
        std::weak_ptr<ServerCall> weak = call;
        QTimer::singleShot(
            std::chrono::milliseconds(timeoutMs), this, [weak, dispatched, timeoutMs] {
                const auto call = weak.lock();
                // The call may be gone, handed to its handler or already being answered; in each
                // of these cases a timeout error would come too late.
                if (!call || *dispatched || call->isFinishing())
                    return;
                *dispatched = true;
                call->fail(grpc::StatusCode::DEADLINE_EXCEEDED,
                           QStringLiteral("no first message within %1 ms").arg(timeoutMs));
            });
    }
    // Reading starts last, once the callbacks are in place to receive the first message or the end
    // of the stream.
    call->read();
}

// Both parameters are taken by value on purpose. Clearing the callbacks below destroys the lambdas
// that hold the call, possibly the very one running now, and these copies keep the call and its
// first message alive. Clearing them also breaks the cycle of a call whose own callbacks own it.
void BackendServer::dispatch(std::shared_ptr<ServerCall> call, QByteArray first) {
    // The handler takes over from here.
    call->onMessage(nullptr);
    call->onReadEnd(nullptr);
    const QString method = call->info().method;
    const auto route = m_routes.constFind(method);
    // Control calls skip the token check, the journal, the scripts and the rates, so a test can
    // inspect and steer the backend without leaving traces in what it measures.
    if (route != m_routes.constEnd() && route->control)
        return route->handler(call, first);

    bool refused = false;
    const QByteArray authorization = call->info().metadataValue("authorization");
    // A missing header is not an error here: the call goes on without a caller, and the handler
    // decides whether it needs one. A header that is present must yield a valid, unrevoked caller,
    // or the call is refused. Sign-in routes ignore the header, so a client whose ID token has
    // expired can still send it along while refreshing.
    if (!authorization.isNull() && !(route != m_routes.constEnd() && route->signIn)) {
        const QByteArray prefix = "Bearer ";
        if (authorization.startsWith(prefix)) {
            auto caller = m_tokens->verify(TokenService::Kind::Id,
                                           QString::fromLatin1(authorization.mid(prefix.size())));
            if (caller && !isRevoked(*caller))
                call->setCaller(std::move(caller));
        }
        refused = !call->caller();
    }
    // Recorded before any refusal, so the journal also shows calls that were unknown,
    // unauthenticated, scripted or over their rate.
    if (m_options.test)
        m_journal.record(*call, first);

    // Comes before the refusal, so an unknown method is reported as such even with a bad token,
    // and the code below can use the route without checking it again.
    if (route == m_routes.constEnd())
        return call->fail(grpc::StatusCode::UNIMPLEMENTED,
                          QStringLiteral("unknown method %1").arg(method));
    if (refused)
        return call->fail(grpc::StatusCode::UNAUTHENTICATED,
                          QStringLiteral("invalid or expired ID token"));
    if (m_options.test) {
        // A script replaces the handler but not the token check. It is played before the rates are
        // consulted, so scripted calls use up none of the caller's allowance.
        if (const auto script = m_scripts.take(method))
            return playScript(call, *script, route->streaming);
    }
    // One account's flood of writes stays its own: it meets its own rate, not everybody's.
    if (call->caller() && !m_callRates.admit(method, call->caller()->uid))
        return call->fail(grpc::StatusCode::RESOURCE_EXHAUSTED,
                          QStringLiteral("EE_TOO_MANY_REQUESTS: too many requests of this kind in "
                                         "the last minute"));
    route->handler(call, first);
}

void BackendServer::addCloudRoutes() {
    auto route = [](Handler handler, bool streaming = false, bool signIn = false) {
        Route r;
        r.handler = std::move(handler);
        r.streaming = streaming;
        r.signIn = signIn;
        return r;
    };

    addRoute(kAuth + QStringLiteral("SignInWithCustomToken"),
             route(
                 [this](const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
                     const auto req = parse<cloud::SignInWithCustomTokenRequest>(call, bytes);
                     if (!req)
                         return;
                     // The revocation check covers custom tokens as well; otherwise one issued
                     // before the cutoff could open a new session after the account's sessions
                     // were ended.
                     const auto principal = m_tokens->verify(
                         TokenService::Kind::Custom, QString::fromStdString(req->custom_token()));
                     if (!principal || isRevoked(*principal))
                         return call->fail(grpc::StatusCode::UNAUTHENTICATED,
                                           QStringLiteral("invalid custom token"));
                     // 32 random bytes become 43 Base64url characters without padding. The token
                     // is stored, as a hash, before the reply goes out, so a client never receives
                     // one the store does not know; this reply is also the only time it is sent.
                     const QByteArray refresh = TokenService::randomBytes(32).toBase64(
                         QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
                     if (auto status = m_store->addRefreshToken(
                             refreshTokenHash(refresh.toStdString()), *principal);
                         !status)
                         return call->fail(grpc::StatusCode::INTERNAL, status.error().toString());
                     cloud::AuthSession session = sessionFor(*m_tokens, *principal);
                     session.set_refresh_token(refresh.toStdString());
                     call->reply(serialize(session));
                 },
                 false, true));
    addRoute(kAuth + QStringLiteral("RefreshIdToken"),
             route(
                 [this](const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
                     const auto req = parse<cloud::RefreshIdTokenRequest>(call, bytes);
                     if (!req)
                         return;
                     // The caller's identity comes from the stored record, not from the request,
                     // so no ID token is needed. Once revokeCredentials has revoked the account's
                     // refresh tokens, this lookup is where the session ends. The refresh token is
                     // not exchanged for a new one.
                     const auto principal =
                         m_store->refreshToken(refreshTokenHash(req->refresh_token()));
                     if (!principal)
                         return call->fail(grpc::StatusCode::UNAUTHENTICATED,
                                           QStringLiteral("the session has ended"));
                     call->reply(serialize(sessionFor(*m_tokens, *principal)));
                 },
                 false, true));
    addRoute(kAuth + QStringLiteral("SignOut"),
             route(
                 [this](const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
                     const auto req = parse<cloud::SignOutRequest>(call, bytes);
                     if (!req)
                         return;
                     // Ends one session only: the account's other refresh tokens stay, and no
                     // cutoff is set, so ID tokens already issued last until they expire.
                     // revokeCredentials is the call that ends them all.
                     if (auto status =
                             m_store->revokeRefreshToken(refreshTokenHash(req->refresh_token()));
                         !status)
                         return call->fail(grpc::StatusCode::INTERNAL, status.error().toString());
                     call->reply(serialize(cloud::SignOutResponse()));
                 },
                 false, true));

    using Member = void (DocumentService::*)(const std::shared_ptr<ServerCall>&, const QByteArray&);
    // Adapts a member function to a Handler. The service is looked up through m_documents at each
    // call, so the routes hold no pointer of their own to it.
    auto documents = [this](Member member) {
        return [this, member](const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
            (m_documents.get()->*member)(call, bytes);
        };
    };
    addRoute(kDocuments + QStringLiteral("Get"), route(documents(&DocumentService::get)));
    addRoute(kDocuments + QStringLiteral("Write"), route(documents(&DocumentService::write)));
    addRoute(kDocuments + QStringLiteral("RunQuery"), route(documents(&DocumentService::runQuery)));
    addRoute(kDocuments + QStringLiteral("Listen"),
             route(documents(&DocumentService::listen), true));

    using StorageMember =
        void (StorageService::*)(const std::shared_ptr<ServerCall>&, const QByteArray&);
    auto storage = [this](StorageMember member) {
        return [this, member](const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
            (m_storage.get()->*member)(call, bytes);
        };
    };
    // Upload and Listen are the streaming routes among these. dispatch hands the flag to
    // playScript, so a wrong value would make a test script answer in the wrong form.
    addRoute(kStorage + QStringLiteral("Upload"), route(storage(&StorageService::upload), true));
    addRoute(kStorage + QStringLiteral("GetMetadata"),
             route(storage(&StorageService::getMetadata)));
    addRoute(kStorage + QStringLiteral("GetDownloadUrl"),
             route(storage(&StorageService::getDownloadUrl)));
    addRoute(kStorage + QStringLiteral("List"), route(storage(&StorageService::list)));
    addRoute(kStorage + QStringLiteral("Delete"), route(storage(&StorageService::remove)));
}

void BackendServer::addControlRoutes() {
    // Does what setControlHandler does without its test-mode check, which is not needed here
    // because start() calls this function only in test mode.
    auto control = [this](const QString& name, Handler handler) {
        Route r;
        r.handler = std::move(handler);
        r.control = true;
        addRoute(kControl + name, std::move(r));
    };
    control(QStringLiteral("GetJournal"),
            [this](const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
                // No else branch is needed: when parsing fails, parse has already answered the
                // call.
                if (const auto req = parse<cloud::GetJournalRequest>(call, bytes))
                    call->reply(serialize(
                        m_journal.read(QString::fromStdString(req->method()), req->after_seq())));
            });
    control(QStringLiteral("ClearJournal"),
            [this](const std::shared_ptr<ServerCall>& call, const QByteArray&) {
                m_journal.clear();
                call->reply(serialize(cloud::ClearJournalResponse()));
            });
    control(QStringLiteral("SetScript"),
            [this](const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
                const auto req = parse<cloud::SetScriptRequest>(call, bytes);
                if (!req)
                    return;
                // dispatch takes scripts by method name, so one without a name could never be
                // played; refusing it shows the mistake to the test at once.
                if (req->script().method().empty())
                    return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                      QStringLiteral("a script names its method"));
                m_scripts.add(req->script());
                call->reply(serialize(cloud::SetScriptResponse()));
            });
    control(QStringLiteral("ClearScripts"),
            [this](const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
                if (const auto req = parse<cloud::ClearScriptsRequest>(call, bytes)) {
                    m_scripts.clear(QString::fromStdString(req->method()));
                    call->reply(serialize(cloud::ClearScriptsResponse()));
                }
            });
    control(QStringLiteral("WriteDocument"),
            [this](const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
                const auto req = parse<cloud::WriteRequest>(call, bytes);
                if (!req)
                    return;
                // A test's own writes stand for the backend's: they count, never refused.
                auto commit = m_documents->serverWrite(*req, std::nullopt, QuotaCheck::CountOnly);
                // The store's error is passed on as a gRPC status, so a test sees why its write
                // failed and not just that it did.
                if (!commit)
                    return call->finish(toGrpcStatus(commit.error()));
                cloud::WriteResponse response;
                response.set_commit_time_micros(*commit);
                call->reply(serialize(response));
            });
    // Builds the handler for either kind of token, so the two minting methods differ only in the
    // kind they capture.
    auto mint = [this](TokenService::Kind kind) {
        return [this, kind](const std::shared_ptr<ServerCall>& call, const QByteArray& bytes) {
            const auto req = parse<cloud::MintTokenRequest>(call, bytes);
            if (!req)
                return;
            // Revocations and call rates are both kept by uid, so a token without one would belong
            // to no account.
            if (req->uid().empty())
                return call->fail(grpc::StatusCode::INVALID_ARGUMENT,
                                  QStringLiteral("a token names a uid"));
            cloud::MintTokenResponse response;
            const Principal principal{QString::fromStdString(req->uid()),
                                      QString::fromStdString(req->email())};
            // An expiry that was not sent is passed as nullopt, which keeps it apart from an
            // explicit 0 seconds.
            response.set_token(m_tokens
                                   ->mint(kind, principal,
                                          req->has_expires_in_seconds()
                                              ? std::optional(req->expires_in_seconds())
                                              : std::nullopt)
                                   .toStdString());
            call->reply(serialize(response));
        };
    };
    control(QStringLiteral("MintCustomToken"), mint(TokenService::Kind::Custom));
    control(QStringLiteral("MintIdToken"), mint(TokenService::Kind::Id));
    control(QStringLiteral("GetOutbox"),
            [this](const std::shared_ptr<ServerCall>& call, const QByteArray&) {
                cloud::GetOutboxResponse response;
                for (const auto& mail : m_outbox.mails())
                    *response.add_mails() = mail;
                call->reply(serialize(response));
            });
}

} // namespace mavunt::backend
