#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace mavunt::ui {

// What a page says about itself in its og: tags; any may be empty.
struct LinkPreview {
    QString title;
    QString description;
    // Only an https address is kept.
    QString imageUrl;
};

// The og:title, og:description and og:image of a page's <meta> tags, entities decoded.
LinkPreview parseOpenGraph(const QByteArray& html);

// Reads a page's preview. The scanner asks only for the canonical LinkedIn link it rebuilt.
class LinkPreviewReader {
public:
    virtual ~LinkPreviewReader() = default;
    virtual QCoro::Task<core::Result<LinkPreview>> read(QUrl url) = 0;
};

// Over the network: one https GET, 5 s at most, the first 512 KB of the page, no redirect to
// another scheme.
class NetworkLinkPreviewReader : public LinkPreviewReader {
public:
    static constexpr int kTimeoutMs = 5000;
    static constexpr qint64 kMaxBytes = 512 * 1024;

    explicit NetworkLinkPreviewReader(QNetworkAccessManager& network) : m_network(network) {}
    QCoro::Task<core::Result<LinkPreview>> read(QUrl url) override;

private:
    QNetworkAccessManager& m_network;
};

} // namespace mavunt::ui
