// The hand-written half of the generated accessor: how an accessor is loaded and answers.
#include "l10n/intl.h"
#include "l10n/lt.h"
#include "l10n/messages_all_locales.h"
#include "l10n/ota_translations.h"

namespace mavunt::l10n {

Lt Lt::load(Intl& intl, const QString& localeName) {
    const QString canonical = Intl::canonicalizedLocale(localeName);
    // The over-the-air layer, when it is the installed lookup, learns this accessor's messages.
    if (auto* ota = dynamic_cast<OtaTranslations*>(intl.messageLookup()))
        ota->setMetadata(metadata());
    // A name that no table serves still becomes the default: downloaded texts of that language,
    // else the English defaults, answer then.
    initializeMessages(intl, canonical);
    intl.setDefaultLocale(canonical);
    return Lt(intl);
}

QString Lt::localeName() const {
    return m_intl ? m_intl->defaultLocale() : Intl().defaultLocale();
}

QString Lt::message(const QString& defaultText, const QString& name,
                    const MessageArgs& args) const {
    return m_intl ? m_intl->message(defaultText, name, args) : defaultText;
}

} // namespace mavunt::l10n
