#pragma once

#include "l10n/message_lookup.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace mavunt::l10n {

// Answers every message request of the accessor for the current default locale name.
class MessageResolver {
public:
    using Finder = std::function<const MessageLookup*(const QString& localeName)>;

    virtual ~MessageResolver() = default;

    virtual QString lookupMessage(const QString& defaultText, const QString& name,
                                  const MessageArgs& args) = 0;
    // Registers the table that finder yields for localeName.
    virtual void addLocale(const QString& localeName, const Finder& finder) = 0;
    virtual bool localeExists(const QString& localeName) const = 0;
};

// The process-wide message formatting state: the default locale name, the installed lookup and
// the rules that turn locale names into the names under which tables are registered.
class Intl {
public:
    using Availability = std::function<bool(const QString& localeName)>;

    // The default locale name; a read while it is unset sets it to "en_US".
    static QString defaultLocale();
    static void setDefaultLocale(const QString& localeName);

    // The installed lookup; none until something installs one.
    static MessageResolver* messageLookup();
    static std::shared_ptr<MessageResolver> sharedMessageLookup();
    static void setMessageLookup(std::shared_ptr<MessageResolver> lookup);

    // The text for a request of the accessor. Without an installed lookup the default text is
    // the answer.
    static QString message(const QString& defaultText, const QString& name,
                           const MessageArgs& args);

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

    // Back to the start-up state: no default locale name and no installed lookup.
    static void reset();
};

} // namespace mavunt::l10n
