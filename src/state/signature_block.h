#pragma once

#include "core/result.h"
#include "models/user/user.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <utility>

namespace mavunt::db {
class KeyValueStore;
}

namespace mavunt::state {

// The user's e-mail signature: HTML kept in the settings under "mvt_signature_html" and put at
// the end of an e-mail body inside a fenced block that can later be found and replaced.
namespace SignatureBlock {

inline constexpr const char* kSettingsKey = "mvt_signature_html";
inline constexpr const char* kStartMarker = "<!-- MVT_SIG_START -->";
inline constexpr const char* kEndMarker = "<!-- MVT_SIG_END -->";
inline constexpr const char* kSeparator =
    "<hr style=\"border:none;border-top:1px solid #e5e5e5;margin:16px 0;\" />";

// The name and address of a default signature when the signed-in user has no profile.
inline constexpr const char* kPlaceholderName = "Your Name";
inline constexpr const char* kPlaceholderEmail = "you@example.com";

// The stored signature; none when nothing is stored. Fails when the settings are not open
// (uninitialized) or the stored value is not text.
QCoro::Task<core::Result<std::optional<QString>>> loadSignatureHtml(const db::KeyValueStore* store);
// Stores the signature; a failing or missing store is only logged.
QCoro::Task<void> saveSignatureHtml(db::KeyValueStore* store, QString html);

// The default signature of the signed-in user (`me`, none when nobody is signed in) from the
// default profile: its name, else its given name, else "Your Name"; its e-mail address as it is
// (a placeholder only without a user); its company and position.
QString defaultSignatureHtml(const std::optional<models::JUser>& me);
// What the follow-up e-mail starts with: the stored signature, or, when none is stored, the
// default of `me`, stored at once so the user finds it again.
QCoro::Task<QString> signatureForFollowUp(db::KeyValueStore* store,
                                          std::optional<models::JUser> me);

// The default signature: the name, the job title and company (when either is set) and a mailto
// link. Every value is HTML-escaped; the address is the link's path, so it cannot add a query.
QString buildSignatureHtml(const QString& company, const QString& jobTitle, const QString& email,
                           const QString& fullName);
// The body without its first fenced block; unchanged when the fences are missing or out of order.
QString stripSignatureBlock(const QString& html);
// The body, without any earlier block and trailing white space, followed by a fresh block.
QString appendSignatureBlock(const QString& html, const QString& signature);

} // namespace SignatureBlock

// Where the signature is kept, as the e-mail screens hand it on without naming the settings
// store below; a default one keeps nothing (the default signature, never stored).
class SignatureStore {
public:
    SignatureStore() = default;
    explicit SignatureStore(db::KeyValueStore* settings) : m_settings(settings) {}

    QCoro::Task<core::Result<std::optional<QString>>> load() const {
        return SignatureBlock::loadSignatureHtml(m_settings);
    }
    QCoro::Task<void> save(QString html) const {
        return SignatureBlock::saveSignatureHtml(m_settings, std::move(html));
    }
    db::KeyValueStore* settings() const { return m_settings; }

private:
    db::KeyValueStore* m_settings = nullptr;
};

} // namespace mavunt::state
