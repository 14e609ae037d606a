/*
 * Turns each CRM operation into one HTTP request to HubSpot and hands the answer to the caller's
 * callback. Token requests go through grant, which adds the client's credentials to a form;
 * contact calls go straight to send with a user's access token. No token is kept here: the caller
 * takes it from a grant's answer and passes it to each later call.
 */
#include "hubspot_client.h"

#include "hubspot_stand_in.h"
#include "oauth_stand_ins.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace mavunt::backend::app {

// The JsonHttp is a child of this object, so Qt deletes it together with the client.
HubSpotClient::HubSpotClient(std::function<QString()> origin, QString clientSecret,
                             QString redirectUri, QObject* parent)
    : QObject(parent), m_origin(std::move(origin)), m_clientSecret(std::move(clientSecret)),
      m_redirectUri(std::move(redirectUri)),
      m_http(new JsonHttp(QStringLiteral("HubSpot"), QStringLiteral("[crm]"), this)) {}

void HubSpotClient::exchangeCode(const QString& code, Done done) {
    // OAuth requires the redirect URI here to equal the one used when the code was requested, or
    // the exchange is refused.
    grant({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
           {QStringLiteral("redirect_uri"), m_redirectUri},
           {QStringLiteral("code"), code}},
          std::move(done));
}

void HubSpotClient::refresh(const QString& refreshToken, Done done) {
    grant({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
           {QStringLiteral("refresh_token"), refreshToken}},
          std::move(done));
}

void HubSpotClient::contactProperties(const QString& accessToken, Done done) {
    send("GET", QLatin1String(kHubSpotPropertiesPath), accessToken, {}, {}, std::move(done));
}

void HubSpotClient::findContactByEmail(const QString& accessToken, const QString& email,
                                       Done done) {
    const QJsonObject filter{{QStringLiteral("propertyName"), QStringLiteral("email")},
                             {QStringLiteral("operator"), QStringLiteral("EQ")},
                             {QStringLiteral("value"), email}};
    // One exact match on the email, limited to a single result, so the answer holds at most one
    // contact.
    const QJsonObject body{
        {QStringLiteral("filterGroups"),
         QJsonArray{QJsonObject{{QStringLiteral("filters"), QJsonArray{filter}}}}},
        {QStringLiteral("properties"), QJsonArray{QStringLiteral("email")}},
        {QStringLiteral("limit"), 1}};
    send("POST", QLatin1String(kHubSpotSearchPath), accessToken, "application/json",
         QJsonDocument(body).toJson(QJsonDocument::Compact), std::move(done));
}

void HubSpotClient::createContact(const QString& accessToken, const QJsonObject& properties,
                                  Done done) {
    send("POST", QLatin1String(kHubSpotContactsPath), accessToken, "application/json",
         QJsonDocument(QJsonObject{{QStringLiteral("properties"), properties}})
             .toJson(QJsonDocument::Compact),
         std::move(done));
}

void HubSpotClient::updateContact(const QString& accessToken, const QString& id,
                                  const QJsonObject& properties, Done done) {
    // The id is encoded because it becomes a path segment: "a/b" is sent as "a%2Fb" and cannot
    // reach another path.
    send("PATCH",
         QLatin1String(kHubSpotContactsPath) + QLatin1Char('/') +
             QString::fromLatin1(QUrl::toPercentEncoding(id)),
         accessToken, "application/json",
         QJsonDocument(QJsonObject{{QStringLiteral("properties"), properties}})
             .toJson(QJsonDocument::Compact),
         std::move(done));
}

void HubSpotClient::grant(const QList<std::pair<QString, QString>>& fields, Done done) {
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("client_id"), QString::fromLatin1(kHubSpotClientId));
    form.addQueryItem(QStringLiteral("client_secret"), m_clientSecret);
    // QUrlQuery leaves "+" as it is, and a form decoder reads that as a space, so values are
    // encoded first: "a+b" goes out as "a%2Bb".
    for (const auto& [key, value] : fields)
        form.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    // The empty access token makes send leave out the Authorization header; the form identifies
    // the client.
    send("POST", QLatin1String(kHubSpotTokenPath), QString(), "application/x-www-form-urlencoded",
         form.toString(QUrl::FullyEncoded).toLatin1(), std::move(done));
}

void HubSpotClient::send(const QByteArray& verb, const QString& path, const QString& accessToken,
                         const QByteArray& contentType, const QByteArray& body, Done done) {
    // The origin is asked for on each request, so a changed address applies from the next call on.
    QNetworkRequest request(QUrl(m_origin() + path));
    // Empty for the GET, which has no body to describe.
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (!accessToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + accessToken.toLatin1());
    m_http->send(request, verb, body, std::move(done));
}

} // namespace mavunt::backend::app
