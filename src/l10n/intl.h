#pragma once

#include "l10n/message_lookup.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::l10n {

// Answers every message request of the accessor in the locale it is asked for.
class MessageResolver {
public:
    using Finder = std::function<const MessageLookup*(const QString& localeName)>;

    virtual ~MessageResolver() = default;

    virtual QString lookupMessage(const QString& localeName, const QString& defaultText,
                                  const QString& name, const MessageArgs& args) = 0;
    // Registers the table that finder yields for localeName.
    virtual void addLocale(const QString& localeName, const Finder& finder) = 0;
    virtual bool localeExists(const QString& localeName) const = 0;
};

// One message formatting state: the default locale name and the installed lookup. The program's
// one belongs to its `Localization`; a test makes its own. The static functions are the rules
// that turn locale names into the names under which tables are registered; they hold nothing.
class Intl {
public:
    using Availability = std::function<bool(const QString& localeName)>;

    // The default locale name; "en_US" while none was set.
    QString defaultLocale() const;
    void setDefaultLocale(const QString& localeName);

    // The installed lookup; none until something installs one.
    MessageResolver* messageLookup() const { return m_lookup.get(); }
    const std::shared_ptr<MessageResolver>& sharedMessageLookup() const { return m_lookup; }
    void setMessageLookup(std::shared_ptr<MessageResolver> lookup);

    // The text for a request of the accessor in the default locale. Without an installed lookup
    // the default text is the answer.
    QString message(const QString& defaultText, const QString& name, const MessageArgs& args) const;

    // "ko-kr" -> "ko_KR", "en_us" -> "en_US", "C" -> "en_ISO"; short names stay as they are.
    static QString canonicalizedLocale(const QString& localeName);
    // The language part, lower-cased: "ko_KR" -> "ko".
    static QString shortLocale(const QString& localeName);
    // Swaps the legacy and current codes of a few languages ("iw"/"he", "in"/"id", ...).
    static QString legacyAlias(const QString& localeName);
    // The first form of the name that isAvailable accepts: the name, its canonical form, its
    // short form, the legacy aliases of these, "fallback"; none when no form is accepted.
    static std::optional<QString> verifiedLocale(const QString& localeName,
                                                 const Availability& isAvailable);

private:
    std::optional<QString> m_defaultLocale;
    std::shared_ptr<MessageResolver> m_lookup;
};

} // namespace mavunt::l10n
