// Local stand-ins for the OAuth consent pages of HubSpot and Notion, in their public forms
// (client_id, redirect_uri, scope or owner, state; the browser comes back to redirect_uri with
// code and state, or error and state), and the product's page that forwards Notion's callback to
// the app. No real service is reached.
#include "oauth_stand_ins.h"

#include "app_service.h"
#include "backend_server.h"

#include "core/instant.h"
#include "core/logger.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>

namespace mavunt::backend::app {

namespace {

constexpr qint64 kCodeLifetimeSeconds = 5 * 60;
// Codes waiting to be redeemed: pressing Allow needs no sign-in, so their number is bounded per
// service and browser (the client address: the stand-in's consent signs nobody in, so the
// browser is the user it knows), and, far above, per service for the store; what a state may
// hold is bounded too. One visitor's presses use up their own allowance, nobody else's.
constexpr int kMaxOpenCodesPerAddress = 20;
constexpr int kMaxOpenCodes = 10000;
constexpr qsizetype kMaxStateLength = 512;
const QString kCodeRecords = QStringLiteral("oauthCodes");

qint64 nowSeconds() {
    return core::Instant::nowUtc().micros() / 1000000;
}

QString codeRecord(const QString& kind, const QString& code) {
    return QStringLiteral("%1/%2-%3").arg(kCodeRecords, kind, AppData::hashSecret(code));
}

QUrl withQuery(QString base, const QList<std::pair<QString, QString>>& items) {
    QUrl url(base);
    QUrlQuery query(url);
    for (const auto& [key, value] : items)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query);
    return url;
}

// The page asks; only pressing Allow (a form sent with POST) issues a code, so that loading the
// page, which anybody may do without signing in, stores nothing.
HttpResponse consentPage(const QString& service, const QString& action,
                         const QList<std::pair<QString, QString>>& fields, const QUrl& deny) {
    QString hidden;
    for (const auto& [name, value] : fields)
        hidden += QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">")
                      .arg(name.toHtmlEscaped(), value.toHtmlEscaped());
    const QString body =
        QStringLiteral(
            "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>%1</title></head><body>"
            "<h1>%1</h1><p>Mavunt asks to use your %1 account.</p>"
            "<form id=\"allow\" method=\"post\" action=\"%2\">%3"
            "<button type=\"submit\">Allow</button></form>"
            "<p><a id=\"deny\" href=\"%4\">Deny</a></p></body></html>")
            .arg(service.toHtmlEscaped(), action.toHtmlEscaped(), hidden,
                 deny.toString(QUrl::FullyEncoded).toHtmlEscaped());
    return HttpResponse{200, "OK", "text/html; charset=utf-8", body.toUtf8(), {}};
}

// Where a consent page's Allow goes: the page's own path and this.
constexpr QLatin1StringView kAllowSuffix{"/allow"};

// The fields of a consent request: the query of the page, or the form its Allow sends.
QUrlQuery consentFields(const HttpRequest& request) {
    if (request.method != "POST")
        return QUrlQuery(request.url);
    QByteArray form = request.body;
    form.replace('+', "%20"); // a form writes spaces as '+'
    return QUrlQuery(QString::fromLatin1(form));
}

