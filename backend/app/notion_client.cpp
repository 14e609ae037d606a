/*
 * Sends two kinds of request to Notion, the exchange of an authorization code for a token and the
 * creation of a page, both as compact JSON by POST. The client keeps no token: the caller gets it
 * from the exchange's answer and passes it in again for each page. The answers go to the caller's
 * callback through the shared JsonHttp object, which is a child of the client.
 */
#include "notion_client.h"

#include "notion_stand_in.h"
#include "oauth_stand_ins.h"

#include <QJsonDocument>
#include <QNetworkRequest>

namespace mavunt::backend::app {

NotionClient::NotionClient(std::function<QString()> origin, QString clientSecret,
                           QString redirectUri, QObject* parent)
    : QObject(parent), m_origin(std::move(origin)), m_clientSecret(std::move(clientSecret)),
      m_redirectUri(std::move(redirectUri)),
      m_http(new JsonHttp(QStringLiteral("Notion"), QStringLiteral("[notion]"), this)) {}

void NotionClient::exchangeCode(const QString& code, JsonDone done) {
    // The origin is asked for at each request and not kept, so a change of the server's address is
    // followed.
    QNetworkRequest request(QUrl(m_origin() + QLatin1String(kNotionTokenPath)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // HTTP Basic wants the id and the secret joined by a colon and then encoded as one string.
    request.setRawHeader(
        "Authorization",
        "Basic " + (QByteArray(kNotionClientId) + ':' + m_clientSecret.toUtf8()).toBase64());
    const QJsonObject body{{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("redirect_uri"), m_redirectUri}};
    m_http->send(request, "POST", QJsonDocument(body).toJson(QJsonDocument::Compact),
                 std::move(done));
}

void NotionClient::createPage(const QString& accessToken, const QJsonObject& page, JsonDone done) {
    QNetworkRequest request(QUrl(m_origin() + QLatin1String(kNotionPagesPath)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    request.setRawHeader("Notion-Version", kNotionVersion);
    m_http->send(request, "POST", QJsonDocument(page).toJson(QJsonDocument::Compact),
                 std::move(done));
}

} // namespace mavunt::backend::app
