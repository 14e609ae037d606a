#pragma once

#include "app_data.h"
#include "download_server.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

namespace mavunt::backend {
class BackendServer;
}

namespace mavunt::backend::app {

class AppService;

// The OAuth clients the stand-ins know, and where they may send the browser back to.
inline constexpr const char* kHubSpotClientId = "mavunt-local-crm";
inline constexpr const char* kNotionClientId = "c4e9a1f0-7d3b-4e62-a8c5-3f1b9d0e6a24";
inline constexpr const char* kHubSpotCallbackPath = "/crm/hubspot/callback";
inline constexpr const char* kNotionCallbackPath = "/oauth/notion/callback";

// "http://127.0.0.1:<HTTP port>".
QString localOrigin(BackendServer& server);

HttpResponse htmlPage(int status, const QByteArray& reason, const QString& title,
                      const QString& message);
// A 302 to `target` whose page also carries the link (id "continue").
HttpResponse redirectTo(const QUrl& target, const QString& title, const QString& message);

// For the stand-ins' JSON APIs: an answer; a request's body (none when it is not a JSON object);
// the time as the APIs write it (ISO 8601, UTC, milliseconds).
HttpResponse jsonResponse(int status, const QByteArray& reason, const QJsonObject& body);
std::optional<QJsonObject> jsonRequestBody(const HttpRequest& request);
QString isoNow();

// A one-time authorisation code of a stand-in (`kind` "hubspot" or "notion") for the redirect
// URI it was issued to, asked for from the client address; redeeming it again, late or for
// another URI fails. Empty when the address (or the store) holds too many waiting codes.
QString issueCode(AppData& data, const QString& kind, const QString& redirectUri,
                  const QString& address);
bool redeemCode(AppData& data, const QString& kind, const QString& code,
                const QString& redirectUri);

// Removes the codes, HubSpot states and HubSpot access tokens that expired by `now` (UNIX
// seconds), used or not; gives how many. The stand-ins run it every kPurgeIntervalMs.
int purgeExpiredGrants(AppData& data, qint64 now);
inline constexpr int kPurgeIntervalMs = 60 * 1000;

// The consent pages of both services ("/hubspot/oauth/authorize", "/v1/oauth/authorize") and the
// product's Notion callback page.
void registerOAuthStandIns(AppService& service);

} // namespace mavunt::backend::app
