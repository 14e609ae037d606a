#include "ui/widgets/markdown_view.h"

#include "ui/theme/theme.h"
#include "ui/widgets/network_image.h"

#include <QAbstractTextDocumentLayout>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include <md4c-html.h>

namespace mavunt::ui {

namespace {

constexpr qint64 kMaxPictureBytes = 8 * 1024 * 1024;

void appendHtml(const MD_CHAR* text, MD_SIZE size, void* out) {
    static_cast<QByteArray*>(out)->append(text, qsizetype(size));
}

} // namespace

MarkdownView::MarkdownView(QNetworkAccessManager* network, QWidget* parent)
    : QTextBrowser(parent), m_network(network) {
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    setTextRole(this, Typo::body2, Token::textPrimary);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) {
        // Only absolute links leave the program; anything else does nothing.
        const bool handed = m_links.openLink(url.toString());
        emit linkOpened(url, handed);
    });
}

QString MarkdownView::toHtml(const QString& markdown) {
    const QByteArray utf8 = markdown.toUtf8();
    QByteArray html;
    const unsigned parserFlags = MD_FLAG_NOHTML | MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH |
                                 MD_FLAG_PERMISSIVEAUTOLINKS | MD_FLAG_TASKLISTS;
    if (md_html(utf8.constData(), MD_SIZE(utf8.size()), appendHtml, &html, parserFlags, 0) != 0)
        return markdown.toHtmlEscaped();
    return QString::fromUtf8(html);
}

bool MarkdownView::isAllowedPicture(const QUrl& url) {
    return isAllowedPictureSource(url);
}

void MarkdownView::setMarkdownText(const QString& markdown) {
    m_markdown = markdown;
    document()->setDefaultStyleSheet(
        QStringLiteral("table { border-collapse: collapse; } "
                       "td, th { padding: 4px 8px; border: 1px solid #C6C6C9; }"));
    setHtml(toHtml(markdown));
    replaceRefusedPictures();
    updateGeometry();
}

void MarkdownView::replaceRefusedPictures() {
    // Walk backwards so that replacing a picture keeps the positions still to visit.
    QList<QTextFragment> refused;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            const QUrl source(fragment.charFormat().toImageFormat().name());
            if (!isAllowedPicture(source))
                refused.append(fragment);
        }
    }
    for (auto it = refused.crbegin(); it != refused.crend(); ++it) {
        const QTextImageFormat image = it->charFormat().toImageFormat();
        QString alt = image.property(QTextFormat::ImageAltText).toString();
        if (alt.isEmpty())
            alt = QStringLiteral("[picture]");
        QTextCursor cursor(document());
        cursor.setPosition(it->position());
        cursor.setPosition(it->position() + it->length(), QTextCursor::KeepAnchor);
        QTextCharFormat plain;
        cursor.insertText(alt, plain);
    }
}

QVariant MarkdownView::loadResource(int type, const QUrl& name) {
    // Never empty: an empty answer lets the document fall back to reading data: links and files
    // itself. Nothing comes from the disk or the program's resources, whatever the text names.
    QImage blank(1, 1, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    if (type != QTextDocument::ImageResource)
        return QString();
    if (!isAllowedPicture(name))
        return blank;
    const auto found = m_pictures.constFind(name);
    if (found != m_pictures.constEnd())
        return *found;
    fetch(name);
    return blank;
}

void MarkdownView::fetch(const QUrl& url) {
    if (!m_network || m_requested.contains(url))
        return;
    m_requested.insert(url);
    QNetworkRequest request(url);
    // A redirect could lead to a source the rule refuses.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = m_network->get(request);
    QPointer<MarkdownView> self(this);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxPictureBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [self, reply, url] {
        reply->deleteLater();
        if (!self || reply->error() != QNetworkReply::NoError)
            return;
        QImage image;
        if (!image.loadFromData(reply->readAll()))
            return;
        self->m_pictures.insert(url, image);
        self->document()->addResource(QTextDocument::ImageResource, url, image);
        // Lay the text out again with the picture's real size.
        self->setHtml(toHtml(self->m_markdown));
        self->replaceRefusedPictures();
        self->updateGeometry();
    });
}

int MarkdownView::contentHeight() const {
    return int(document()->size().height() + 0.5);
}

QSize MarkdownView::sizeHint() const {
    return {QTextBrowser::sizeHint().width(), contentHeight() + 4};
}

void MarkdownView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    updateGeometry();
}

} // namespace mavunt::ui