// The consent page of one service: the client and its redirect URI must be the registered
// ones, and a state must come along. A GET shows the page; its Allow hands out a one-time code.
std::optional<HttpResponse> consent(AppData& data, RateLimiter& pages, const HttpRequest& request,
                                    const QString& service, const QString& kind,
                                    const QString& clientId, const QString& redirectUri) {
    const bool allow = request.url.path().endsWith(kAllowSuffix);
    if (!pages.admit(clientAddressKey(request.peer)))
        return htmlPage(429, "Too Many Requests", service,
                        QStringLiteral("Too many requests from here. Try again in a minute."));
    if (allow ? request.method != "POST" : request.method != "GET" && request.method != "HEAD")
        return htmlPage(405, "Method Not Allowed", service,
                        QStringLiteral("This page is read, and its Allow sent, nothing else."));
    const QUrlQuery query = consentFields(request);
    const auto field = [&query](const char* name) {
        return query.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded);
    };
    const QString state = field("state");
    if (field("client_id") != clientId || field("redirect_uri") != redirectUri || state.isEmpty() ||
        state.size() > kMaxStateLength)
        return htmlPage(400, "Bad Request", service,
                        QStringLiteral("This authorisation request is not valid."));
    if (allow) {
        const QString code = issueCode(data, kind, redirectUri, request.peer.toString());
        if (code.isEmpty())
            return htmlPage(429, "Too Many Requests", service,
                            QStringLiteral("Too many authorisations are waiting; try again in a "
                                           "few minutes."));
        return redirectTo(withQuery(redirectUri, {{QStringLiteral("code"), code},
                                                  {QStringLiteral("state"), state}}),
                          service, QStringLiteral("You can go back to Mavunt now."));
    }
    QList<std::pair<QString, QString>> fields;
    for (const char* name :
         {"client_id", "redirect_uri", "state", "scope", "owner", "response_type"}) {
        if (query.hasQueryItem(QString::fromLatin1(name)))
            fields.append({QString::fromLatin1(name), field(name)});
    }
    return consentPage(
        service, request.url.path() + kAllowSuffix, fields,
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

QString issueCode(AppData& data, const QString& kind, const QString& redirectUri,
                  const QString& address) {
    const auto open = data.records(
        kCodeRecords, {{QStringLiteral("kind"), cloud::FilterOp::Equal, core::DocValue(kind)},
                       {QStringLiteral("expiresAt"), cloud::FilterOp::GreaterThan,
                        core::DocValue(nowSeconds())}});
    const auto fromAddress = std::count_if(open.begin(), open.end(), [&address](const auto& code) {
        return code.fields.value(QStringLiteral("address")).toString() == address;
    });
    if (fromAddress >= kMaxOpenCodesPerAddress || open.size() >= kMaxOpenCodes)
        return {};
    const QString code = AppData::newSecret();
    const core::DocMap record{{QStringLiteral("kind"), kind},
                              {QStringLiteral("redirectUri"), redirectUri},
                              {QStringLiteral("address"), address},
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

int purgeExpiredGrants(AppData& data, qint64 now) {
    int purged = 0;
    const auto expired = [now](const char* field) {
        return cloud::QueryFilter{QString::fromLatin1(field), cloud::FilterOp::LessThanOrEqual,
                                  core::DocValue(now)};
    };
    const QList<std::pair<QString, const char*>> stores{
        {kCodeRecords, "expiresAt"},
        {QStringLiteral("hubspotStates"), "expiresAt"},
        {QStringLiteral("hubspotTokens"), "expiresAt"}};
    for (const auto& [collection, field] : stores) {
        for (const cloud::StoredDocument& record : data.records(collection, {expired(field)})) {
            if (data.deleteRecord(record.path))
                ++purged;
        }
    }
    return purged;
}

void registerOAuthStandIns(AppService& service) {
    AppData& data = service.data();
    RateLimiter& pages = service.rates().pages;
    // Codes, states and access tokens that ran out go from the store, whether used or not.
    auto* purge = new QTimer(&service);
    purge->setInterval(std::chrono::milliseconds(kPurgeIntervalMs));
    QObject::connect(purge, &QTimer::timeout, &service, [&data] {
        if (const int purged = purgeExpiredGrants(data, nowSeconds()); purged > 0)
            core::logger.info(QStringLiteral("[oauth] %1 expired grants removed").arg(purged));
    });
    purge->start();
    BackendServer& server = service.server();
    server.downloadServer()->addRoute(
        [&data, &server, &pages](const HttpRequest& request) -> std::optional<HttpResponse> {
            const QString path = request.url.path();
            if (path == QLatin1String("/hubspot/oauth/authorize") ||
                path == QLatin1String("/hubspot/oauth/authorize") + kAllowSuffix)
                return consent(data, pages, request, QStringLiteral("HubSpot"),
                               QStringLiteral("hubspot"), QString::fromLatin1(kHubSpotClientId),
                               localOrigin(server) + QLatin1String(kHubSpotCallbackPath));
            if (path == QLatin1String("/v1/oauth/authorize") ||
                path == QLatin1String("/v1/oauth/authorize") + kAllowSuffix)
                return consent(data, pages, request, QStringLiteral("Notion"),
                               QStringLiteral("notion"), QString::fromLatin1(kNotionClientId),
                               localOrigin(server) + QLatin1String(kNotionCallbackPath));
            if (path != QLatin1String(kNotionCallbackPath))
                return std::nullopt;
            if (!pages.admit(clientAddressKey(request.peer)))
                return htmlPage(429, "Too Many Requests", QStringLiteral("Notion"),
                                QStringLiteral("Too many requests from here. Try again in a "
                                               "minute."));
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
