#include "media/http_download.h"

#include "core/error_code.h"

#include <QCoroSignal>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUuid>

#include <memory>

namespace mavunt::media {

namespace {
constexpr int kStallMs = 30000;
}

bool isHttpUrl(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QCoro::Task<core::Result<HttpDownload>> downloadToFile(QNetworkAccessManager& network, QUrl url,
                                                       QString path) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        co_return core::Error::make(core::errc::kInvalidArgument,
                                    QStringLiteral("not an http or https link"));
    // A name of its own per download, so two fetches of one link never write the same file.
    const QString partPath = path + QLatin1Char('.') +
                             QUuid::createUuid().toString(QUuid::Id128).left(12) +
                             QStringLiteral(".part");
    auto part = std::make_shared<QFile>(partPath);
    if (!part->open(QIODevice::WriteOnly | QIODevice::Truncate))
        co_return core::Error::make(core::errc::kInternal, QStringLiteral("cannot write ") +
                                                               partPath + QStringLiteral(": ") +
                                                               part->errorString());
    auto writeFailed = std::make_shared<bool>(false);

    QNetworkRequest request(url);
    request.setTransferTimeout(kStallMs);
    QPointer<QNetworkReply> reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, part, writeFailed] {
        const QByteArray chunk = reply->readAll();
        if (!*writeFailed && part->write(chunk) != chunk.size())
            *writeFailed = true;
    });
    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    if (!reply) {
        part->remove();
        co_return core::Error::make(core::errc::kCancelled, QStringLiteral("the download stopped"));
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply.data(), [](QNetworkReply* r) { r->deleteLater(); });
    const QByteArray rest = reply->readAll();
    if (!*writeFailed && part->write(rest) != rest.size())
        *writeFailed = true;

    HttpDownload out;
    out.path = path;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    if (reply->hasRawHeader("Content-Length"))
        out.contentLength = reply->rawHeader("Content-Length").toLongLong();
    const bool flushed = part->flush();
    part->close();

    if (out.status != 0 && out.status != 200) {
        part->remove();
        co_return out;
    }
    if (reply->error() != QNetworkReply::NoError) {
        part->remove();
        co_return core::Error::make(core::errc::kUnavailable, reply->errorString());
    }
    if (*writeFailed || !flushed) {
        part->remove();
        co_return core::Error::make(core::errc::kInternal,
                                    QStringLiteral("cannot write ") + partPath);
    }
    out.bytes = part->size();
    QFile::remove(path);
    if (!part->rename(path)) {
        part->remove();
        co_return core::Error::make(core::errc::kInternal,
                                    QStringLiteral("cannot move the download to ") + path);
    }
    co_return out;
}

} // namespace mavunt::media
