#pragma once

#include "ui/link_utils.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QTextBrowser>
#include <QUrl>

class QNetworkAccessManager;
class QTextDocument;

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
    // A view that shows only the text's top: it lays out the Markdown's blocks until they pass
    // this height at the width asked (0: the whole text). Set before the text.
    void setHeightLimit(int pixels) { m_heightLimit = pixels; }
    // The text's height at that width; with a limit, of the blocks built, built as needed.
    int heightAt(int width);
    // Whether blocks past the limit were left out.
    bool isCut() const { return m_cut; }
    // Tests give their own opener.
    LinkUtils& links() { return m_links; }

    // The Markdown built into a document by the view's rules (the plain text a reader sees).
    static void fillDocument(QTextDocument& document, const QString& markdown);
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
    void build(int width);
    void fetch(const QUrl& url);

    QNetworkAccessManager* m_network;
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
