/*
 * Sends requests through one network manager and turns each finished reply into a JsonAnswer for
 * the caller's callback. Failures take the same path as successes, so the callback tells them
 * apart with ok() and gets its wording from problem().
 */
#include "json_http.h"

#include "core/logger.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace mavunt::backend::app {

QString JsonAnswer::problem() const {
    if (status == 0)
        return QStringLiteral("%1 did not answer").arg(service);
    // API errors say "message"; OAuth errors "error_description" and "error".
    for (const char* key : {"message", "error_description", "error"}) {
        // A missing or non-string value reads as empty, so a 400 whose "error" is an object ends
        // as "<service> answered 400".
        const QString words = body.value(QLatin1String(key)).toString();
        if (!words.isEmpty())
            return words;
    }
    return QStringLiteral("%1 answered %2").arg(service).arg(status);
}

JsonHttp::JsonHttp(QString service, QString logTag, QObject* parent)
    : QObject(parent), m_service(std::move(service)), m_logTag(std::move(logTag)),
      m_network(new QNetworkAccessManager(this)) {}

void JsonHttp::send(QNetworkRequest request, const QByteArray& verb, const QByteArray& body,
                    JsonDone done) {
    request.setTransferTimeout(kTimeoutMs);
    request.setRawHeader("Accept", "application/json");
    // Only the path is kept for the log, which leaves the query string out.
    const QString path = request.url().path();
    QNetworkReply* reply = m_network->sendCustomRequest(request, verb, body);
    connect(reply, &QNetworkReply::finished, this, [this, reply, path, done = std::move(done)] {
        // The reply is still emitting its signal here, so deletion is deferred; it stays readable
        // below.
        reply->deleteLater();
        JsonAnswer answer;
        answer.service = m_service;
        // Without an HTTP response the attribute is unset and converts to 0.
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
        // A 200 holding a JSON array, or a 204 with no body, also becomes status 0 and fails ok().
        if (document.isObject())
            answer.body = document.object();
        else
            answer.status = 0;
        if (!answer.ok())
            core::logger.warning(QStringLiteral("%1 %2 call failed").arg(m_logTag, m_service),
                                 QStringLiteral("%1 %2").arg(path).arg(answer.status));
        done(answer);
    });
}

} // namespace mavunt::backend::app
