#pragma once

#include "core/result.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace mavunt::media {

// True when the text, trimmed, parses as a link whose scheme is http or https (any case).
bool isHttpUrl(const QString& text);

// What one GET left on disk.
struct HttpDownload {
    int status = 0;
    // The response's Content-Type; empty when it had none.
    QString contentType;
    // The response's Content-Length; -1 when it had none.
    qint64 contentLength = -1;
    // The bytes written to path (status 200 only).
    qint64 bytes = 0;
    QString path;
};

// Streams a GET of an http or https link into `path`, written as `path` + a ".part" name and
// renamed over `path` only once the whole body arrived with status 200, so a cut-off download
// never passes for a file. Any other status is a result with that status and nothing on disk. A
// link of another scheme fails with invalid-argument, a network failure or a stall of 30 s with
// unavailable, a file that cannot be written with internal.
QCoro::Task<core::Result<HttpDownload>> downloadToFile(QNetworkAccessManager& network, QUrl url,
                                                       QString path);

} // namespace mavunt::media
