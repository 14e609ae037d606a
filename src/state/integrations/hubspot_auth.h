#pragma once

#include "core/awaiting.h"
#include "core/result.h"
#include "core/task_scope.h"
#include "core/timer_source.h"
#include "state/integrations/hubspot_token_store.h"

#include "crm_integration.pb.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mavunt::api {
class CrmClientService;
class CrmIntegrationServiceClient;
} // namespace mavunt::api

namespace mavunt::state {

// Asks the system to open a link in the browser; false when it could not.
using OpenUrl = std::function<bool(const QUrl&)>;

// The connection's announcements, and the one-time states of the connects under way: a return
// link counts only for a state handed out here and not yet ended. One per program, held by the
// state services.
class HubSpotAuthEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    void notifyConnected() { emit connected(); }
    void addPending(const QString& state) { m_pending.insert(state); }
    bool isPending(const QString& state) const {
        return !state.isEmpty() && m_pending.contains(state);
    }
    void endPending(const QString& state) { m_pending.remove(state); }
    // The user refused the consent of a pending connect.
    void notifyRefused(const QString& state) {
        if (isPending(state))
            emit refused(state);
    }

signals:
    void connected();
    void refused(const QString& state);

private:
    QSet<QString> m_pending;
};

// Polls `check` every 2 s for 45 s, then waits up to 45 s more for a connected event whose check
// passes: true as soon as a check passes, false when the time is up, when the connect of `state`
// is refused, or when `owner` goes. Time runs on `timers`.
QCoro::Task<bool> waitForConnected(std::function<QCoro::Task<bool>()> check,
                                   HubSpotAuthEvents& events, core::TimerSource& timers,
                                   core::Owner owner, QString state = {});

// Where the consent page is and the state it carries.
struct HubSpotAuthUrl {
    QUrl url;
    QString state;
};

// Connecting: the token store first, then the server; else the consent page in the browser and
// the wait for its return.
class HubSpotExternalAuth {
public:
    using BuildAuthUrl =
        std::function<QCoro::Task<core::Result<HubSpotAuthUrl>>(QString uid, QStringList scopes)>;
    using CheckServerConnected = std::function<QCoro::Task<bool>()>;

    struct Parts {
        BuildAuthUrl buildAuthUrl;
        CheckServerConnected checkServerConnected;
        HubSpotTokenStore& tokens;
        HubSpotAuthEvents& events;
        OpenUrl openUrl;
        std::shared_ptr<core::TimerSource> timers;
        core::Owner owner;
    };
    explicit HubSpotExternalAuth(Parts parts) : m_p(std::move(parts)) {}

    QCoro::Task<bool> isConnected();
    // True once connected; false when the browser does not open or the wait ends without a
    // connection; an error when the consent page's address cannot be had.
    QCoro::Task<core::Result<bool>> connect(QString uid);

private:
    Parts m_p;
};

// What the screens hold; it forwards to its HubSpotExternalAuth.
class HubSpotAuthRepository {
public:
    explicit HubSpotAuthRepository(HubSpotExternalAuth auth) : m_auth(std::move(auth)) {}
    QCoro::Task<bool> isConnected() { return m_auth.isConnected(); }
    QCoro::Task<core::Result<bool>> connect(QString uid) { return m_auth.connect(std::move(uid)); }

private:
    HubSpotExternalAuth m_auth;
};

// What a HubSpot connection is built from; the program holds one set, screens copy it.
struct HubSpotParts {
    api::CrmClientService& crm;
    HubSpotTokenStore& tokens;
    HubSpotAuthEvents& events;
    std::function<QString()> uid;
    OpenUrl openUrl;
    std::shared_ptr<core::TimerSource> timers;
};

// The connection operations of one caller (the sync button, the defaults screen, the link
// handler) over one CRM client: the app-wide one, or one of the caller's own.
class HubSpotConnection : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kArea = "[HubSpot]";
    static constexpr const char* kNotConnected = "HubSpot OAuth not connected";
    static constexpr const char* kConnectedToast = "HubSpot 연결 완료";

    // The calls go through the app-wide client.
    explicit HubSpotConnection(HubSpotParts parts, QObject* parent = nullptr);
    // The calls go through `ownClient`.
    HubSpotConnection(HubSpotParts parts, const api::CrmIntegrationServiceClient& ownClient,
                      QObject* parent = nullptr);
    ~HubSpotConnection() override;

    HubSpotAuthRepository& repository() { return m_repository; }
    api::CrmClientService& crm() { return m_parts.crm; }
    HubSpotTokenStore& tokens() { return m_parts.tokens; }
    QString uid() const { return m_parts.uid ? m_parts.uid() : QString(); }
    api::CrmIntegrationServiceClient client();

    // The server's token for the signed-in user, stored when it has time left: true when it
    // has; otherwise (also after a failed call) the token store's answer.
    QCoro::Task<bool> checkServerConnected();
    // Connected, or connected now through the consent page; on false says kNotConnected.
    QCoro::Task<core::Result<bool>> ensureHubSpotOAuth();
    // ensureHubSpotOAuth as grpcWithRetry's confirmation.
    std::function<QCoro::Task<bool>()> ensureAuth();
    // A token with time left: the server's, the stored one, or one after a new consent. When the
    // server asks for a new authorisation the stored token is forgotten first. Fails with
    // "unauthenticated" when the user did not connect, and with "failed" when the authorisation
    // itself failed (its page's address could not be had, or it gave no token).
    QCoro::Task<core::Result<QString>> getFreshHubSpotToken(QString uid);
    // "mavunt://hubspot/oauth?state=…" (or "…?error=…&state=…"): counts only for a pending
    // connect's state; then the token is taken from the server, never from the link.
    QCoro::Task<void> handleOAuthReturn(QUrl link);

signals:
    // A message for the user (a snackbar or toast); `error` for the failure colour.
    void notice(const QString& text, bool error);

private:
    QCoro::Task<core::Result<crm::GetHubSpotTokenResponse>> askServerToken(QString uid,
                                                                           bool withRetry);
    QCoro::Task<void> storeServerToken(crm::GetHubSpotTokenResponse response, QString uid);
    // ensureHubSpotOAuth, then the server's token.
    QCoro::Task<core::Result<QString>> connectAndAskToken(QString uid);
    static core::Error notConnected();
    // None: the app-wide client.
    HubSpotConnection(HubSpotParts parts,
                      std::unique_ptr<api::CrmIntegrationServiceClient> ownClient, QObject* parent);

    HubSpotParts m_parts;
    std::unique_ptr<api::CrmIntegrationServiceClient> m_ownClient;
    core::TaskScope m_tasks;
    HubSpotAuthRepository m_repository;
};

} // namespace mavunt::state
