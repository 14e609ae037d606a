#include "ui/widgets/network_image.h"

#include "core/logger.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

namespace mavunt::ui {

namespace {

constexpr int kTimeoutMs = 20000;

} // namespace

NetworkImageCache& NetworkImageCache::instance() {
    static NetworkImageCache* cache = new NetworkImageCache;
    return *cache;
}

NetworkImageCache::NetworkImageCache(QObject* parent)
    : QObject(parent), m_network(new QNetworkAccessManager(this)) {}

void NetworkImageCache::load(const QString& url, QObject* context,
                             std::function<void(QPixmap)> done) {
    if (const QPixmap hit = m_pixmaps.value(url); !hit.isNull()) {
        done(hit);
        return;
    }
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kTimeoutMs);
    QNetworkReply* reply = m_network->get(request);
    QPointer<QObject> guard(context);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, guard, done] {
        reply->deleteLater();
        QPixmap pixmap;
        if (reply->error() == QNetworkReply::NoError && pixmap.loadFromData(reply->readAll()))
            m_pixmaps.insert(url, pixmap);
        else
            core::logger.debug(QStringLiteral("[ImageCache] Failed to load an image"));
        if (guard)
            done(pixmap);
    });
}

} // namespace mavunt::ui
