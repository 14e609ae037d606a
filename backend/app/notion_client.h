#pragma once

#include "json_http.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

namespace mavunt::backend::app {

// The backend's side of Notion: the public integration's OAuth client (the code grant) and the
// page creation it makes with a user's access token. Every call answers once, on the event loop
// (JsonHttp).
class NotionClient : public QObject {
    Q_OBJECT
public:
    // `origin` gives Notion's address ("http://127.0.0.1:<port>").
    NotionClient(std::function<QString()> origin, QString clientSecret, QString redirectUri,
                 QObject* parent = nullptr);

    void exchangeCode(const QString& code, JsonDone done);
    // `page` is the request body: parent, properties and children.
    void createPage(const QString& accessToken, const QJsonObject& page, JsonDone done);

private:
    std::function<QString()> m_origin;
    QString m_clientSecret;
    QString m_redirectUri;
    JsonHttp* m_http;
};

} // namespace mavunt::backend::app
