/*
 * Decides which links may leave the program and turns plain text into HTML with such links.
 * Opening and linkifying share the web scheme test and the e-mail check, so both work from the
 * same idea of an acceptable address. A URL that passes goes to the opener set by the owner, or to
 * the desktop service when none is set. Refusals and failures are logged and come back as false or
 * an empty string.
 */
#include "ui/widgets/link_utils.h"

#include "core/email_utils.h"
#include "core/logger.h"

#include <QDesktopServices>
#include <QRegularExpression>

namespace mavunt::ui {

using core::logger;

namespace {

constexpr QLatin1StringView kArea{"[Link]"};

// A link as the log may show it: no query, fragment or user (they may hold states and tokens).
QString loggable(const QUrl& url) {
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

bool isWebScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

bool LinkUtils::hostMatches(const QString& rawHost, const QString& domain) {
    QString host = rawHost.toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    const QString wanted = domain.toLower();
    return host == wanted || host.endsWith(QLatin1Char('.') + wanted);
}

namespace {

// With a query or fragment refused, a link cannot fill in a subject, body or further recipients.
bool isMailLink(const QUrl& url) {
    return url.scheme().toLower() == QLatin1String("mailto") && !url.hasQuery() &&
           !url.hasFragment() && core::emailUtils::isValidEmail(url.path());
}

QUrl mailLink(const QString& address) {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    return url;
}

} // namespace

bool LinkUtils::openLink(const QString& link) const {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    // Mail links must be taken before the host check below, because a mailto URL has no host and
    // would be refused there.
    if (url.isValid() && isMailLink(url)) {
        const bool opened = m_opener ? m_opener(url) : QDesktopServices::openUrl(url);
        // The address is left out of the log: it sits in the URL's path, which loggable() keeps.
        if (!opened)
            logger.debug(kArea + QStringLiteral(" Could not launch a mail link"));
        return opened;
    }
    if (!url.isValid() || url.host().isEmpty()) {
        logger.error(kArea + QStringLiteral(" openLink Error: not a link: ") + loggable(url));
        return false;
    }
    // The desktop has no LinkedIn app to prefer: a profile opens in the browser like any page.
    if (!isWebScheme(url)) {
        logger.debug(kArea + QStringLiteral(" Could not launch ") + loggable(url) +
                     QStringLiteral(": only web links are opened"));
        return false;
    }
    const bool opened = m_opener ? m_opener(url) : QDesktopServices::openUrl(url);
    if (!opened)
        logger.debug(kArea + QStringLiteral(" Could not launch ") + loggable(url));
    return opened;
}

LinkUtils::Linkified LinkUtils::linkify(const QString& text) {
    static const QRegularExpression candidates(
        QStringLiteral(
            R"((https?://[^\s<>"']+)|([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}))"),
        QRegularExpression::CaseInsensitiveOption);
    Linkified out;
    // Everything before this position has already been written to the output.
    qsizetype at = 0;
    for (auto it = candidates.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        QString href;
        if (match.capturedLength(1) > 0) {
            const QUrl url(match.captured(1), QUrl::StrictMode);
            if (url.isValid() && isWebScheme(url) && !url.host().isEmpty())
                href = url.toString(QUrl::FullyEncoded);
        } else if (core::emailUtils::isValidEmail(match.captured(2))) {
            href = mailLink(match.captured(2)).toString(QUrl::FullyEncoded);
        }
        // A refused candidate does not move the position, so its characters are escaped as plain
        // text with the next piece.
        if (href.isEmpty())
            continue;
        out.html += text.mid(at, match.capturedStart() - at).toHtmlEscaped();
        // Both values go in with one arg() call: in chained calls a "%20" inside the address would
        // be taken for a place marker.
        out.html += QStringLiteral("<a href=\"%1\">%2</a>")
                        .arg(href.toHtmlEscaped(), match.captured().toHtmlEscaped());
        out.links.append(href);
        at = match.capturedEnd();
    }
    out.html += text.mid(at).toHtmlEscaped();
    return out;
}

QString LinkUtils::extractLinkedinId(const QString& text) {
    QString link = text.trimmed();
    const QString lower = link.toLower();
    if (!lower.startsWith(QLatin1String("http://")) && !lower.startsWith(QLatin1String("https://")))
        link.prepend(QStringLiteral("https://"));
    const QUrl url(link);
    if (!url.isValid()) {
        logger.error(kArea + QStringLiteral(" Error extracting LinkedIn ID from URL: ") +
                     url.errorString());
        return {};
    }
    const QString path = url.path();
    if (!hostMatches(url.host(), QString::fromLatin1(kLinkedinDomain)) ||
        !path.contains(QLatin1String("/in/")))
        return {};
    static const QRegularExpression profile(QStringLiteral("/in/([^/]+)/?"));
    const QRegularExpressionMatch match = profile.match(path);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace mavunt::ui
