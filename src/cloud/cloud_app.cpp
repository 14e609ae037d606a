#include "cloud/cloud_app.h"

#include "cloud/network_auth.h"
#include "cloud/network_document_store.h"
#include "cloud/network_file_storage.h"
#include "core/app_paths.h"
#include "core/logger.h"

#include <grpcpp/security/credentials.h>

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QRandomGenerator>

namespace mavunt::cloud {

namespace {

constexpr quint16 kDefaultPort = 50051;

// Loopback needs no TLS; anything else is reached over TLS with the system's roots.
bool isLoopback(const QString& host) {
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127.")) ||
           host == QLatin1String("::1") || host == QLatin1String("[::1]");
}

QString bucketName(const QString& bucketUrl) {
    const QString prefix = QStringLiteral("gs://");
    QString name = bucketUrl.startsWith(prefix) ? bucketUrl.mid(prefix.size()) : bucketUrl;
    while (name.endsWith(QLatin1Char('/')))
        name.chop(1);
    return name;
}

} // namespace

CloudAppOptions CloudAppOptions::builtIn(const core::DotEnv& env) {
    CloudAppOptions options;
    options.apiKey = QStringLiteral("local");
    options.appId = QStringLiteral("1:000000000000:desktop:mavunt");
    options.messagingSenderId = QStringLiteral("000000000000");
    options.projectId = QStringLiteral("mavunt-local");
    options.authDomain = QStringLiteral("mavunt-local.localhost");
    options.storageBucket = QStringLiteral("mavunt-uploads");
    options.measurementId = QStringLiteral("G-LOCAL");
    options.host = env.value(QStringLiteral("CLOUD_GRPC_HOST"), QStringLiteral("localhost"));
    bool ok = false;
    const uint port = env.value(QStringLiteral("CLOUD_GRPC_PORT")).toUInt(&ok);
    options.port = ok && port > 0 && port <= 65535 ? quint16(port) : kDefaultPort;
    return options;
}

std::shared_ptr<CloudApp> CloudApp::initialize(CloudAppOptions options,
                                               CloudAppDependencies dependencies) {
    return std::shared_ptr<CloudApp>(new CloudApp(std::move(options), std::move(dependencies)));
}

CloudApp::CloudApp(CloudAppOptions options, CloudAppDependencies dependencies)
    : m_options(std::move(options)), m_dependencies(std::move(dependencies)) {
    if (!m_dependencies.credentials)
        m_dependencies.credentials = std::make_shared<db::MemorySecureStorage>();
    if (!m_dependencies.channels)
        m_dependencies.channels = std::make_shared<wire::ChannelMaker>();
    const QString target = QStringLiteral("%1:%2").arg(m_options.host).arg(m_options.port);
    auto credentials = isLoopback(m_options.host)
                           ? grpc::InsecureChannelCredentials()
                           : grpc::SslCredentials(grpc::SslCredentialsOptions());
    wire::ChannelSettings settings;
    settings.maxReceiveBytes = 16 * 1024 * 1024;
    // Kept channels also keep their connection, as one process talking to one backend should.
    m_channel = m_dependencies.channels->shared(target.toStdString(), credentials, settings);
}

CloudApp::~CloudApp() {
    // Stores and storages wait for their calls; the channel and the auth go after them.
    m_storages.clear();
    m_stores.clear();
    if (m_crashReports)
        m_crashReports->detachFromCrashHook();
}

QCoro::Task<core::Status> CloudApp::enablePersistence() {
    if (m_cache)
        co_return core::Status();
    QByteArray key = m_dependencies.cacheKey;
    if (key.isEmpty()) {
        const QString name = QString::fromLatin1(kCacheKeyName);
        auto stored = co_await m_dependencies.credentials->read(name);
        if (!stored)
            co_return stored.error();
        if (stored->has_value())
            key = QByteArray::fromHex((*stored)->toLatin1());
        if (key.size() != 32) {
            key.resize(32);
            QRandomGenerator::system()->generate(
                reinterpret_cast<quint32*>(key.data()),
                reinterpret_cast<quint32*>(key.data() + key.size()));
            auto writing =
                m_dependencies.credentials->write(name, QString::fromLatin1(key.toHex()));
            const core::Status written = co_await writing;
            if (!written)
                co_return written;
        }
    }
    const QString path = m_dependencies.cachePath.isEmpty()
                             ? core::AppPaths::dataDir() + QStringLiteral("/cloud_cache.db")
                             : m_dependencies.cachePath;
    auto cache = DocumentCache::open(path, key, core::clockOr(m_dependencies.clock));
    if (!cache && path != QLatin1String(":memory:")) {
        core::logger.warning(
            QStringLiteral("[Firebase] the offline cache could not be opened; starting a new one"));
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        cache = DocumentCache::open(path, key, core::clockOr(m_dependencies.clock));
    }
    if (!cache)
        co_return cache.error();
    m_cache = std::move(*cache);
    co_return core::Status();
}

CloudAuth* CloudApp::auth() {
    if (!m_auth)
        m_auth = std::make_unique<NetworkCloudAuth>(m_channel, m_dependencies.credentials,
                                                    core::clockOr(m_dependencies.clock));
    if (!m_restoreStarted) {
        m_restoreStarted = true;
        m_auth->startRestore();
    }
    return m_auth.get();
}

QCoro::Task<CloudAuth*> CloudApp::authRestored() {
    CloudAuth* instance = auth();
    if (!m_auth->isRestored())
        co_await qCoro(m_auth.get(), &NetworkCloudAuth::restored);
    co_return instance;
}

QCoro::Task<core::Result<QString>> CloudApp::idToken(bool forceRefresh) {
    if (!m_auth || !m_auth->currentUser())
        co_return core::Error::make(core::errc::kNoCurrentUser);
    auto token = co_await m_auth->getIdToken(forceRefresh);
    if (!token)
        core::logger.warning(QStringLiteral("[Firebase] no ID token for the call: ") +
                             core::errcToString(token.error().code));
    co_return token;
}

DocumentStore* CloudApp::firestore(const QString& databaseId) {
    const QString id =
        databaseId.isEmpty() ? QString::fromLatin1(DocumentStore::kDefaultDatabase) : databaseId;
    auto& store = m_stores[id];
    if (!store) {
        auth();
        store = std::make_unique<NetworkDocumentStore>(
            m_channel, id, [this](bool force) { return idToken(force); }, m_cache.get());
    }
    return store.get();
}

FileStorage* CloudApp::storage(const QString& bucketUrl) {
    const QString bucket = bucketName(bucketUrl.isEmpty() ? m_options.storageBucket : bucketUrl);
    auto& storage = m_storages[bucket];
    if (!storage) {
        auth();
        storage = std::make_unique<NetworkFileStorage>(
            m_channel, bucket, [this](bool force) { return idToken(force); });
    }
    return storage.get();
}

Analytics* CloudApp::analytics() {
    if (!m_analytics)
        m_analytics = std::make_unique<LocalAnalytics>(m_dependencies.analyticsPath,
                                                       core::clockOr(m_dependencies.clock));
    return m_analytics.get();
}

CrashReports* CloudApp::crashReports() {
    if (!m_crashReports) {
        m_crashReports = std::make_unique<LocalCrashReports>(m_dependencies.crashReportsPath,
                                                             core::clockOr(m_dependencies.clock));
        m_crashReports->attachToCrashHook();
    }
    return m_crashReports.get();
}

PushTokens* CloudApp::pushTokens() {
    if (!m_pushTokens)
        m_pushTokens = std::make_unique<LocalPushTokens>();
    return m_pushTokens.get();
}

} // namespace mavunt::cloud
