/*
 * Looks up a language code in a fixed table and returns the texts a language list shows for it.
 * The table holds pointers to UTF-16 literals, and the search reads it from the top and stops at
 * the first equal code. A code without a row is still answered, with its upper-cased form, so the
 * caller gets the same three keys either way.
 */
#include "recording/language_display_helper.h"

#include <array>

namespace mavunt::recording {

namespace {

// One table row. The texts must be null-terminated, since the lookup finds their length by reading
// them. The array below states its row count: a new row needs a higher number to compile, and a
// number too high leaves null pointers at the end.
struct LanguageRow {
    const char16_t* code;
    const char16_t* name;
    const char16_t* displayName;
};

// Tamil is listed under "taq", which the speech service may send, and under its own code "ta",
// which would otherwise show as "TA".
constexpr std::array<LanguageRow, 51> kLanguages{{
    {u"bg", u"Български", u"Български"},
    {u"ca", u"Català", u"Català"},
    {u"cs", u"Čeština", u"Čeština"},
    {u"da", u"Dansk", u"Dansk"},
    {u"da-DK", u"Dansk", u"Dansk (Danmark)"},
    {u"de", u"Deutsch", u"Deutsch"},
    {u"de-CH", u"Deutsch", u"Deutsch (Schweiz)"},
    {u"el", u"Ελληνικά", u"Ελληνικά"},
    {u"en", u"English", u"English"},
    {u"en-US", u"English", u"English (US)"},
    {u"en-AU", u"English", u"English (Australia)"},
    {u"en-GB", u"English", u"English (UK)"},
    {u"en-IN", u"English", u"English (India)"},
    {u"en-NZ", u"English", u"English (New Zealand)"},
    {u"es", u"Español", u"Español"},
    {u"es-419", u"Español", u"Español (Latinoamérica)"},
    {u"es-LATAM", u"Español", u"Español (Latinoamérica)"},
    {u"et", u"Eesti", u"Eesti"},
    {u"fi", u"Suomi", u"Suomi"},
    {u"fr", u"Français", u"Français"},
    {u"fr-CA", u"Français", u"Français (Canada)"},
    {u"hi", u"हिन्दी", u"हिन्दी"},
    {u"hi-Latn", u"Hindi", u"Hindi (Latin)"},
    {u"hu", u"Magyar", u"Magyar"},
    {u"id", u"Bahasa Indonesia", u"Bahasa Indonesia"},
    {u"it", u"Italiano", u"Italiano"},
    {u"ja", u"日本語", u"日本語"},
    {u"ko", u"한국어", u"한국어"},
    {u"ko-KR", u"한국어", u"한국어 (대한민국)"},
    {u"lt", u"Lietuvių", u"Lietuvių"},
    {u"lv", u"Latviešu", u"Latviešu"},
    {u"ms", u"Bahasa Melayu", u"Bahasa Melayu"},
    {u"nl", u"Nederlands", u"Nederlands"},
    {u"nl-BE", u"Nederlands", u"Nederlands (België)"},
    {u"no", u"Norsk", u"Norsk"},
    {u"pl", u"Polski", u"Polski"},
    {u"pt", u"Português", u"Português"},
    {u"pt-BR", u"Português", u"Português (Brasil)"},
    {u"pt-PT", u"Português", u"Português (Portugal)"},
    {u"ro", u"Română", u"Română"},
    {u"ru", u"Русский", u"Русский"},
    {u"sk", u"Slovenčina", u"Slovenčina"},
    {u"sv", u"Svenska", u"Svenska"},
    {u"sv-SE", u"Svenska", u"Svenska (Sverige)"},
    {u"taq", u"தமிழ்", u"தமிழ்"},
    {u"ta", u"தமிழ்", u"தமிழ்"},
    {u"th", u"ไทย", u"ไทย"},
    {u"th-TH", u"ไทย", u"ไทย (ประเทศไทย)"},
    {u"tr", u"Türkçe", u"Türkçe"},
    {u"uk", u"Українська", u"Українська"},
    {u"vi", u"Tiếng Việt", u"Tiếng Việt"},
}};

} // namespace

QMap<QString, QString> LanguageDisplayHelper::getLanguageDisplayInfo(const QString& code) {
    // The fallback is filled in first and replaced on a match: "de-CH" gives "Deutsch" and
    // "Deutsch (Schweiz)", while "de-ch" finds no row and shows as "DE-CH" under both names.
    QString name = code.toUpper();
    QString displayName = name;
    for (const LanguageRow& row : kLanguages) {
        if (code == QStringView(row.code)) {
            name = QString::fromUtf16(row.name);
            displayName = QString::fromUtf16(row.displayName);
            break;
        }
    }
    return {{QStringLiteral("code"), code},
            {QStringLiteral("name"), name},
            {QStringLiteral("displayName"), displayName}};
}

} // namespace mavunt::recording
