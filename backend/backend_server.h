#pragma once

#include "access_rules.h"
#include "backend_store.h"
#include "call_rates.h"
#include "document_service.h"
#include "download_server.h"
#include "server_call.h"
#include "speech/recognizer.h"
#include "speech/recognizer_slots.h"
#include "storage_service.h"
#include "test_control.h"
#include "token_service.h"

#include "core/result.h"

#include <grpcpp/server.h>

#include <QHash>
#include <QObject>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace mavunt::backend {

struct BackendOptions {
    static constexpr quint16 kDefaultPort = 50051;
    static constexpr quint16 kDefaultHttpPort = 50052;

    quint16 port = kDefaultPort;
    // Unset: the default HTTP port, or a free one when the gRPC port is chosen freely.
    std::optional<quint16> httpPort;
    // Where the database, the objects and the token key live; unused in memory mode.
    QString dataDir;
    bool memory = false;
    bool test = false;
    QString tokenKeyFile;
    qint64 idTokenSeconds = TokenService::kDefaultIdTokenSeconds;
    // Lifetime of the access tokens the HubSpot stand-in hands out (HubSpot's own: 30 minutes).
    qint64 hubspotTokenSeconds = 1800;
    // The client secret the CRM integration and the HubSpot stand-in share; empty: a fresh one
    // per run. Tests set it to speak to the stand-in's token endpoint themselves.
    QString hubspotClientSecret;
    // The same for the Notion integration and its stand-in.
    QString notionClientSecret;
    // A file (owner-only) that every outbox mail is appended to whole, its address unmasked, for
    // the developer's terminal; the log masks the address. Empty: none.
    QString outboxFile;

    // What one user may hold of the live speech-to-text service.
    struct SpeechLimits {
        int streamsPerUser = 3;
        // The configuration must arrive within the client's own handshake time.
        qint64 firstMessageTimeoutMs = 10000;
        // A stream that has sent no audio for this long is closed.
        qint64 silenceTimeoutMs = 60000;
        // How far a stream's audio may run ahead of real time (counted from its configuration).
        qint64 maxLeadMs = 10000;
        // The most processor time a stream's recogniser may still take after the client's
        // half-close; within it, what the queued audio needs (RecognizerOptions::workAfterEnd).
        // Beyond it the rest is dropped.
        qint64 workAfterEndMs = 30000;
        // Recognisers alive at once over all streams and file recognitions; whoever is beyond
        // them waits in one queue (RecognizerSlots). Each holds its model (some ninety
        // megabytes), so this bounds the service's memory; each decodes on a processor of its
        // own, so the default follows the machine (defaultRecognisers).
        int recognisers = defaultRecognisers();
        // One per processor, at least two (a stream and a file beside it) and at most sixteen
        // (some one and a half gigabytes of models).
        static int defaultRecognisers();
        // How long a stream (or a file) holds its recogniser before giving it up, at its next
        // pause, to another user's stream (or file) that waits; a holder gives it up after a
        // quarter of that to a waiter that has waited half of it, and a stream that finds no
        // pause within a quarter more is cut there. With up to twice as many users talking as
        // recognisers, a waiting stream thus has its recogniser within a turn and a half
        // (RecognizerTurns), inside the grace its queued audio gets (twice maxLeadMs).
        qint64 turnMs = 10000;
        // A stream that has heard no speech for this long (silence, or no audio at all) gives its
        // recogniser's slot up until speech comes again.
        qint64 quietReleaseMs = 10000;
        // How a live stream's recogniser decodes and ends its utterances. Every utterance is
        // decoded a second time, as a whole, for its final: the first pass, normalised by what
        // came before, loses words the recogniser finds when given the utterance alone
        // (bench/recording/bench_live_transcription). Its text is shown meanwhile as an interim.
        speech::DecoderSettings decoder{.secondPass = speech::DecoderSettings::SecondPass::Always};
    };
    SpeechLimits speech;

