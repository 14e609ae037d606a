#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QString>
#include <QUrl>

// The body of a plain GET on loopback (a download URL of the local backend), or what arrived
// within 30 s.
inline QByteArray httpGet(const QString& url) {
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
    QSignalSpy done(reply, &QNetworkReply::finished);
    done.wait(30000);
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}
