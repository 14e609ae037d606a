#pragma once

#include "cloud/auth.grpc.pb.h"
#include "cloud/cloud_auth.h"
#include "cloud/shared_result.h"
#include "core/clock.h"
#include "core/task_scope.h"
#include "db/secure_storage.h"

#include <grpcpp/channel.h>

#include <memory>

namespace mavunt::cloud {

// Sign-in against the local backend. The refresh token and the account are kept in the secure
// store so that the session survives a restart; ID tokens live in memory only.
class NetworkCloudAuth : public CloudAuth {
    Q_OBJECT
public:
    static constexpr const char* kSessionKey = "cloud-auth-session";
    // A token this close to its expiry is refreshed before use.
    static constexpr qint64 kRefreshMarginMicros = 60LL * 1000 * 1000;

    // Token ages are read from `clock`, which outlives the auth.
    NetworkCloudAuth(std::shared_ptr<grpc::Channel> channel,
                     std::shared_ptr<db::SecureStorageBackend> credentials,
                     const core::Clock& clock = core::Clock::system(), QObject* parent = nullptr);

    // Reads a stored session; until it has run, the auth state is unknown and not yet emitted.
    QCoro::Task<void> restore();
    // restore(), owned by the auth.
    void startRestore() { m_tasks.start(restore()); }
    bool isRestored() const { return m_restored; }

    std::optional<CloudUser> currentUser() const override;
    QMetaObject::Connection authStateChanges(QObject* context, StateCallback fn) override;
    QCoro::Task<core::Result<QString>> getIdToken(bool forceRefresh = false) override;
    QCoro::Task<core::Result<CloudUser>> signInWithCustomToken(QString customToken) override;
    QCoro::Task<core::Status> signOut() override;

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

signals:
    void restored();

private:
    struct Session {
        CloudUser user;
        QString refreshToken;
        QString idToken;
        qint64 idTokenExpiresMicros = 0;
    };

    QCoro::Task<core::Result<QString>> refresh();
    QCoro::Task<void> runRefresh(std::shared_ptr<SharedResult<core::Result<QString>>> shared);
    QCoro::Task<void> persist();
    void setSession(std::optional<Session> session);

    std::unique_ptr<Auth::Stub> m_stub;
    std::shared_ptr<db::SecureStorageBackend> m_credentials;
    const core::Clock& m_clock;
    std::optional<Session> m_session;
    std::shared_ptr<SharedResult<core::Result<QString>>> m_refreshing;
    std::chrono::milliseconds m_timeout{10000};
    bool m_restored = false;
    // Bumped by every sign-in and sign-out, so that a refresh that started before one is dropped.
    quint64 m_generation = 0;
    core::TaskScope m_tasks;
};

} // namespace mavunt::cloud
