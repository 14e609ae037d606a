/*
 * Connects locale names to the two built-in tables. Initialisation finds a name that has a table,
 * makes sure a lookup is installed and registers the table through the finder.
 */
#include "l10n/messages_all_locales.h"

#include "l10n/composite_message_lookup.h"
#include "l10n/intl.h"

namespace mavunt::l10n {

namespace {

// Both tables are part of the program, so "loading" one completes at once.
bool hasBuiltInTable(const QString& localeName) {
    return localeName == QLatin1String("en") || localeName == QLatin1String("ko");
}

} // namespace

bool initializeMessages(Intl& intl, const QString& localeName) {
    const std::optional<QString> verified = Intl::verifiedLocale(localeName, hasBuiltInTable);
    // For "fr_FR" no form matches, so false is returned and the formatting state is left
    // untouched.
    if (!verified)
        return false;
    // A lookup that is already installed is kept and receives the table; replacing it would drop
    // what it holds.
    if (!intl.messageLookup())
        intl.setMessageLookup(std::make_shared<CompositeMessageLookup>());
    intl.messageLookup()->addLocale(*verified, findGeneratedMessagesFor);
    return true;
}

const MessageLookup* findExact(const QString& localeName) {
    if (localeName == QLatin1String("en"))
        return &englishMessages();
    if (localeName == QLatin1String("ko"))
        return &koreanMessages();
    return nullptr;
}

bool messagesExistFor(const QString& localeName) {
    return findExact(localeName) != nullptr;
}

// Accepts any form of the name: "ko_KR" is first reduced to "ko", because findExact knows only the
// bare codes.
const MessageLookup* findGeneratedMessagesFor(const QString& localeName) {
    const std::optional<QString> verified = Intl::verifiedLocale(localeName, messagesExistFor);
    return verified ? findExact(*verified) : nullptr;
}

} // namespace mavunt::l10n
