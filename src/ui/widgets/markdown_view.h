#pragma once

#include "ui/link_utils.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QTextBrowser>
#include <QUrl>

class QNetworkAccessManager;

namespace mavunt::ui {

// The one read-only view of Markdown text written by the server or the AI. Raw HTML in the text
// is shown as text. Pictures load only from https (plain http only from a loopback host, where
// the local backend serves downloads); any other picture shows its alt text and is never
// requested. No link is followed by the view: a click hands an http or https link to the
// desktop, and nothing else.
class MarkdownView : public QTextBrowser {
    Q_OBJECT
public:
    // network: where allowed pictures come from (none: pictures show their alt text).
    explicit MarkdownView(QNetworkAccessManager* network, QWidget* parent = nullptr);

    void setMarkdownText(const QString& markdown);
    const QString& markdownText() const { return m_markdown; }
    // Tests give their own opener.
    LinkUtils& links() { return m_links; }

    // The HTML the Markdown makes: raw HTML escaped, tables and strike-through on.
    static QString toHtml(const QString& markdown);
    static bool isAllowedPicture(const QUrl& url);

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
    void replaceRefusedPictures();
    void fetch(const QUrl& url);

    QNetworkAccessManager* m_network;
    LinkUtils m_links;
    QString m_markdown;
    QHash<QUrl, QImage> m_pictures;
    QSet<QUrl> m_requested;
};

} // namespace mavunt::ui
