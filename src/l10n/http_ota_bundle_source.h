#pragma once

#include "l10n/ota_bundle_source.h"

#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace mavunt::l10n {

// Fetches bundles over HTTP: GET <base>/ota/<project id>/bundle?appVersion=..&currentVersion=..
// with the token as a bearer credential. 200 carries a bundle (the same version as the one in use
// means unchanged), 304 means unchanged, 404 no bundle, 401 and 403 a refused token.
class HttpOtaBundleSource : public OtaBundleSource {
public:
    static constexpr int kTimeoutMs = 15000;

    // Without a manager the source makes its own.
    HttpOtaBundleSource(QUrl baseUrl, QString token, QNetworkAccessManager* network = nullptr);
    ~HttpOtaBundleSource() override;
    HttpOtaBundleSource(const HttpOtaBundleSource&) = delete;
    HttpOtaBundleSource& operator=(const HttpOtaBundleSource&) = delete;

    QCoro::Task<OtaFetchResult> fetchBundle(QString projectId, QString appVersion,
                                            int currentVersion) override;

    // The request address for the project; the project id is percent-encoded as one segment.
    QUrl bundleUrl(const QString& projectId, const QString& appVersion, int currentVersion) const;

private:
    QUrl m_baseUrl;
    QString m_token;
    QPointer<QNetworkAccessManager> m_network;
    bool m_ownsNetwork = false;
};

} // namespace mavunt::l10n
