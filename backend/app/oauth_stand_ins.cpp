// Local stand-ins for the OAuth consent pages of HubSpot and Notion, in their public forms
// (client_id, redirect_uri, scope or owner, state; the browser comes back to redirect_uri with
// code and state, or error and state), and the product's page that forwards Notion's callback to
// the app. No real service is reached.
#include "oauth_stand_ins.h"

#include "app_service.h"
#include "backend_server.h"

#include "core/instant.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUrlQuery>

namespace mavunt::backend::app {

namespace {

constexpr qint64 kCodeLifetimeSeconds = 5 * 60;

qint64 nowSeconds() {
    return core::Instant::nowUtc().micros() / 1000000;
}

QString codeRecord(const QString& kind, const QString& code) {
    return QStringLiteral("oauthCodes/%1-%2").arg(kind, AppData::hashSecret(code));
}

QUrl withQuery(QString base, const QList<std::pair<QString, QString>>& items) {
    QUrl url(base);
    QUrlQuery query(url);
    for (const auto& [key, value] : items)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query);
    return url;
}

HttpResponse consentPage(const QString& service, const QUrl& allow, const QUrl& deny) {
    const QString body =
        QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head><body>"
            "<h1>%1</h1><p>Mavunt asks to use your %1 account.</p>"
            "<p><a id=\"allow\" href=\"%2\">Allow</a> <a id=\"deny\" href=\"%3\">Deny</a></p>"
            "</body></html>")
            .arg(service.toHtmlEscaped(), allow.toString(QUrl::FullyEncoded).toHtmlEscaped(),
                 deny.toString(QUrl::FullyEncoded).toHtmlEscaped());
    return HttpResponse{200, "OK", "text/html; charset=utf-8", body.toUtf8(), {}};
}

// The consent page of one service: the client and its redirect URI must be the registered
// ones, and a state must come along; Allow hands out a one-time code.
std::optional<HttpResponse> consent(AppData& data, const HttpRequest& request,
                                    const QString& service, const QString& kind,
                                    const QString& clientId, const QString& redirectUri) {
    const QUrlQuery query(request.url);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (query.queryItemValue(QStringLiteral("client_id")) != clientId ||
        query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) != redirectUri ||
        state.isEmpty())
        return htmlPage(400, "Bad Request", service,
                        QStringLiteral("This authorisation request is not valid."));
    const QString code = issueCode(data, kind, redirectUri);
    if (code.isEmpty())
        return htmlPage(500, "Internal Server Error", service,
                        QStringLiteral("The authorisation failed."));
    return consentPage(
        service,
        withQuery(redirectUri, {{QStringLiteral("code"), code}, {QStringLiteral("state"), state}}),
        withQuery(redirectUri, {{QStringLiteral("error"), QStringLiteral("access_denied")},
                                {QStringLiteral("state"), state}}));
}

} // namespace

QString localOrigin(BackendServer& server) {
    return QStringLiteral("http://127.0.0.1:%1").arg(server.httpPort());
}

HttpResponse htmlPage(int status, const QByteArray& reason, const QString& title,
                      const QString& message) {
    const QString body =
        QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title>"
                       "</head><body><h1>%1</h1><p>%2</p></body></html>")
            .arg(title.toHtmlEscaped(), message.toHtmlEscaped());
    return HttpResponse{status, reason, "text/html; charset=utf-8", body.toUtf8(), {}};
}

HttpResponse redirectTo(const QUrl& target, const QString& title, const QString& message) {
    const QByteArray location = target.toString(QUrl::FullyEncoded).toLatin1();
    const QString body =
        QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title>"
                       "</head><body><h1>%1</h1><p>%2</p>"
                       "<p><a id=\"continue\" href=\"%3\">Open Mavunt</a></p></body></html>")
            .arg(title.toHtmlEscaped(), message.toHtmlEscaped(),
                 QString::fromLatin1(location).toHtmlEscaped());
    return HttpResponse{302, "Found", "text/html; charset=utf-8", body.toUtf8(), location};
}

HttpResponse jsonResponse(int status, const QByteArray& reason, const QJsonObject& body) {
    return HttpResponse{status,
                        reason,
                        "application/json;charset=utf-8",
                        QJsonDocument(body).toJson(QJsonDocument::Compact),
                        {}};
}

std::optional<QJsonObject> jsonRequestBody(const HttpRequest& request) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QString isoNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString issueCode(AppData& data, const QString& kind, const QString& redirectUri) {
    const QString code = AppData::newSecret();
    const core::DocMap record{{QStringLiteral("redirectUri"), redirectUri},
                              {QStringLiteral("expiresAt"), nowSeconds() + kCodeLifetimeSeconds}};
    if (!data.putRecord(codeRecord(kind, code), record))
        return {};
    return code;
}

bool redeemCode(AppData& data, const QString& kind, const QString& code,
                const QString& redirectUri) {
    if (code.isEmpty())
        return false;
    const QString path = codeRecord(kind, code);
    const auto record = data.record(path);
    if (!record)
        return false;
    (void)data.deleteRecord(path);
    return record->value(QStringLiteral("expiresAt")).toInt().value_or(0) > nowSeconds() &&
           record->value(QStringLiteral("redirectUri")).toString().value_or(QString()) ==
               redirectUri;
}

void registerOAuthStandIns(AppService& service) {
    AppData& data = service.data();
    BackendServer& server = service.server();
    server.downloadServer()->addRoute(
        [&data, &server](const HttpRequest& request) -> std::optional<HttpResponse> {
            const QString path = request.url.path();
            if (path == QLatin1String("/hubspot/oauth/authorize"))
                return consent(data, request, QStringLiteral("HubSpot"), QStringLiteral("hubspot"),
                               QString::fromLatin1(kHubSpotClientId),
                               localOrigin(server) + QLatin1String(kHubSpotCallbackPath));
            if (path == QLatin1String("/v1/oauth/authorize"))
                return consent(data, request, QStringLiteral("Notion"), QStringLiteral("notion"),
                               QString::fromLatin1(kNotionClientId),
                               localOrigin(server) + QLatin1String(kNotionCallbackPath));
            if (path != QLatin1String(kNotionCallbackPath))
                return std::nullopt;
            // The product's page: Notion's answer goes on to the app as it came, with its state.
            const QUrlQuery query(request.url);
            QList<std::pair<QString, QString>> items;
            for (const char* key : {"code", "error", "state"}) {
                const QString name = QString::fromLatin1(key);
                if (query.hasQueryItem(name))
                    items.append({name, query.queryItemValue(name, QUrl::FullyDecoded)});
            }
            return redirectTo(withQuery(QStringLiteral("mavunt://notion/oauth"), items),
                              QStringLiteral("Notion"),
                              QStringLiteral("You can go back to Mavunt now."));
        });
}

} // namespace mavunt::backend::app
