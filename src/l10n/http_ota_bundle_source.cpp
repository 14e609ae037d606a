/*
 * Downloads a translation bundle with one authenticated GET and turns each outcome into a result
 * value. The address is built first, then the coroutine sends the request, waits for the reply and
 * sorts it by HTTP status. The body is parsed only for status 200.
 */
#include "l10n/http_ota_bundle_source.h"

#include <QCoroSignal>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

#include <memory>

namespace mavunt::l10n {

HttpOtaBundleSource::HttpOtaBundleSource(QUrl baseUrl, QString token,
                                         QNetworkAccessManager* network)
    : m_baseUrl(std::move(baseUrl)), m_token(std::move(token)), m_network(network) {
    // The manager made here has no parent, so the flag tells the destructor to delete it; a
    // manager passed in stays with its owner.
    if (!m_network) {
        m_network = new QNetworkAccessManager();
        m_ownsNetwork = true;
    }
}

HttpOtaBundleSource::~HttpOtaBundleSource() {
    if (m_ownsNetwork)
        delete m_network.data();
}

// Builds on the already encoded base path, so its escapes survive. A base path of "/api/" and
// project "a/b" give "/api/ota/a%2Fb/bundle"; strict mode takes the escapes as they are.
QUrl HttpOtaBundleSource::bundleUrl(const QString& projectId, const QString& appVersion,
                                    int currentVersion) const {
    QUrl url = m_baseUrl;
    QString path = url.path(QUrl::FullyEncoded);
    while (path.endsWith(u'/'))
        path.chop(1);
    path += QStringLiteral("/ota/") + QString::fromLatin1(QUrl::toPercentEncoding(projectId)) +
            QStringLiteral("/bundle");
    url.setPath(path, QUrl::StrictMode);
    QUrlQuery query;
    // The value is encoded beforehand because the query would otherwise read "&" as a separator
    // and leave "+" bare: "1.2+3" is sent as "1.2%2B3".
    query.addQueryItem(QStringLiteral("appVersion"),
                       QString::fromLatin1(QUrl::toPercentEncoding(appVersion)));
    query.addQueryItem(QStringLiteral("currentVersion"), QString::number(currentVersion));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

// The texts are taken by value, so the coroutine keeps its own copies while it is suspended.
QCoro::Task<OtaFetchResult> HttpOtaBundleSource::fetchBundle(QString projectId, QString appVersion,
                                                             int currentVersion) {
    if (!m_network)
        co_return OtaFetchResult::failed(QStringLiteral("no network access"));

    QNetworkRequest request(bundleUrl(projectId, appVersion, currentVersion));
    request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(kTimeoutMs);
    // A redirect would carry the credential to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);

    // The reply's own signal may resume this coroutine, so the reply is released with deleteLater
    // rather than destroyed while it is still emitting.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
        m_network->get(request), [](QNetworkReply* r) { r->deleteLater(); });
    // A reply that has already finished will not emit the signal again, so waiting for it would
    // never end.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    switch (status) {
    case 200:
        break;
    case 304:
        co_return OtaFetchResult::of(OtaFetchResult::Kind::Unchanged);
    case 401:
    case 403:
        co_return OtaFetchResult::of(OtaFetchResult::Kind::TokenRefused);
    case 404:
        co_return OtaFetchResult::of(OtaFetchResult::Kind::NoBundle);
    default:
        // Without an HTTP response the status attribute is absent and reads as 0, so the network
        // error text is used. Redirects are not followed, so a 302 ends as "HTTP status 302".
        if (status == 0)
            co_return OtaFetchResult::failed(reply->errorString());
        co_return OtaFetchResult::failed(QStringLiteral("HTTP status %1").arg(status));
    }

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
    std::optional<OtaBundle> bundle;
    if (document.isObject())
        bundle = OtaBundle::fromJson(document.object());
    if (!bundle)
        co_return OtaFetchResult::failed(QStringLiteral("malformed bundle"));
    // A full answer can still carry the version in use: with currentVersion 7, a bundle of version
    // 7 counts as unchanged.
    if (bundle->version == currentVersion)
        co_return OtaFetchResult::of(OtaFetchResult::Kind::Unchanged);
    co_return OtaFetchResult::newBundle(std::move(*bundle));
}

} // namespace mavunt::l10n
