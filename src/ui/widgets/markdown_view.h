#pragma once

#include "ui/widgets/link_utils.h"
#include "ui/widgets/network_image.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QTextBrowser>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QTextDocument;

namespace mavunt::ui {

// The one read-only view of Markdown text written by the server or the AI (and so by whoever
// steered it). Raw HTML in the text is shown as text. Pictures load only from the storage's
// origin (scheme, host and port; isAllowedPictureSource): a picture anywhere else would tell its
// host who read the text, or poke a local service. Any other picture shows its alt text linked to
// its address and is never requested. No link is followed by the view: a click hands an http or
// https link to the desktop, and nothing else. A long text is cut with a note (see
// kMaxMarkdownBytes).
class MarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    // Whether an address is on the storage's origin.
    using StorageHosts = PictureOrigin;

    // network: where allowed pictures come from; storageHosts: the origin they may come from.
    // Either missing: pictures show their alt text.
    MarkdownView(QNetworkAccessManager* network, StorageHosts storageHosts,
                 QWidget* parent = nullptr);

    void setMarkdownText(const QString& markdown);
    const QString& markdownText() const { return m_markdown; }
    // A view that shows only the text's top: it lays out the Markdown's blocks until they pass
    // this height at the width asked (0: the whole text). Set before the text.
    void setHeightLimit(int pixels) { m_heightLimit = pixels; }
    // The text's height at that width; with a limit, of the blocks built, built as needed.
    int heightAt(int width);
    // Whether blocks past the limit were left out.
    bool isCut() const { return m_cut; }
    // Tests give their own opener.
    LinkUtils& links() { return m_links; }

    // The Markdown built into a document by the view's rules, with no picture (the plain text a
    // reader sees).
    static void fillDocument(QTextDocument& document, const QString& markdown);
    // Whether the view loads a picture from the address.
    bool allowsPicture(const QUrl& url) const;

    // The height the text takes at the view's width.
    int contentHeight() const;
    QSize sizeHint() const override;

signals:
    // A link was clicked: whether it was handed on.
    void linkOpened(const QUrl& url, bool handedOn);

protected:
    QVariant loadResource(int type, const QUrl& name) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build(int width);
    void fetch(const QUrl& url);

    QNetworkAccessManager* m_network;
    StorageHosts m_storageHosts;
    LinkUtils m_links;
    QString m_markdown;
    int m_heightLimit = 0;
    // The width the limited text was built for; -1: not built yet.
    int m_builtWidth = -1;
    bool m_cut = false;
    QHash<QUrl, QImage> m_pictures;
    QSet<QUrl> m_requested;
};

} // namespace mavunt::ui
