#include "media/http_download.h"

#include "core/dot_env.h"
#include "core/error_code.h"
#include "core/private_files.h"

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

constexpr int kMaxRedirects = 5;
// What the network may hold for a reply before the reply is read: a download that arrives faster
// than the disk takes it waits in the socket instead of in memory.
constexpr qint64 kReadBuffer = 1024 * 1024;

bool isHttpScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// A redirect stays on the host it was asked of and never drops from https to http.
bool isSafeRedirect(const QUrl& from, const QUrl& to) {
    if (!to.isValid() || !isHttpScheme(to) ||
        to.host().compare(from.host(), Qt::CaseInsensitive) != 0)
        return false;
    return !(from.scheme().toLower() == QLatin1String("https") &&
             to.scheme().toLower() != QLatin1String("https"));
}

QString megabytes(qint64 bytes) {
    return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
}

// What stopped a download before its end.
struct Stop {
    bool redirectRefused = false;
    bool tooLarge = false;
    bool writeFailed = false;
    qint64 received = 0;
};

} // namespace

bool isHttpUrl(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    const QUrl url(trimmed, QUrl::StrictMode);
    return url.isValid() && isHttpScheme(url);
}

DownloadHosts::DownloadHosts(const core::DotEnv& env) : m_env(env) {}

QStringList DownloadHosts::hosts() const {
    QStringList out;
    for (const QString& host : m_env.value(QLatin1String(kKey)).split(QLatin1Char(','))) {
        if (const QString name = host.trimmed().toLower(); !name.isEmpty())
            out.append(name);
    }
    return out;
}

bool DownloadHosts::allows(const QUrl& url) const {
    const QString host = url.host().toLower();
    return !host.isEmpty() && hosts().contains(host);
}

bool DownloadHosts::isStorageOrigin(const QUrl& url) const {
    const QUrl origin(m_env.value(QLatin1String(kOriginKey)).trimmed());
    if (!origin.isValid() || !isHttpScheme(origin) || origin.host().isEmpty() || !url.isValid() ||
        !isHttpScheme(url))
        return false;
    const auto defaultPort = [](const QUrl& u) {
        return u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    };
    return url.scheme().compare(origin.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(origin.host(), Qt::CaseInsensitive) == 0 &&
           url.port(defaultPort(url)) == origin.port(defaultPort(origin));
}

QCoro::Task<core::Result<HttpDownload>> downloadToFile(QNetworkAccessManager& network,
                                                       const DownloadHosts& hosts, QUrl url,
                                                       QString path, qint64 maxBytes,
                                                       std::chrono::milliseconds stall) {
    if (!url.isValid() || !isHttpScheme(url))
        co_return core::Error::make(core::errc::kInvalidArgument,
                                    QStringLiteral("not an http or https link"));
    if (!hosts.allows(url))
        co_return core::Error::make(core::errc::kPermissionDenied,
                                    QStringLiteral("downloads come only from the storage's hosts, "
                                                   "not from ") +
                                        url.host());
    // A name of its own per download, so two fetches of one link never write the same file.
    const QString partPath = path + QLatin1Char('.') +
                             QUuid::createUuid().toString(QUuid::Id128).left(12) +
                             QStringLiteral(".part");
    auto part = std::make_shared<QFile>(partPath);
    if (const core::Status opened =
            core::openOwnerOnly(*part, QIODevice::WriteOnly | QIODevice::Truncate);
        !opened)
        co_return core::Error::make(core::errc::kInternal, opened.error().message);
    auto stop = std::make_shared<Stop>();

    QNetworkRequest request(url);
    request.setTransferTimeout(int(stall.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    QPointer<QNetworkReply> reply = network.get(request);
    reply->setReadBufferSize(kReadBuffer);
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply, url, stop](const QUrl& to) {
        if (isSafeRedirect(url, url.resolved(to))) {
            emit reply->redirectAllowed();
            return;
        }
        stop->redirectRefused = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, stop] {
        // A body announced larger than the cap is not started.
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes) {
            stop->tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, part, maxBytes, stop] {
        const QByteArray chunk = reply->readAll();
        stop->received += chunk.size();
        if (stop->received > maxBytes) {
            stop->tooLarge = true;
            reply->abort();
            return;
        }
        if (!stop->writeFailed && part->write(chunk) != chunk.size())
            stop->writeFailed = true;
    });
    if (!reply->isFinished())
        co_await qCoro(reply.data(), &QNetworkReply::finished);
    if (!reply) {
        part->remove();
        co_return core::Error::make(core::errc::kCancelled, QStringLiteral("the download stopped"));
    }
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owned(
        reply.data(), [](QNetworkReply* r) { r->deleteLater(); });
    if (!stop->tooLarge && !stop->redirectRefused && reply->isOpen()) {
        const QByteArray rest = reply->readAll();
        stop->received += rest.size();
        if (stop->received > maxBytes)
            stop->tooLarge = true;
        else if (!stop->writeFailed && part->write(rest) != rest.size())
            stop->writeFailed = true;
    }

    HttpDownload out;
    out.path = path;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
    if (reply->hasRawHeader("Content-Length"))
        out.contentLength = reply->rawHeader("Content-Length").toLongLong();
    const bool flushed = part->flush();
    part->close();

    if (stop->redirectRefused) {
        part->remove();
        co_return core::Error::make(core::errc::kPermissionDenied,
                                    QStringLiteral("the server redirected the download to "
                                                   "another host"));
    }
    if (stop->tooLarge) {
        part->remove();
        co_return core::Error::make(core::errc::kOutOfRange,
                                    QStringLiteral("the download is larger than ") +
                                        megabytes(maxBytes));
    }
    if (out.status != 0 && out.status != 200) {
        part->remove();
        co_return out;
    }
    if (reply->error() == QNetworkReply::OperationCanceledError) {
        // Only the transfer timeout cancels a reply that this function did not stop itself.
        part->remove();
        co_return core::Error::make(core::errc::kUnavailable,
                                    QStringLiteral("the download received nothing for %1 s")
                                        .arg(double(stall.count()) / 1000.0));
    }
    if (reply->error() != QNetworkReply::NoError) {
        part->remove();
        co_return core::Error::make(core::errc::kUnavailable, reply->errorString());
    }
    if (stop->writeFailed || !flushed) {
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
