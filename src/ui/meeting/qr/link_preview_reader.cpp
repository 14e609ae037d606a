/*
 * Fetches a page over https and extracts its Open Graph title, description and image address.
 * read() collects the body up to kMaxBytes through the reply's signals, waits for the reply to
 * finish and passes the bytes to parseOpenGraph(), which works without the network.
 */
#include "ui/meeting/qr/link_preview_reader.h"

#include "core/awaiting.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTextDocumentFragment>

#include <memory>

namespace mavunt::ui {

namespace {

QString attribute(const QString& tag, const QString& name) {
    const QRegularExpression rule(
        QStringLiteral("\\b%1\\s*=\\s*(\"([^\"]*)\"|'([^']*)')").arg(name),
        QRegularExpression::CaseInsensitiveOption);
    const auto match = rule.match(tag);
    // An unquoted value does not match and counts as a missing attribute.
    if (!match.hasMatch())
        return {};
    return match.captured(2).isNull() ? match.captured(3) : match.captured(2);
}

QString decodeEntities(const QString& text) {
    return QTextDocumentFragment::fromHtml(text).toPlainText().trimmed();
}

} // namespace

LinkPreview parseOpenGraph(const QByteArray& html) {
    LinkPreview preview;
    const QString text = QString::fromUtf8(html);
    static const QRegularExpression metaTag(QStringLiteral("<meta\\b[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The first non-empty value wins for each field: titles "", "A", "B" give "A". An image
    // address that is refused leaves its field empty, so a later https one can still fill it.
    for (auto it = metaTag.globalMatch(text); it.hasNext();) {
        const QString tag = it.next().captured(0);
        QString property = attribute(tag, QStringLiteral("property"));
        if (property.isEmpty())
            property = attribute(tag, QStringLiteral("name"));
        const QString content = decodeEntities(attribute(tag, QStringLiteral("content")));
        property = property.toLower();
        if (property == QLatin1String("og:title") && preview.title.isEmpty())
            preview.title = content;
        else if (property == QLatin1String("og:description") && preview.description.isEmpty())
            preview.description = content;
        else if (property == QLatin1String("og:image") && preview.imageUrl.isEmpty()) {
            // Entities are already decoded here, so "&amp;" in a query has become "&". A relative
            // address has no scheme and is dropped.
            const QUrl image(content, QUrl::StrictMode);
            if (image.isValid() && image.scheme() == QLatin1String("https") &&
                !image.host().isEmpty())
                preview.imageUrl = image.toString();
        }
    }
    return preview;
}

QCoro::Task<core::Result<LinkPreview>> NetworkLinkPreviewReader::read(QUrl url) {
    using R = core::Result<LinkPreview>;
    if (url.scheme() != QLatin1String("https"))
        co_return R::failure(core::Errc::InvalidArgument, QStringLiteral("not an https link"));
    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    QPointer<QNetworkReply> reply = m_network.get(request);
    auto done = std::make_shared<core::Completion<bool>>();
    // Shared with the handlers, which may run while this coroutine is suspended.
    auto body = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, body] {
        body->append(reply->read(kMaxBytes - body->size()));
        // Enough of the page: the tags sit in its head.
        if (body->size() >= kMaxBytes)
            reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, body, done] {
        // Picks up what arrived after the last readyRead. At the limit the reply has been aborted
        // and there is nothing more to take.
        if (body->size() < kMaxBytes)
            body->append(reply->read(kMaxBytes - body->size()));
        done->set(true);
    });
    co_await core::Completion<bool>::wait(done);
    if (!reply)
        co_return R::failure(core::Errc::Cancelled);
    reply->deleteLater();
    // Stopping at the limit leaves the reply with a cancelled error. A 600 KB page is therefore
    // parsed from its first 524288 bytes, while an error on a shorter body is reported as
    // Unavailable.
    const bool cut = body->size() >= kMaxBytes;
    if (reply->error() != QNetworkReply::NoError && !cut)
        co_return R::failure(core::Errc::Unavailable, reply->errorString());
    co_return parseOpenGraph(*body);
}

} // namespace mavunt::ui
