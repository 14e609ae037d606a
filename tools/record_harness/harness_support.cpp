#include "harness_support.h"

#include "core/dot_env.h"
#include "db/db_services.h"
#include "db/engine/database.h"
#include "db/realm_setup.h"
#include "db/schema/meeting_objects.h"
#include "db/schema/schema.h"
#include "db/secure_storage.h"
#include "local_backend.h"
#include "wait_for.h"

#include <QPointer>
#include <QProcess>
#include <QRandomGenerator>

#include <grpcpp/create_channel.h>

#include <cstdio>
#include <unistd.h>

namespace mavunt::harness {

namespace {

// The API's view of the harness's one signed-in user.
class HarnessSession : public api::SessionInfo, public api::IdTokenSource {
public:
    HarnessSession(QString uid, cloud::CloudAuth* auth) : m_uid(std::move(uid)), m_auth(auth) {}

    QString uid() const override { return m_uid; }
    bool hasUserRecord() const override { return true; }
    std::optional<QString> deviceId() const override {
        return QStringLiteral("record-harness-device");
    }
    bool hasSignedInUser() const override { return m_auth && m_auth->currentUser().has_value(); }
    // The auth object is held weakly, so once it is gone this gives an error instead of a token,
    // and hasSignedInUser() turns false.
    QCoro::Task<core::Result<QString>> idToken(bool forceRefresh) override {
        QPointer<cloud::CloudAuth> auth = m_auth;
        if (!auth)
            co_return core::Error::make(core::errc::kUninitialized,
                                        QStringLiteral("the harness is signed out"));
        auto getting = auth->getIdToken(forceRefresh);
        co_return co_await getting;
    }

private:
    QString m_uid;
    QPointer<cloud::CloudAuth> m_auth;
};

// Passes upload progress on to the message layer; the first report is the crash tests' moment
// "upload".
class PausingProgressSink : public media::UploadProgressSink {
public:
    explicit PausingProgressSink(sync::MeetingMessageSyncService* target) : m_target(target) {}
    // The pause comes before the report is passed on, so a run held here has not yet told the
    // message layer of any progress.
    bool setUploadProgress(const QString& messageId, int percent) override {
        pauseIfAsked(QStringLiteral("upload"));
        return m_target->setUploadProgress(messageId, percent);
    }

private:
    sync::MeetingMessageSyncService* m_target;
};

// The key must be exactly 32 bytes, given as 64 hex digits. Unset or of another length, it is
// replaced by a random key that differs on each call, so runs sharing a database file need the
// variable set.
QByteArray databaseKey() {
    const QByteArray hex = qgetenv("MAVUNT_DB_KEY");
    QByteArray key = QByteArray::fromHex(hex);
    if (key.size() == 32)
        return key;
    key.resize(32);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(key.data()),
                                         reinterpret_cast<quint32*>(key.data() + 32));
    return key;
}

} // namespace

int fail(const QString& message) {
    std::fprintf(stderr, "mavunt-record-harness: %s\n", qPrintable(message));
    return 2;
}

void printLine(const QString& line) {
    std::fprintf(stdout, "%s\n", qPrintable(line));
    // Piped output is buffered; without the flush a reader would not see the "paused" line, as
    // pauseIfAsked never returns after printing it.
    std::fflush(stdout);
}

double probedSeconds(const QString& path) {
    QProcess probe;
    // ffprobe prints the bare number, so "12.340000" becomes 12.34. The "file:" prefix keeps a
    // colon in the path from being read as a protocol.
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                 QStringLiteral("format=duration"), QStringLiteral("-of"),
                 QStringLiteral("default=noprint_wrappers=1:nokey=1"),
                 QStringLiteral("file:") + path});
    // Also false when ffprobe cannot be started, so a missing tool gives 0.0 just as a timeout
    // after 30 seconds does.
    if (!probe.waitForFinished(30000))
        return 0.0;
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble();
}

