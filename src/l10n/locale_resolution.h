#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace mavunt::l10n {

// The languages the app has texts for, in order: English, then Korean.
const QStringList& supportedLanguages();

// True for any English or Korean locale, whatever its script or country.
bool isSupported(const QLocale& locale);

// The language the app shows for a locale: "ko" for Korean, "en" for everything else.
QString resolveLanguage(const QLocale& locale);
// The same for the system's preferred locales (as QLocale::uiLanguages() lists them): the first
// one decides; English when the list is empty.
QString resolveLanguage(const QStringList& preferredLocales);

} // namespace mavunt::l10n
