/*
 * Fetches pictures from one permitted origin and keeps the decoded results in memory. A load first
 * looks in the pixmap table, then checks the address, then sends a GET whose redirects pass the
 * same check. The reply's finished handler decodes the bytes, stores a good picture and answers
 * the caller. Refusals, failed downloads and undecodable data all reach the caller as a null
 * pixmap.
 */
#include "ui/widgets/network_image.h"

#include "core/logger.h"
#include "ui/widgets/bundled_picture.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace mavunt::ui {

namespace {

// A limit on silence, not on the whole download: Qt's transfer timeout starts again whenever bytes
// move.
constexpr int kTimeoutMs = 20000;
constexpr qint64 kMaxPictureBytes = 16 * 1024 * 1024;
constexpr int kMaxRedirects = 3;

// Where an address points, without the path and query that carry a signed link's token.
QString originOf(const QUrl& url) {
    return url
        .adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                  QUrl::RemoveFragment)
        .toString();
}

} // namespace

bool isAllowedPictureSource(const QUrl& url, const PictureOrigin& origin) {
    // An empty origin has to be caught here, since calling an empty std::function throws. The
    // origin is asked last, so it only sees absolute http or https addresses with a host.
    if (!origin || !url.isValid() || url.isRelative() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
        return false;
    return origin(url);
}

// The first address is requested as given, so the caller checks it beforehand; only redirect
// targets are checked here. The caller also disposes of the reply.
QNetworkReply* getPicture(QNetworkAccessManager& network, const QUrl& url, PictureOrigin origin,
                          int timeoutMs) {
    QNetworkRequest request{url};
    request.setTransferTimeout(timeoutMs);
    // Each hop is checked: the storage may move a file within itself, never send the program to
    // another place.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    QNetworkReply* reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::redirected, reply,
                     [reply, origin = std::move(origin)](const QUrl& target) {
                         const QUrl next = reply->url().resolved(target);
                         if (isAllowedPictureSource(next, origin)) {
                             emit reply->redirectAllowed();
                             return;
                         }
                         core::logger.warning(
                             QStringLiteral("[ImageCache] Refused a redirect of a picture to ") +
                             originOf(next));
                         reply->abort();
                     });
    return reply;
}

NetworkImageCache::NetworkImageCache(PictureOrigin origin, QNetworkAccessManager* network,
                                     QObject* parent)
    : QObject(parent), m_origin(std::move(origin)),
      m_network(network ? network : new QNetworkAccessManager(this)) {}

void NetworkImageCache::load(const QString& url, QObject* context,
                             std::function<void(QPixmap)> done) {
    // A hit is answered before load() returns, while the other paths answer later and only if
    // context is still alive, so a null context gets no answer from them.
    if (const QPixmap hit = m_pixmaps.value(url); !hit.isNull()) {
        done(hit);
        return;
    }
    const QUrl address(url.trimmed());
    if (!isAllowedPictureSource(address, m_origin)) {
        if (!m_refused.contains(url)) {
            m_refused.insert(url);
            core::logger.warning(
                QStringLiteral("[ImageCache] Refused a picture from outside the storage: ") +
                originOf(address));
        }
        // Answered on the next turn, like a load, so callers see one order of events.
        QPointer<QObject> guard(context);
        QTimer::singleShot(0, this, [guard, done] {
            if (guard)
                done(QPixmap());
        });
        return;
    }
    QNetworkReply* reply = getPicture(*m_network, address, m_origin, kTimeoutMs);
    // Counts the bytes received rather than the announced size, so the limit also holds when the
    // server gives no length. The abort ends in finished with an error, which yields a null
    // picture.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxPictureBytes)
            reply->abort();
    });
    QPointer<QObject> guard(context);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, guard, done] {
        reply->deleteLater();
        QPixmap pixmap;
        // A reply without a status reads as 0 and passes the test below, leaving error() and the
        // decoding to decide. Failures are not stored, so the next load asks again.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError && status < 300 &&
            pixmap.loadFromData(reply->readAll()))
            m_pixmaps.insert(url, pixmap);
        else
            core::logger.debug(QStringLiteral("[ImageCache] Failed to load an image"));
        // Checked after the insert, so a picture whose requester has gone is still kept for the
        // next one.
        if (guard)
            done(pixmap);
    });
}

void loadPicture(const QString& source, NetworkImageCache* images, QObject* context,
                 std::function<void(QPixmap)> done) {
    // Assets are answered before the function returns, so done must be ready to run inside the
    // call.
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
