#pragma once

#include "json_http.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

namespace mavunt::backend::app {

using HubSpotAnswer = JsonAnswer;

// The backend's side of HubSpot: the OAuth client of the CRM integration (code and refresh
// grants) and the v3 contact calls it makes with a user's access token. Every call answers once,
// on the event loop (JsonHttp).
class HubSpotClient : public QObject {
    Q_OBJECT
public:
    using Done = JsonDone;

    // `origin` gives HubSpot's address ("http://127.0.0.1:<port>").
    HubSpotClient(std::function<QString()> origin, QString clientSecret, QString redirectUri,
                  QObject* parent = nullptr);

    void exchangeCode(const QString& code, Done done);
    void refresh(const QString& refreshToken, Done done);
    void contactProperties(const QString& accessToken, Done done);
    void findContactByEmail(const QString& accessToken, const QString& email, Done done);
    void createContact(const QString& accessToken, const QJsonObject& properties, Done done);
    void updateContact(const QString& accessToken, const QString& id, const QJsonObject& properties,
                       Done done);

private:
    void grant(const QList<std::pair<QString, QString>>& fields, Done done);
    void send(const QByteArray& verb, const QString& path, const QString& accessToken,
              const QByteArray& contentType, const QByteArray& body, Done done);

    std::function<QString()> m_origin;
    QString m_clientSecret;
    QString m_redirectUri;
    JsonHttp* m_http;
};

} // namespace mavunt::backend::app
