#include "hubspot_client.h"

#include "hubspot_stand_in.h"
#include "oauth_stand_ins.h"

#include "core/logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace mavunt::backend::app {

QString HubSpotAnswer::problem() const {
    if (status == 0)
        return QStringLiteral("HubSpot did not answer");
    const QString message = body.value(QStringLiteral("message")).toString();
    return message.isEmpty() ? QStringLiteral("HubSpot answered %1").arg(status) : message;
}

HubSpotClient::HubSpotClient(std::function<QString()> origin, QString clientSecret,
                             QString redirectUri, QObject* parent)
    : QObject(parent), m_origin(std::move(origin)), m_clientSecret(std::move(clientSecret)),
      m_redirectUri(std::move(redirectUri)), m_network(new QNetworkAccessManager(this)) {}

void HubSpotClient::exchangeCode(const QString& code, Done done) {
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
    for (const auto& [key, value] : fields)
        form.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    send("POST", QLatin1String(kHubSpotTokenPath), QString(), "application/x-www-form-urlencoded",
         form.toString(QUrl::FullyEncoded).toLatin1(), std::move(done));
}

void HubSpotClient::send(const QByteArray& verb, const QString& path, const QString& accessToken,
                         const QByteArray& contentType, const QByteArray& body, Done done) {
    QNetworkRequest request(QUrl(m_origin() + path));
    request.setTransferTimeout(kTimeoutMs);
    request.setRawHeader("Accept", "application/json");
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    if (!accessToken.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + accessToken.toLatin1());
    QNetworkReply* reply = m_network->sendCustomRequest(request, verb, body);
    connect(reply, &QNetworkReply::finished, this, [reply, path, done = std::move(done)] {
        reply->deleteLater();
        HubSpotAnswer answer;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        if (document.isObject())
            answer.body = document.object();
        else
            answer.status = 0;
        if (!answer.ok())
            core::logger.warning(QStringLiteral("[crm] HubSpot call failed"),
                                 QStringLiteral("%1 %2").arg(path).arg(answer.status));
        done(answer);
    });
}

} // namespace mavunt::backend::app
