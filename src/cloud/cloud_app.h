#pragma once

#include "cloud/analytics.h"
#include "cloud/cloud_auth.h"
#include "cloud/crash_reports.h"
#include "cloud/document_cache.h"
#include "cloud/document_store.h"
#include "cloud/file_storage.h"
#include "cloud/push_tokens.h"
#include "core/clock.h"
#include "core/dot_env.h"
#include "db/secure_storage.h"

#include "wire/channel_maker.h"

#include <grpcpp/channel.h>

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <map>
#include <memory>

namespace mavunt::cloud {

class NetworkCloudAuth;

// The options of the cloud app. The project identifiers are kept for the same call shapes as a
// hosted platform; the local backend reads none of them. Host and port name the backend.
struct CloudAppOptions {
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString authDomain;
    QString storageBucket;
    QString measurementId;
    QString host;
    quint16 port = 0;

    // The program's own options; the backend address from `env` (CLOUD_GRPC_HOST,
    // CLOUD_GRPC_PORT) when it is loaded, else localhost:50051.
    static CloudAppOptions builtIn(const core::DotEnv& env);
};

// What the app brings from outside the cloud layer.
struct CloudAppDependencies {
    // The secure store; sessions and the cache key live there. Without it they live in memory.
    std::shared_ptr<db::SecureStorageBackend> credentials;
    // The cache file; "cloud_cache.db" in the app's data folder when empty.
    QString cachePath;
    // The raw 32-byte key of the cache file; when empty one is made and kept in the credentials.
    QByteArray cacheKey;
    // Sinks of analytics and crash reports; the defaults are in the app's data folder.
    QString analyticsPath;
    QString crashReportsPath;
    // Where the app's channel comes from: one per backend address, shared by every app made
    // with the same maker. Without one the app has a maker of its own.
    std::shared_ptr<wire::ChannelMaker> channels;
    // The time the sign-in and the cache read; it outlives the app. Unset: the computer's clock.
    const core::Clock* clock = nullptr;
};

// One initialised cloud app: its channel to the backend and the service instances made from it.
// Instances are made on first use and live as long as the app.
class CloudApp {
public:
    static constexpr const char* kCacheKeyName = "@cloud-cache-key";

    static std::shared_ptr<CloudApp> initialize(CloudAppOptions options,
                                                CloudAppDependencies dependencies = {});
    ~CloudApp();

    const CloudAppOptions& options() const { return m_options; }
    std::shared_ptr<grpc::Channel> channel() const { return m_channel; }

    // Keeps what the document stores read in the encrypted cache file. Without it reads need the
    // server. A cache that cannot be opened with its key is a lost cache: it is made anew.
    QCoro::Task<core::Status> enablePersistence();
    bool isPersistenceEnabled() const { return m_cache != nullptr; }

    CloudAuth* auth();
    // Waits until a stored session has been read, so that currentUser() is meaningful.
    QCoro::Task<CloudAuth*> authRestored();
    // The default database for an empty id.
    DocumentStore* firestore(const QString& databaseId = {});
    // "gs://bucket" or a bare bucket name; the options' bucket when empty.
    FileStorage* storage(const QString& bucketUrl = {});
    Analytics* analytics();
    CrashReports* crashReports();
    PushTokens* pushTokens();

private:
    CloudApp(CloudAppOptions options, CloudAppDependencies dependencies);
    QCoro::Task<core::Result<QString>> idToken(bool forceRefresh);

    CloudAppOptions m_options;
    CloudAppDependencies m_dependencies;
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<DocumentCache> m_cache;
    std::unique_ptr<NetworkCloudAuth> m_auth;
    bool m_restoreStarted = false;
    std::map<QString, std::unique_ptr<DocumentStore>> m_stores;
    std::map<QString, std::unique_ptr<FileStorage>> m_storages;
    std::unique_ptr<LocalAnalytics> m_analytics;
    std::unique_ptr<LocalCrashReports> m_crashReports;
    std::unique_ptr<LocalPushTokens> m_pushTokens;
};

} // namespace mavunt::cloud
