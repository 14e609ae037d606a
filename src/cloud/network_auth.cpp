/*
 * Keeps one signed-in session and hands out ID tokens for it, renewing them at the backend with
 * the refresh token. restore() or a sign-in fills m_session, and getIdToken() serves the token in
 * memory or joins a shared refresh. Sign-in and sign-out go through setSession(), which also
 * invalidates a refresh in flight, and then through persist(), which brings the credential store
 * in line. The object can be deleted while a coroutine waits, so those that use members after a
 * backend call check a QPointer first.
 */
#include "cloud/network_auth.h"

#include "cloud/doc_path.h"
#include "cloud/stub_call.h"
#include "core/clock.h"
#include "core/logger.h"
#include "core/sentry_utils.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace mavunt::cloud {

// Without a credential store a MemorySecureStorage stands in, so the code below needs no null
// checks.
NetworkCloudAuth::NetworkCloudAuth(std::shared_ptr<grpc::Channel> channel,
                                   std::shared_ptr<db::SecureStorageBackend> credentials,
                                   const core::Clock& clock, QObject* parent)
    : CloudAuth(parent), m_stub(Auth::NewStub(channel)),
      m_credentials(credentials ? std::move(credentials)
                                : std::make_shared<db::MemorySecureStorage>()),
      m_clock(clock) {}

QCoro::Task<void> NetworkCloudAuth::restore() {
    QPointer<NetworkCloudAuth> self(this);
    const auto stored = co_await m_credentials->read(QString::fromLatin1(kSessionKey));
    if (!self)
        co_return;
    if (!stored) {
        core::sentryUtils.report(QStringLiteral("[CloudAuth]"),
                                 QStringLiteral("cannot read the stored session"),
                                 stored.error().toString());
    } else if (stored->has_value() && !m_session) {
        // Text that is not a JSON object gives an empty one, whose fields read as empty strings,
        // and the check below then leaves the user signed out. The !m_session test above lets a
        // sign-in that finished during the read win over the stored session.
        const QJsonObject json = QJsonDocument::fromJson((*stored)->toUtf8()).object();
        Session session;
        session.user.uid = json.value(QStringLiteral("uid")).toString();
        session.user.email = json.value(QStringLiteral("email")).toString();
        session.refreshToken = json.value(QStringLiteral("refreshToken")).toString();
        // No ID token is stored, so the first getIdToken() after a restore has to refresh.
        if (!session.user.uid.isEmpty() && !session.refreshToken.isEmpty())
            m_session = std::move(session);
    }
    // Set after a failed read too, so that waiting listeners get an answer, and before the
    // signals, because userChanged handlers do nothing while it is false.
    m_restored = true;
    emit restored();
    if (m_session)
        emit userChanged();
}

std::optional<CloudUser> NetworkCloudAuth::currentUser() const {
    return m_session ? std::optional<CloudUser>(m_session->user) : std::nullopt;
}

QMetaObject::Connection NetworkCloudAuth::authStateChanges(QObject* context, StateCallback fn) {
    QPointer<QObject> guard(context);
    // Reads the user when it runs, not when it is queued, so a change in between is delivered with
    // its newest value.
    auto emitCurrent = [this, guard, fn] {
        if (guard)
            fn(currentUser());
    };
    // The current state comes on the next turn, as every later change does, never inside the call.
    if (m_restored)
        QMetaObject::invokeMethod(context, emitCurrent, Qt::QueuedConnection);
    else
        connect(this, &NetworkCloudAuth::restored, context, emitCurrent, Qt::SingleShotConnection);
    return connect(this, &CloudAuth::userChanged, context, [this, fn] {
        if (m_restored)
            fn(currentUser());
    });
}

// Cuts off a running refresh as well: the new generation makes its answer stale, and dropping
// m_refreshing lets the next getIdToken() start its own. Coroutines already waiting still hold the
// shared result and get kCancelled. userChanged fires only when the user differs, so signing in
// again as the same user replaces the tokens without a signal.
void NetworkCloudAuth::setSession(std::optional<Session> session) {
    const std::optional<CloudUser> before = currentUser();
    m_session = std::move(session);
    ++m_generation;
    m_refreshing.reset();
    if (before != currentUser())
        emit userChanged();
}

