#pragma once

#include "l10n/message_lookup.h"

#include <QString>

namespace mavunt::l10n {

class Intl;

// Registers the built-in table that serves the locale name with the lookup of intl (installing a
// built-in lookup first when none is installed). True once a table is registered, also when it
// was registered before; false when neither "en" nor "ko" serves the name.
bool initializeMessages(Intl& intl, const QString& localeName);

// The English table for "en", the Korean one for "ko", none for any other name.
const MessageLookup* findExact(const QString& localeName);
bool messagesExistFor(const QString& localeName);
// The table of the name after verification against the built-in tables; none when none serves.
const MessageLookup* findGeneratedMessagesFor(const QString& localeName);

} // namespace mavunt::l10n
