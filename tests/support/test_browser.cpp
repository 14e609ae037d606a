#include "test_browser.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextDocumentFragment>

namespace mavunt::testing {

namespace {

constexpr int kMaxHops = 8;

bool isLoopback(const QUrl& url) {
    return url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost");
}

} // namespace

TestBrowser::TestBrowser(Handoff handoff, QObject* parent)
    : QObject(parent), m_handoff(std::move(handoff)) {
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

bool TestBrowser::open(const QUrl& url) {
    if (url.scheme() == QLatin1String("mavunt")) {
        handOff(url);
        return true;
    }
    if (!isLoopback(url))
        return false;
    load(url, 0);
    return true;
}

void TestBrowser::handOff(const QUrl& url) {
    m_handedOff.append(url);
    if (m_handoff)
        m_handoff(url);
}

QUrl TestBrowser::linkById(const QString& page, const QString& id, const QUrl& base) {
    const QRegularExpression anchor(
        QStringLiteral("<a id=\"%1\" href=\"([^\"]*)\"").arg(QRegularExpression::escape(id)));
    const QRegularExpressionMatch match = anchor.match(page);
    if (!match.hasMatch())
        return {};
    // The href is HTML text: &amp; and friends stand for their characters.
    const QString href = QTextDocumentFragment::fromHtml(match.captured(1)).toPlainText();
    return base.resolved(QUrl(href, QUrl::TolerantMode));
}

void TestBrowser::load(const QUrl& url, int hops) {
    m_visited.append(url);
    ++m_running;
    QNetworkReply* reply = m_network.get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, hops] {
        reply->deleteLater();
        m_lastStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        m_lastPage = QString::fromUtf8(reply->readAll());
        QUrl next;
        if (m_lastStatus >= 300 && m_lastStatus < 400) {
            next = url.resolved(QUrl(QString::fromLatin1(reply->rawHeader("Location"))));
        } else if (m_lastStatus == 200 && m_answer != Answer::Ignore) {
            next = linkById(
                m_lastPage,
                m_answer == Answer::Allow ? QStringLiteral("allow") : QStringLiteral("deny"), url);
        }
        if (next.scheme() == QLatin1String("mavunt"))
            handOff(next);
        else if (next.isValid() && !next.isEmpty() && isLoopback(next) && hops < kMaxHops)
            load(next, hops + 1);
        if (--m_running == 0)
            emit idle();
    });
}

} // namespace mavunt::testing