int reportSent(const db::Database& database, const QString& messageId,
               const std::optional<QString>& ogg) {
    const auto row = database.find<db::RMeetingMessage>(db::PrimaryKey(messageId));
    const QString state = row ? row->state : QStringLiteral("missing");
    const QString storage =
        row && !row->storagePath.isEmpty() ? row->storagePath : QStringLiteral("-");
    const double seconds = ogg ? probedSeconds(*ogg) : 0.0;
    // One arg() call fills all four places in a single pass, so a "%1" inside a value is not
    // replaced again.
    printLine(QStringLiteral("sent message=%1 state=%2 storage=%3 seconds=%4")
                  .arg(messageId, state, storage, QString::number(seconds, 'f', 2)));
    // The line is printed either way; 0 needs an ogg file, the state "sent" and a storage path.
    // The measured length does not count.
    return ogg && state == QStringLiteral("sent") && row && !row->storagePath.isEmpty() ? 0 : 1;
}

void pauseIfAsked(const QString& moment) {
    if (qEnvironmentVariable("MAVUNT_HARNESS_PAUSE_AT") != moment)
        return;
    printLine(QStringLiteral("paused: ") + moment);
    // pause() returns after a handled signal, hence the loop: the process stays here until it is
    // killed.
    for (;;)
        ::pause();
}

core::Status openDatabase(db::DbServices& db, const QString& dir) {
    // The queue is set even when opening fails; the realm is set only on success.
    db.queue = std::make_unique<db::WriteQueue>();
    auto opened =
        db::Database::open(dir + QStringLiteral("/mavunt.db"), databaseKey(), db::mavuntSchema());
    if (!opened)
        return opened.error();
    db.realm = std::move(opened.value());
    return {};
}

core::Result<std::shared_ptr<cloud::CloudApp>> signIn(int backendPort, const QString& dir) {
    testing::ControlClient control(grpc::CreateChannel("127.0.0.1:" + std::to_string(backendPort),
                                                       grpc::InsecureChannelCredentials()));
    const auto token = control.mintCustomToken(kUid, QStringLiteral("harness@example.com"));
    if (!token)
        return core::Error::make(token.error().code,
                                 QStringLiteral("backend control: ") + token.error().message);
    cloud::CloudAppOptions options = cloud::CloudAppOptions::builtIn(core::DotEnv());
    options.host = QStringLiteral("127.0.0.1");
    options.port = quint16(backendPort);
    cloud::CloudAppDependencies dependencies;
    dependencies.credentials = std::make_shared<db::MemorySecureStorage>();
    dependencies.cachePath = dir + QStringLiteral("/cloud_cache.db");
    auto cloudApp = cloud::CloudApp::initialize(options, dependencies);
    // Waits for the restore to end before signing in, so the two do not overlap.
    testing::waitTask(cloudApp->authRestored());
    const auto user = testing::waitTask(cloudApp->auth()->signInWithCustomToken(*token));
    if (!user)
        return core::Error::make(user.error().code,
                                 QStringLiteral("sign-in: ") + user.error().message);
    return cloudApp;
}

MessageLayer::MessageLayer(db::DbServices& db, const std::shared_ptr<cloud::CloudApp>& app,
                           const QString& documentsDir, int backendPort)
    : m_api(m_env, db.realmUtils, db.appSettings), m_media(&db.realmUtils),
      m_messages(db.realmUtils, m_media, m_api.meetings) {
    // Both addresses get the same port. They are loaded, and the session ports set, before init()
    // is called on the client.
    m_env.loadFromText(QStringLiteral("GRPC_HOST=127.0.0.1\nGRPC_PORT=%1\nAI_GRPC_HOST="
                                      "127.0.0.1\nAI_GRPC_PORT=%1\n")
                           .arg(backendPort));
    auto session = std::make_shared<HarnessSession>(kUid, app->auth());
    m_api.ports.session = session;
    m_api.ports.tokens = session;
    m_api.grpcClient.init();
    m_media.setDocumentsDir(documentsDir);
    m_media.setFileStorage(app->storage());
    // The lambda owns the sink, which points back at m_messages, so the lookup must not be used
    // after this MessageLayer is gone.
    m_media.setUploadProgressSinkLookup(
        [sink = std::make_shared<PausingProgressSink>(
             &m_messages)]() -> media::UploadProgressSink* { return sink.get(); });
    m_messages.setDocumentStore(app->firestore());
}

bool MessageLayer::isReady() {
    return m_api.grpcClient.isInitialized();
}

} // namespace mavunt::harness
