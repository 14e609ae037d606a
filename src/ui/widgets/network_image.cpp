#include "ui/widgets/network_image.h"

#include "core/logger.h"
#include "ui/widgets/bundled_picture.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace mavunt::ui {

namespace {

constexpr int kTimeoutMs = 20000;
constexpr qint64 kMaxPictureBytes = 16 * 1024 * 1024;

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool isAllowedPictureSource(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

NetworkImageCache::NetworkImageCache(QNetworkAccessManager* network, QObject* parent)
    : QObject(parent), m_network(network ? network : new QNetworkAccessManager(this)) {}

void NetworkImageCache::load(const QString& url, QObject* context,
                             std::function<void(QPixmap)> done) {
    if (const QPixmap hit = m_pixmaps.value(url); !hit.isNull()) {
        done(hit);
        return;
    }
    const QUrl address(url.trimmed());
    if (!isAllowedPictureSource(address)) {
        core::logger.debug(QStringLiteral("[ImageCache] Refused a picture address"));
        // Answered on the next turn, like a load, so callers see one order of events.
        QPointer<QObject> guard(context);
        QTimer::singleShot(0, this, [guard, done] {
            if (guard)
                done(QPixmap());
        });
        return;
    }
    QNetworkRequest request{address};
    request.setTransferTimeout(kTimeoutMs);
    // A redirect could lead to an address the rule refuses.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxPictureBytes)
            reply->abort();
    });
    QPointer<QObject> guard(context);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, guard, done] {
        reply->deleteLater();
        QPixmap pixmap;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status < 300 &&
            pixmap.loadFromData(reply->readAll()))
            m_pixmaps.insert(url, pixmap);
        else
            core::logger.debug(QStringLiteral("[ImageCache] Failed to load an image"));
        if (guard)
            done(pixmap);
    });
}

void loadPicture(const QString& source, NetworkImageCache* images, QObject* context,
                 std::function<void(QPixmap)> done) {
    if (source.startsWith(QLatin1String("assets/"))) {
        done(bundledPicture(source));
        return;
    }
    if (!images) {
        done(QPixmap());
        return;
    }
    images->load(source, context, std::move(done));
}

} // namespace mavunt::ui
