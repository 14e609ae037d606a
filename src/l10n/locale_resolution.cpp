/*
 * Reduces system locales to the two languages that have texts, with English as the answer for
 * everything that is not Korean.
 */
#include "l10n/locale_resolution.h"

namespace mavunt::l10n {

const QStringList& supportedLanguages() {
    static const QStringList kLanguages = {QStringLiteral("en"), QStringLiteral("ko")};
    return kLanguages;
}

bool isSupported(const QLocale& locale) {
    return locale.language() == QLocale::English || locale.language() == QLocale::Korean;
}

QString resolveLanguage(const QLocale& locale) {
    return locale.language() == QLocale::Korean ? QStringLiteral("ko") : QStringLiteral("en");
}

QString resolveLanguage(const QStringList& preferredLocales) {
    if (preferredLocales.isEmpty())
        return resolveLanguage(QLocale(QLocale::English, QLocale::UnitedStates));
    // Later entries are ignored even when supported: "fr_FR" followed by "ko_KR" gives "en".
    return resolveLanguage(QLocale(preferredLocales.first()));
}

} // namespace mavunt::l10n
