/*
 * Keeps the HTML signature for follow-up mails in the settings store, builds a default one from
 * the user's profile, and puts a signature into a mail body. A follow-up takes the stored
 * signature, or else builds the default and stores it for the next time. In a body the signature
 * sits between a start and an end marker, which lets a later call find the old block and replace
 * it. Storage problems are logged and do not keep a follow-up from getting a signature.
 */
#include "state/signature_block.h"

#include "core/logger.h"
#include "db/key_value_store.h"

#include <QStringList>
#include <QUrl>

namespace mavunt::state::SignatureBlock {

namespace {

constexpr QLatin1StringView kTag{"[Signature] "};

// Cuts white space at the end only, since the body's leading white space is to stay; text of
// nothing but white space becomes empty.
QString trimmedEnd(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

// The address goes into the link as a URL path, so it cannot add a query (recipients, headers)
// to the link, and the link is escaped as an attribute value.
QString mailtoHref(const QString& email) {
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // A question mark is encoded as part of the path: "a?b" gives "mailto:a%3Fb".
    url.setPath(email);
    return url.toString(QUrl::FullyEncoded).toHtmlEscaped();
}

} // namespace

// An error means that the settings are absent or unreadable; a value of none means that the read
// worked and no signature is stored. A failed read is logged here and still returned to the
// caller.
QCoro::Task<core::Result<std::optional<QString>>>
loadSignatureHtml(const db::KeyValueStore* store) {
    if (!store)
        co_return core::Error::make(core::errc::kUninitialized, QStringLiteral("no settings"));
    core::Result<std::optional<QString>> value =
        store->getString(QString::fromLatin1(kSettingsKey));
    if (!value)
        core::logger.warning(kTag + QStringLiteral("Failed to read the signature: ") +
                             value.error().message);
    co_return value;
}

QCoro::Task<void> saveSignatureHtml(db::KeyValueStore* store, QString html) {
    if (!store) {
        core::logger.warning(kTag + QStringLiteral("Failed to store the signature: no settings"));
        co_return;
    }
    // The task has no result, so a failed write shows only in the log.
    if (const core::Status saved = store->setString(QString::fromLatin1(kSettingsKey), html);
        !saved)
        core::logger.warning(kTag + QStringLiteral("Failed to store the signature: ") +
                             saved.error().message);
}

// The name falls back from the profile's name to the given name and then to the placeholder.
// Without a user both name and address are placeholders, and the details line stays empty.
QString defaultSignatureHtml(const std::optional<models::JUser>& me) {
    if (!me)
        return buildSignatureHtml(QString(), QString(), QString::fromLatin1(kPlaceholderEmail),
                                  QString::fromLatin1(kPlaceholderName));
    const models::JProfile& profile = me->defaultProfile();
    QString name = profile.name();
    if (name.isEmpty())
        name = profile.givenName();
    if (name.isEmpty())
        name = QString::fromLatin1(kPlaceholderName);
    return buildSignatureHtml(profile.companyName(), profile.companyPosition(), profile.email(),
                              name);
}

QCoro::Task<QString> signatureForFollowUp(db::KeyValueStore* store,
                                          std::optional<models::JUser> me) {
    const core::Result<std::optional<QString>> stored = co_await loadSignatureHtml(store);
    // The first test is for a read that worked, the second for a stored value. A stored empty text
    // counts as a signature and is returned as it is.
    if (stored && *stored)
        co_return **stored;
    QString html = defaultSignatureHtml(me);
    // Once stored, this text is what later calls return, even if the profile changes. Without a
    // store the save only logs, and the default is still returned.
    co_await saveSignatureHtml(store, html);
    co_return html;
}

// Each value is escaped as it enters the markup, so a name like "A & B" shows as typed. Blank
// details are left out before joining, so the dot stands only between two present ones: "Lead" and
// "Acme" give "Lead · Acme", "Acme" alone has no dot.
QString buildSignatureHtml(const QString& company, const QString& jobTitle, const QString& email,
                           const QString& fullName) {
    QStringList details;
    if (const QString title = jobTitle.trimmed(); !title.isEmpty())
        details.append(title.toHtmlEscaped());
    if (const QString name = company.trimmed(); !name.isEmpty())
        details.append(name.toHtmlEscaped());
    const QString detailsLine =
        details.isEmpty() ? QString()
                          : QStringLiteral("<div style=\"margin-top:2px;\">") +
                                details.join(QStringLiteral(" \u00B7 ")) + QStringLiteral("</div>");
    const QStringList lines{
        QStringLiteral("<table cellpadding=\"0\" cellspacing=\"0\" role=\"presentation\" "
                       "style=\"font-family:Arial,Helvetica,sans-serif;font-size:14px;"
                       "line-height:1.5;color:#222;\">"),
        QStringLiteral("  <tr>"),
        QStringLiteral("    <td>"),
        QStringLiteral("      <div style=\"font-weight:600;\">") + fullName.toHtmlEscaped() +
            QStringLiteral("</div>"),
        QStringLiteral("      ") + detailsLine,
        QStringLiteral("      <div style=\"margin-top:2px;\"><a href=\"") + mailtoHref(email) +
            QStringLiteral("\">") + email.toHtmlEscaped() + QStringLiteral("</a></div>"),
        QStringLiteral("    </td>"),
        QStringLiteral("  </tr>"),
        QStringLiteral("</table>"),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Removes from the first start marker through the first end marker and keeps the text on both
// sides. With a marker absent, or the end before the start, the text comes back unchanged.
QString stripSignatureBlock(const QString& html) {
    const QString start = QString::fromLatin1(kStartMarker);
    const QString end = QString::fromLatin1(kEndMarker);
    const qsizetype s = html.indexOf(start);
    const qsizetype e = html.indexOf(end);
    if (s < 0 || e < 0 || e <= s)
        return html;
    return html.left(s) + html.mid(e + end.size());
}

QString appendSignatureBlock(const QString& html, const QString& signature) {
    // The old block goes first, so appending again replaces it instead of adding a second.
    // Trimming the end also removes the line breaks left around it, so they do not pile up with
    // each call. Text that followed the old block ends up before the new one.
    const QString body = trimmedEnd(stripSignatureBlock(html));
    return body + QLatin1Char('\n') + QString::fromLatin1(kStartMarker) + QLatin1Char('\n') +
           QString::fromLatin1(kSeparator) + QLatin1Char('\n') + signature.trimmed() +
           QLatin1Char('\n') + QString::fromLatin1(kEndMarker) + QLatin1Char('\n');
}

} // namespace mavunt::state::SignatureBlock
