#pragma once

#include <QString>
#include <QUrl>

namespace mavunt::ui {

// What a scanned code's text is, read by parsing, never by searching for a marker inside it.
struct QrPayload {
    enum class Kind {
        unsupported,
        // An https LinkedIn profile link "/in/<id>": `value` is the id, `url` the canonical link
        // rebuilt from it (the only address ever fetched).
        linkedin,
        // An https link "/p/<handle>" of the product's short-link host: `value` is the handle.
        shortLink,
        // One address passing the invite test: `value` is the address, case kept.
        email,
    };
    Kind kind = Kind::unsupported;
    QString value;
    QUrl url;

    // The participant id of an e-mail ("em:<address>") or a confirmed LinkedIn profile
    // ("li:<id>"); empty for the others.
    QString participantId() const;
};

// The longest e-mail address (the limit of the mail path, RFC 5321 with its errata).
inline constexpr qsizetype kMaxEmailLength = 254;
// The longest scanned text taken as a profile link: an https host, "/in/" and an id of at most
// 100 characters (or "/p/" and a handle), with room for the tracking query of a shared link.
inline constexpr qsizetype kMaxProfileLinkLength = 512;

// 3 to 100 of letters, digits, "-" and "_".
bool isValidLinkedinId(const QString& id);
// "https://www.linkedin.com/in/<id>/", the id percent-encoded.
QUrl linkedinProfileUrl(const QString& id);
// The consent link of a handle: "https://<host>/p/<handle>"; it ends in "/p/" for no handle.
QString consentLink(const QString& shortLinkHost, const QString& handle);

// The rules in order: a LinkedIn profile link, a short link of `shortLinkHost`, one e-mail
// address (a leading "mailto:" and any "?…" dropped, trimmed); anything else is unsupported, and
// so is a text longer than any of them may be (kMaxProfileLinkLength, kMaxEmailLength).
QrPayload classifyQrPayload(const QString& text, const QString& shortLinkHost);

} // namespace mavunt::ui