    // Calls per user, and per client address, of each kind (`--rate kind=count`).
    CallRateLimits rates;
    // What one user's files (with their metadata) and documents may hold in all, in bytes
    // (`--storage-quota-mb`).
    qint64 storageQuotaBytes = 10000LL * 1000 * 1000;
};

// The local backend: one gRPC server on loopback for the cloud services and the program's own
// services, plus the HTTP server of download URLs. Every call goes through one generic handler, so
// that each is journaled, scripted and checked for its bearer token in the same way.
class BackendServer : public QObject {
    Q_OBJECT
public:
    // Handles a call from its first message on; it must finish the call sooner or later.
    using Handler =
        std::function<void(const std::shared_ptr<ServerCall>&, const QByteArray& first)>;

    explicit BackendServer(BackendOptions options, QObject* parent = nullptr);
    ~BackendServer() override;

    core::Status start();
    void stop();

    const BackendOptions& options() const { return m_options; }
    quint16 port() const { return m_port; }
    quint16 httpPort() const { return m_download ? m_download->port() : 0; }

    // Serves one of the program's methods (a later piece of the backend fills them in).
    void setHandler(const QString& method, Handler handler);
    // Closes calls of the method whose first message has not come within the time
    // (DEADLINE_EXCEEDED).
    void setFirstMessageTimeout(const QString& method, qint64 timeoutMs);
    // Adds a method to the test-control service; nothing without the test flag.
    void setControlHandler(const QString& name, Handler handler);

    // Ends every credential of the user: its refresh tokens, and every token issued until now.
    core::Status revokeCredentials(const QString& uid);
    // Whether the token the principal came from was issued before a revocation.
    bool isRevoked(const Principal& principal);

    TokenService& tokens() { return *m_tokens; }
    BackendStore& store() { return *m_store; }
    Outbox& outbox() { return m_outbox; }
    DocumentService& documents() { return *m_documents; }
    StorageService& storage() { return *m_storage; }
    AccessRules& rules() { return *m_rules; }
    // The recognisers' pool that speech streams and file recognitions share.
    const std::shared_ptr<speech::RecognizerSlots>& recognizers() const { return m_recognizers; }
    // Set once the server has started.
    DownloadServer* downloadServer() { return m_download.get(); }

private:
    struct Route {
        Handler handler;
        bool streaming = false;
        bool control = false;
        // Carries its credential in the request rather than as a bearer token.
        bool signIn = false;
        // 0: the first message may take as long as the client likes.
        qint64 firstMessageTimeoutMs = 0;
    };

    void addRoute(const QString& method, Route route);
    void addCloudRoutes();
    void addControlRoutes();
    void startCall(const std::shared_ptr<ServerCall>& call);
    // By value: the handler that calls it is dropped on the way.
    void dispatch(std::shared_ptr<ServerCall> call, QByteArray first);

    BackendOptions m_options;
    std::shared_ptr<speech::RecognizerSlots> m_recognizers;
    std::unique_ptr<QTemporaryDir> m_memoryDir;
    std::unique_ptr<BackendStore> m_store;
    std::unique_ptr<TokenService> m_tokens;
    std::unique_ptr<AccessRules> m_rules;
    std::unique_ptr<StorageQuota> m_quota;
    std::unique_ptr<DocumentService> m_documents;
    std::unique_ptr<StorageService> m_storage;
    std::unique_ptr<DownloadServer> m_download;
    CallRates m_callRates;
    // Documents and objects read per caller (the `reads` rate).
    ReadBudget m_reads;
    CallJournal m_journal;
    ScriptBook m_scripts;
    Outbox m_outbox{&m_journal};
    QHash<QString, Route> m_routes;
    std::unique_ptr<grpc::CallbackGenericService> m_service;
    std::unique_ptr<grpc::Server> m_server;
    quint16 m_port = 0;
    // uid -> revoked until (µs), 0 for none; read from the store on first use.
    QHash<QString, qint64> m_revokedUntil;
};

} // namespace mavunt::backend
