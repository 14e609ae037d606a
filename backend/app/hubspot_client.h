#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace mavunt::backend::app {

// What HubSpot answered: the HTTP status (0: no answer, or not JSON) and the JSON body.
struct HubSpotAnswer {
    int status = 0;
    QJsonObject body;

    bool ok() const { return status >= 200 && status < 300; }
    // HubSpot's words for a failure, for the caller's error message; never a token.
    QString problem() const;
};

// The backend's side of HubSpot: the OAuth client of the CRM integration (code and refresh
// grants) and the v3 contact calls it makes with a user's access token. Every call answers once,
// on the event loop; none waits longer than kTimeoutMs.
class HubSpotClient : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 10000;
    using Done = std::function<void(const HubSpotAnswer&)>;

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
    QNetworkAccessManager* m_network;
};

} // namespace mavunt::backend::app
