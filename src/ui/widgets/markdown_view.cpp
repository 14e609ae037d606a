/*
 * Shows Markdown in a text browser and supplies the pictures it is allowed to load. With no height
 * limit a new text is built at once; with one, it waits until heightAt() is asked for a positive
 * width, which a resize also does. While a picture is missing, loadResource() answers with a
 * transparent pixel and has fetch() request it; the arriving picture is cached and the text built
 * again, so the next lookup finds it.
 */
#include "ui/widgets/markdown_view.h"

#include "ui/theme/theme.h"
#include "ui/widgets/markdown_document.h"
#include "ui/widgets/network_image.h"

#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QResizeEvent>
#include <QTextDocument>

#include <cmath>

namespace mavunt::ui {

namespace {

constexpr qint64 kMaxPictureBytes = 8 * 1024 * 1024;
constexpr int kTimeoutMs = 20000;
const QColor kTableBorder(0xC6, 0xC6, 0xC9);

} // namespace

MarkdownView::MarkdownView(QNetworkAccessManager* network, StorageHosts storageHosts,
                           QWidget* parent)
    : QTextBrowser(parent), m_network(network), m_storageHosts(std::move(storageHosts)) {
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

// Works without a view: the link colour comes from the application's palette, and no picture rule
// is passed, so pictures become their alt text.
void MarkdownView::fillDocument(QTextDocument& document, const QString& markdown) {
    buildMarkdownDocument(document, markdown,
                          MarkdownLook{QGuiApplication::palette().link(), kTableBorder});
}

bool MarkdownView::allowsPicture(const QUrl& url) const {
    return m_network && isAllowedPictureSource(url, m_storageHosts);
}

void MarkdownView::setMarkdownText(const QString& markdown) {
    m_markdown = markdown;
    m_builtWidth = -1;
    m_cut = false;
    if (m_heightLimit <= 0) {
        build(0);
        return;
    }
    // The top of the text is built once a width asks for it.
    document()->clear();
    updateGeometry();
}

void MarkdownView::build(int width) {
    QTextDocument* text = document();
    text->clear();
    // The width must be set before the blocks go in, because the stop test below measures the
    // height at that width.
    if (width > 0)
        text->setTextWidth(width);
    std::function<bool()> enough;
    // The block that passes the limit stays in, so a cut text comes out taller than the limit.
    if (m_heightLimit > 0)
        enough = [text, limit = m_heightLimit] { return text->size().height() > limit; };
    m_cut =
        !buildMarkdownDocument(*text, m_markdown,
                               MarkdownLook{palette().link(), kTableBorder,
                                            [this](const QUrl& url) { return allowsPicture(url); }},
                               enough);
    m_builtWidth = width;
    updateGeometry();
}

int MarkdownView::heightAt(int width) {
    QTextDocument* text = document();
    // Rounds up but forgives a tiny excess: 120.004 gives 120, 120.3 gives 121.
    const auto measured = [text] { return int(std::ceil(text->size().height() - 0.01)); };
    if (m_heightLimit > 0 && m_builtWidth < 0) {
        if (width <= 0)
            return 0;
        build(width);
        return measured();
    }
    if (width > 0 && !qFuzzyCompare(text->textWidth(), qreal(width)))
        text->setTextWidth(width);
    // With a limit of 100, blocks that took 110 at the built width may take 60 at a wider one, so
    // more are added.
    int height = measured();
    // Wider than built for: the blocks built may no longer pass the limit.
    if (m_cut && height <= m_heightLimit && width > 0 && width != m_builtWidth) {
        build(width);
        height = measured();
    }
    return height;
}

QVariant MarkdownView::loadResource(int type, const QUrl& name) {
    // Never empty: an empty answer lets the document fall back to reading data: links and files
    // itself. Nothing comes from the disk or the program's resources, whatever the text names.
    QImage blank(1, 1, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);
    if (type != QTextDocument::ImageResource)
        return QString();
    if (!allowsPicture(name))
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
    // Addresses are never taken out again, so a failed picture is not asked for a second time by
    // this view, however often the text is built.
    m_requested.insert(url);
    QNetworkReply* reply = getPicture(*m_network, url, m_storageHosts, kTimeoutMs);
    QPointer<MarkdownView> self(this);
    // abort() finishes the reply with an error, so the handler below drops the partial data and
    // still deletes the reply.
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
        // Stored before the build, whose lookup needs it. A limited view not built yet only keeps
        // the picture for later.
        self->m_pictures.insert(url, image);
        // Lay the text out again with the picture's real size.
        if (self->m_heightLimit <= 0 || self->m_builtWidth >= 0)
            self->build(int(self->document()->textWidth()));
    });
}

int MarkdownView::contentHeight() const {
    return int(document()->size().height() + 0.5);
}

QSize MarkdownView::sizeHint() const {
    return {QTextBrowser::sizeHint().width(), contentHeight() + 4};
}

// The base class goes first, so that the viewport has its new width when the limited text is
// measured.
void MarkdownView::resizeEvent(QResizeEvent* event) {
    QTextBrowser::resizeEvent(event);
    if (m_heightLimit > 0)
        (void)heightAt(viewport()->width());
    updateGeometry();
}

} // namespace mavunt::ui