// Stores what m_session holds at the call, or removes the entry when it is empty, so setSession()
// must come first. A failure is reported but not returned, and the session in memory stays in
// force.
QCoro::Task<void> NetworkCloudAuth::persist() {
    QPointer<NetworkCloudAuth> self(this);
    core::Status status;
    if (m_session) {
        const QJsonObject json{{QStringLiteral("uid"), m_session->user.uid},
                               {QStringLiteral("email"), m_session->user.email},
                               {QStringLiteral("refreshToken"), m_session->refreshToken}};
        status = co_await m_credentials->write(
            QString::fromLatin1(kSessionKey),
            QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
    } else {
        status = co_await m_credentials->remove(QString::fromLatin1(kSessionKey));
    }
    if (!status)
        core::sentryUtils.report(QStringLiteral("[CloudAuth]"),
                                 QStringLiteral("cannot store the session"),
                                 status.error().toString());
}

QCoro::Task<core::Result<QString>> NetworkCloudAuth::getIdToken(bool forceRefresh) {
    if (!m_session)
        co_return core::Error::make(errc::kNoCurrentUser, QStringLiteral("nobody is signed in"));
    // With an expiry at 4600 s and the margin of 60 s, the token is served while the clock is
    // below 4540 s and refreshed from 4540 s on.
    const bool fresh = !m_session->idToken.isEmpty() &&
                       m_session->idTokenExpiresMicros - kRefreshMarginMicros > m_clock.nowMicros();
    // A copy: QCoro moves from an lvalue that it converts to the task's result type.
    if (fresh && !forceRefresh)
        co_return QString(m_session->idToken);
    // Callers that ask at the same time share one refresh.
    auto shared = m_refreshing;
    if (!shared) {
        shared = std::make_shared<SharedResult<core::Result<QString>>>();
        // Stored before the start, because refresh() clears m_refreshing and that must not happen
        // before it is set. A forced refresh also joins one that is already running.
        m_refreshing = shared;
        m_tasks.start(runRefresh(shared));
    }
    auto waiting = SharedResult<core::Result<QString>>::wait(shared);
    co_return co_await waiting;
}

QCoro::Task<void>
NetworkCloudAuth::runRefresh(std::shared_ptr<SharedResult<core::Result<QString>>> shared) {
    auto result = co_await refresh();
    shared->set(std::move(result));
}

QCoro::Task<core::Result<QString>> NetworkCloudAuth::refresh() {
    QPointer<NetworkCloudAuth> self(this);
    const quint64 generation = m_generation;
    RefreshIdTokenRequest request;
    request.set_refresh_token(m_session->refreshToken.toStdString());
    // No bearer token is set: the refresh token in the request identifies the session.
    wire::CallSetup setup;
    setup.timeout = m_timeout;
    auto response =
        co_await callStub(m_stub.get(), &Auth::StubInterface::async_interface::RefreshIdToken,
                          std::move(request), setup, this);
    if (!self)
        co_return core::Error::make(errc::kCancelled, QStringLiteral("the authentication closed"));
    // A sign-in or sign-out came during the call, so the answer belongs to an old session.
    // m_refreshing is left alone: setSession() has cleared it, and it may already hold a newer
    // refresh.
    if (generation != m_generation || !m_session)
        co_return core::Error::make(errc::kCancelled,
                                    QStringLiteral("the session changed meanwhile"));
    m_refreshing.reset();
    if (!response) {
        // Other failures, such as an unreachable backend, keep the session so that a later call
        // can try again.
        if (response.error().code == errc::kUnauthenticated) {
            // The backend no longer knows the session (revoked, or its data was reset).
            core::logger.warning(QStringLiteral("[CloudAuth] the session has ended; signing out"));
            setSession(std::nullopt);
            co_await persist();
        }
        co_return response.error();
    }
    m_session->idToken = QString::fromStdString(response->id_token());
    // The lifetime counts from the arrival of the answer: 3600 s adds 3,600,000,000 microseconds
    // to the current time.
    m_session->idTokenExpiresMicros =
        m_clock.nowMicros() + response->expires_in_seconds() * 1000000;
    co_return QString(m_session->idToken);
}

QCoro::Task<core::Result<CloudUser>> NetworkCloudAuth::signInWithCustomToken(QString customToken) {
    QPointer<NetworkCloudAuth> self(this);
    SignInWithCustomTokenRequest request;
    request.set_custom_token(customToken.toStdString());
    wire::CallSetup setup;
    setup.timeout = m_timeout;
    auto response = co_await callStub(m_stub.get(),
                                      &Auth::StubInterface::async_interface::SignInWithCustomToken,
                                      std::move(request), setup, this);
    if (!self)
        co_return core::Error::make(errc::kCancelled, QStringLiteral("the authentication closed"));
    if (!response)
        co_return response.error();
    Session session;
    session.user = CloudUser{QString::fromStdString(response->uid()),
                             QString::fromStdString(response->email())};
    session.refreshToken = QString::fromStdString(response->refresh_token());
    session.idToken = QString::fromStdString(response->id_token());
    session.idTokenExpiresMicros = m_clock.nowMicros() + response->expires_in_seconds() * 1000000;
    const CloudUser user = session.user;
    // Must precede setSession(), whose userChanged is ignored by the handlers while the state is
    // not restored.
    m_restored = true;
    setSession(std::move(session));
    co_await persist();
    co_return user;
}

QCoro::Task<core::Status> NetworkCloudAuth::signOut() {
    QPointer<NetworkCloudAuth> self(this);
    if (!m_session)
        co_return core::Status();
    // Copied first, because setSession() drops the session that holds it and the backend call
    // below still needs it.
    const QString refreshToken = m_session->refreshToken;
    setSession(std::nullopt);
    co_await persist();
    if (!self)
        co_return core::Status();
    // Revoking on the backend is a courtesy: the local session is already gone.
    SignOutRequest request;
    request.set_refresh_token(refreshToken.toStdString());
    wire::CallSetup setup;
    setup.timeout = m_timeout;
    auto response = co_await callStub(m_stub.get(), &Auth::StubInterface::async_interface::SignOut,
                                      std::move(request), setup, this);
    if (!response)
        core::logger.debug(QStringLiteral("[CloudAuth] the backend did not take the sign-out: ") +
                           core::errcToString(response.error().code));
    co_return core::Status();
}

} // namespace mavunt::cloud
