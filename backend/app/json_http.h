#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;
class QNetworkRequest;

namespace mavunt::backend::app {

// What a JSON web service answered: the HTTP status (0: no answer, or not JSON) and the body.
struct JsonAnswer {
    // The service's name, for messages.
    QString service;
    int status = 0;
    QJsonObject body;

    bool ok() const { return status >= 200 && status < 300; }
    // The service's words for a failure, for the caller's error message; never a token.
    QString problem() const;
};

using JsonDone = std::function<void(const JsonAnswer&)>;

// Requests to one JSON web service. Every request answers once, on the event loop; none waits
// longer than kTimeoutMs. A failed request is logged with its path and status only.
class JsonHttp : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 10000;

    // `logTag` starts the log line of a failure ("[crm]").
    JsonHttp(QString service, QString logTag, QObject* parent = nullptr);

    // `request` names the URL and the headers; the body goes as it is.
    void send(QNetworkRequest request, const QByteArray& verb, const QByteArray& body,
              JsonDone done);

private:
    QString m_service;
    QString m_logTag;
    QNetworkAccessManager* m_network;
};

} // namespace mavunt::backend::app
