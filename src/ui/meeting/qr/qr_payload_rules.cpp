/*
 * Sorts a scanned text into a LinkedIn profile, a short link, an e-mail address or unsupported,
 * and builds the ids and links that go with them. classifyQrPayload() tries one parser per kind; a
 * parser answers nullopt when the text is not its kind, and the next one gets its turn. Both link
 * parsers share httpsUrl() and pathSegments().
 */
#include "ui/meeting/qr/qr_payload_rules.h"

#include "core/email_utils.h"
#include "models/user/user_id_rule.h"
#include "ui/widgets/link_utils.h"

#include <QRegularExpression>
#include <QStringList>

#include <optional>

namespace mavunt::ui {

namespace {

// The path's segments without the leading empty one and at most one trailing empty one (a
// trailing slash); none when any other segment is empty.
std::optional<QStringList> pathSegments(const QUrl& url) {
    // Decoding comes before the split, so an encoded slash also separates: "/in/ab%2Fcd" yields
    // three segments and fails the callers' test for two. "/in/abc/" yields "in" and "abc".
    QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'));
    if (segments.isEmpty() || !segments.first().isEmpty())
        return std::nullopt;
    segments.removeFirst();
    // The size test keeps the lone empty segment of the path "/", which the loop below then
    // refuses.
    if (segments.size() > 1 && segments.last().isEmpty())
        segments.removeLast();
    for (const QString& segment : segments) {
        if (segment.isEmpty())
            return std::nullopt;
    }
    return segments;
}

std::optional<QUrl> httpsUrl(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // port() is -1 when the link names none; an explicit 443 means the same for https.
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty() ||
        !url.userInfo().isEmpty() || (url.port() != -1 && url.port() != 443))
        return std::nullopt;
    return url;
}

std::optional<QrPayload> linkedinPayload(const QString& text) {
    const auto url = httpsUrl(text);
    if (!url || !LinkUtils::hostMatches(url->host(), QLatin1String(LinkUtils::kLinkedinDomain)))
        return std::nullopt;
    const auto segments = pathSegments(*url);
    if (!segments || segments->size() != 2 || segments->at(0) != QLatin1String("in") ||
        !isValidLinkedinId(segments->at(1)))
        return std::nullopt;
    // The link is rebuilt from the id alone, so the query and fragment of the scanned one are
    // gone.
    return QrPayload{QrPayload::Kind::linkedin, segments->at(1),
                     linkedinProfileUrl(segments->at(1))};
}

std::optional<QrPayload> shortLinkPayload(const QString& text, const QString& host) {
    const auto url = httpsUrl(text);
    // QUrl lowercases its host, while the given one may be in any case. It must be a bare host:
    // with a port attached it would not match.
    if (host.isEmpty() || !url || url->host().compare(host, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const auto segments = pathSegments(*url);
    if (!segments || segments->size() != 2 || segments->at(0) != QLatin1String("p") ||
        !models::isValidUserId(segments->at(1)))
        return std::nullopt;
    return QrPayload{QrPayload::Kind::shortLink, segments->at(1), {}};
}

std::optional<QrPayload> emailPayload(const QString& text) {
    QString address = text;
    if (address.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        address = address.mid(7);
    if (const qsizetype query = address.indexOf(QLatin1Char('?')); query >= 0)
        address.truncate(query);
    // Trimmed after both cuts, so spaces next to "mailto:" or "?" go too.
    address = address.trimmed();
    if (address.isEmpty() || address.size() > kMaxEmailLength ||
        address.contains(QLatin1String("://")) || core::emailUtils::hasControlCharacter(address) ||
        !core::emailUtils::isValidInviteEmail(address))
        return std::nullopt;
    return QrPayload{QrPayload::Kind::email, address, {}};
}

} // namespace

QString QrPayload::participantId() const {
    switch (kind) {
    case Kind::email:
        return QStringLiteral("em:") + value;
    case Kind::linkedin:
        return QStringLiteral("li:") + value;
    default:
        return {};
    }
}

bool isValidLinkedinId(const QString& id) {
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9_-]{3,100}$"));
    return rule.match(id).hasMatch();
}

QUrl linkedinProfileUrl(const QString& id) {
    // A valid id passes through the encoding unchanged. The id is not checked here;
    // linkedinPayload() does so beforehand.
    return QUrl(QStringLiteral("https://www.linkedin.com/in/") +
                    QString::fromLatin1(QUrl::toPercentEncoding(id)) + QLatin1Char('/'),
                QUrl::StrictMode);
}

QString consentLink(const QString& shortLinkHost, const QString& handle) {
    // Encoding keeps the handle within one segment: "a/b" becomes "a%2Fb".
    return QStringLiteral("https://") + shortLinkHost + QStringLiteral("/p/") +
           QString::fromLatin1(QUrl::toPercentEncoding(handle));
}

QrPayload classifyQrPayload(const QString& text, const QString& shortLinkHost) {
    // Longer than any profile link or mail link: nothing in it is looked at.
    if (text.size() > kMaxProfileLinkLength)
        return {};
    if (auto payload = linkedinPayload(text))
        return *payload;
    if (auto payload = shortLinkPayload(text, shortLinkHost))
        return *payload;
    // A link refused by both rules above ends up here and fails on its "://".
    if (auto payload = emailPayload(text))
        return *payload;
    return {};
}

} // namespace mavunt::ui
