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

// 3 to 100 of letters, digits, "-" and "_".
bool isValidLinkedinId(const QString& id);
// "https://www.linkedin.com/in/<id>/", the id percent-encoded.
QUrl linkedinProfileUrl(const QString& id);
// The consent link of a handle: "https://<host>/p/<handle>"; it ends in "/p/" for no handle.
QString consentLink(const QString& shortLinkHost, const QString& handle);

// The rules in order: a LinkedIn profile link, a short link of `shortLinkHost`, one e-mail
// address (a leading "mailto:" and any "?…" dropped, trimmed); anything else is unsupported.
QrPayload classifyQrPayload(const QString& text, const QString& shortLinkHost);

} // namespace mavunt::ui
