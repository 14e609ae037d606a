#pragma once

#include "support/real_work.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QTest>
#include <QUrl>

namespace mavunt::testing {

// What an HTTP server answered: its status (0 when none came), body and Location header.
struct HttpAnswer {
    int status = 0;
    QByteArray body;
    QString location;
};

// Waits for the reply to finish and takes its answer; the reply goes.
inline HttpAnswer finishReply(QNetworkReply* reply, int timeoutMs = kRealWorkWaitMs) {
    (void)QTest::qWaitFor([reply] { return reply->isFinished(); }, timeoutMs);
    HttpAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply->readAll(), QString::fromLatin1(reply->rawHeader("Location"))};
    reply->deleteLater();
    return answer;
}

// A plain GET straight to the server (no proxy).
inline HttpAnswer httpGet(const QUrl& url, int timeoutMs = kRealWorkWaitMs) {
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    return finishReply(manager.get(QNetworkRequest(url)), timeoutMs);
}

} // namespace mavunt::testing
