/*
 * Plays the part of a web browser in a sign-in flow: it fetches loopback pages, follows their
 * redirects and answers them by a link or form with the id "allow" or "deny". open() starts a
 * chain, load() makes one request and, when its reply finishes, calls itself for the next hop. A
 * chain ends at a mavunt: URL, which goes to the handoff, or when there is nothing more to follow.
 * Once no request is running, idle() is emitted.
 */
#include "test_browser.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QUrlQuery>

namespace mavunt::testing {

namespace {

// Counts hops after the first request, so one open() makes at most nine requests and a redirect
// loop ends.
constexpr int kMaxHops = 8;

bool isLoopback(const QUrl& url) {
    return url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost");
}

} // namespace

TestBrowser::TestBrowser(Handoff handoff, QObject* parent)
    : QObject(parent), m_handoff(std::move(handoff)) {
    // Redirects come back to load() so that each hop is recorded, and a mavunt: or non-loopback
    // target is caught before a request is made.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

// True means the URL was taken, not that its page loaded. A mavunt: URL is handed over before this
// returns and emits no idle().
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

// Matches only an anchor whose id comes first and href second. On a page at /auth/page, the href
// "deny?a=1&amp;b=2" gives /auth/deny?a=1&b=2.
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

// Collects hidden inputs only, up to the first closing form tag; without a match the action is
// empty, which ends the chain in load().
TestBrowser::Form TestBrowser::formById(const QString& page, const QString& id, const QUrl& base) {
    const QRegularExpression form(
        QStringLiteral("<form id=\"%1\" method=\"post\" action=\"([^\"]*)\">(.*?)</form>")
            .arg(QRegularExpression::escape(id)),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = form.match(page);
    if (!match.hasMatch())
        return {};
    const auto html = [](const QString& text) {
        return QTextDocumentFragment::fromHtml(text).toPlainText();
    };
    QUrlQuery fields;
    const QRegularExpression input(
        QStringLiteral("<input type=\"hidden\" name=\"([^\"]*)\" value=\"([^\"]*)\">"));
    for (auto it = input.globalMatch(match.captured(2)); it.hasNext();) {
        const auto field = it.next();
        // Encoded beforehand because a bare plus sign in a form body reads as a space: the value
        // a+b is sent as a%2Bb.
        fields.addQueryItem(html(field.captured(1)),
                            QString::fromLatin1(QUrl::toPercentEncoding(html(field.captured(2)))));
    }
    return Form{base.resolved(QUrl(html(match.captured(1)), QUrl::TolerantMode)),
                fields.toString(QUrl::FullyEncoded).toLatin1()};
}

// A null form makes a GET, any other a POST.
void TestBrowser::load(const QUrl& url, int hops, const QByteArray& form) {
    m_visited.append(url);
    ++m_running;
    QNetworkRequest request(url);
    if (!form.isNull())
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
    QNetworkReply* reply = form.isNull() ? m_network.get(request) : m_network.post(request, form);
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, hops] {
        reply->deleteLater();
        // Without an HTTP answer, as on a refused connection, this is 0, so neither branch below
        // finds a next hop.
        m_lastStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        m_lastPage = QString::fromUtf8(reply->readAll());
        QUrl next;
        // Stays null after a redirect, so a posted form's redirect is followed with a GET.
        QByteArray nextForm;
        if (m_lastStatus >= 300 && m_lastStatus < 400) {
            next = url.resolved(QUrl(QString::fromLatin1(reply->rawHeader("Location"))));
        } else if (m_lastStatus == 200 && m_answer != Answer::Ignore) {
            const QString id =
                m_answer == Answer::Allow ? QStringLiteral("allow") : QStringLiteral("deny");
            // An answer is a link, or a form that is sent (a consent's Allow).
            next = linkById(m_lastPage, id, url);
            if (next.isEmpty()) {
                const Form form = formById(m_lastPage, id, url);
                next = form.action;
                nextForm = form.body;
            }
        }
        if (next.scheme() == QLatin1String("mavunt"))
            handOff(next);
        else if (next.isValid() && !next.isEmpty() && isLoopback(next) && hops < kMaxHops)
            load(next, hops + 1, nextForm);
        // The next load() has already raised the count, so idle() is not emitted between hops, nor
        // while another chain is still running.
        if (--m_running == 0)
            emit idle();
    });
}

} // namespace mavunt::testing
