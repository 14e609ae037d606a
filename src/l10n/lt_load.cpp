// The hand-written half of the generated accessor: how an accessor is obtained and loaded.
#include "l10n/intl.h"
#include "l10n/lt.h"
#include "l10n/messages_all_locales.h"
#include "l10n/ota_translations.h"

namespace mavunt::l10n {

const Lt& Lt::of() {
    static const Lt kAccessor;
    return kAccessor;
}

Lt Lt::load(const QString& localeName) {
    const QString canonical = Intl::canonicalizedLocale(localeName);
    // The over-the-air layer, when it is the installed lookup, learns this accessor's messages.
    if (auto* ota = dynamic_cast<OtaTranslations*>(Intl::messageLookup()))
        ota->setMetadata(metadata());
    // A name that no table serves still becomes the default: downloaded texts of that language,
    // else the English defaults, answer then.
    initializeMessages(canonical);
    Intl::setDefaultLocale(canonical);
    return Lt();
}

} // namespace mavunt::l10n
