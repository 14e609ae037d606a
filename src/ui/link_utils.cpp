/*
 * Opens web links and reads the profile id out of a LinkedIn address. openLink lets through only
 * valid http and https links with a host, hands them to the opener that was set or else to
 * QDesktopServices, and returns whether that worked. extractLinkedinId works apart from it and
 * gives an empty string for text it cannot use.
 */
#include "ui/link_utils.h"

#include "core/logger.h"

#include <QDesktopServices>
#include <QRegularExpression>

namespace mavunt::ui {

using core::logger;

namespace {

constexpr QLatin1StringView kArea{"[Link]"};

bool isWebScheme(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

// Case and one trailing dot do not count, and a subdomain must end at a dot: for the domain
// "abc.org", "M.Abc.Org." becomes "m.abc.org" and matches, while "xabc.org" does not.
bool LinkUtils::hostMatches(const QString& rawHost, const QString& domain) {
    QString host = rawHost.toLower();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    const QString wanted = domain.toLower();
    return host == wanted || host.endsWith(QLatin1Char('.') + wanted);
}

bool LinkUtils::openLink(const QString& link) const {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) {
        logger.error(kArea + QStringLiteral(" openLink Error: not a link: ") + url.toString());
        return false;
    }
    // The desktop has no LinkedIn app to prefer: a profile opens in the browser like any page.
    if (!isWebScheme(url)) {
        logger.debug(kArea + QStringLiteral(" Could not launch ") + url.toString() +
                     QStringLiteral(": only web links are opened"));
        return false;
    }
    const bool opened = m_opener ? m_opener(url) : QDesktopServices::openUrl(url);
    if (!opened)
        logger.debug(kArea + QStringLiteral(" Could not launch ") + url.toString());
    return opened;
}

QString LinkUtils::extractLinkedinId(const QString& text) {
    QString link = text.trimmed();
    const QString lower = link.toLower();
    // Without a scheme QUrl would read the whole text as a path and leave the host empty, so the
    // host test below would fail.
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
    // The capture ends at the next slash: "/in/abc/details" gives "abc", and "/in/" with nothing
    // behind it gives no match.
    static const QRegularExpression profile(QStringLiteral("/in/([^/]+)/?"));
    const QRegularExpressionMatch match = profile.match(path);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace mavunt::ui
