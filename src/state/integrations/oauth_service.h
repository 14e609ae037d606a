#pragma once

#include "core/awaiting.h"
#include "core/dot_env.h"
#include "core/result.h"
#include "core/timer_source.h"
#include "state/integrations/hubspot_auth.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace mavunt::api {
class NotionGrpcInterface;
}

namespace mavunt::state {

// Where the notes service's consent page is and where it sends the browser back to.
struct NotionOAuthConfig {
    // NOTION_CLIENT_ID.
    QString clientId;
    // NOTION_API_HOST: the service's API origin ("https://api.notion.com").
    QString apiOrigin;
    // The product's page that forwards the service's callback to the app (WEB_APP_HOST +
    // "/oauth/notion/callback").
    QString redirectUri;

    // From "release.env" (`env`): NOTION_CLIENT_ID, NOTION_API_HOST, WEB_APP_HOST (https unless
    // it names its scheme).
    static NotionOAuthConfig fromEnvironment(const core::DotEnv& env);
};

// The integrations' OAuth returns and the notes service: the program hands it every deep link;
// "mavunt://notion/oauth" completes a pending Notion connect that carries the same state,
// "mavunt://hubspot/oauth" goes to the HubSpot connection's return.
class MavuntOAuthService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kArea = "[OAuth]";
    static constexpr std::chrono::seconds kConnectTimeout{300};

    MavuntOAuthService(api::NotionGrpcInterface* notion, std::function<NotionOAuthConfig()> config,
                       OpenUrl openUrl, std::shared_ptr<core::TimerSource> timers,
                       HubSpotConnection* hubspot = nullptr, QObject* parent = nullptr);

    // Logs that the service is ready and gives it.
    MavuntOAuthService* init();
    // One deep link (the program's links, the start link included).
    void handleDeepLink(const QUrl& link);

    // Opens the consent page and waits (300 s at most) for its return with this call's state;
    // then has the backend exchange the code. A later connect ends this one at once with false.
    QCoro::Task<bool> connectNotion();
    // The page the backend wrote the meeting to. Fails with "Notion connection required" when
    // the workspace must be connected first, else with the call's or the server's failure.
    QCoro::Task<core::Result<QString>> uploadMeetingToNotion(QString meetingId);

    bool hasPendingConnect() const { return m_pending != nullptr; }

signals:
    // An OAuth return link arrived (provider "notion" or "hubspot"); never logged whole.
    void oauthReturned(const QString& provider, const QUrl& link);

private:
    void completePending(std::optional<QString> code);

    // None: every connect and upload fails (a program part without the API).
    api::NotionGrpcInterface* m_notion;
    std::function<NotionOAuthConfig()> m_config;
    OpenUrl m_openUrl;
    std::shared_ptr<core::TimerSource> m_timers;
    QPointer<HubSpotConnection> m_hubspot;
    core::TaskScope m_tasks;
    std::shared_ptr<core::Completion<std::optional<QString>>> m_pending;
    QString m_pendingState;
    std::unique_ptr<core::TimerSource::Handle> m_pendingLimit;
};

// A random one-time state for a consent page (128 bits, URL-safe).
QString newOAuthState();

} // namespace mavunt::state
