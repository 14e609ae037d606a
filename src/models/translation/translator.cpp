/*
 * Reduces a transcript's language code to one a translator may offer, and supplies the shared
 * parts of Translator: a preparation step that does nothing and the failure text for a missing
 * pair.
 */
#include "models/translation/translator.h"

#include <array>

namespace mavunt::models {

namespace {

constexpr std::array<QLatin1StringView, 19> kTranslatorLanguages{
    QLatin1StringView("en"), QLatin1StringView("ko"), QLatin1StringView("ja"),
    QLatin1StringView("zh"), QLatin1StringView("es"), QLatin1StringView("fr"),
    QLatin1StringView("id"), QLatin1StringView("de"), QLatin1StringView("pt"),
    QLatin1StringView("ru"), QLatin1StringView("ar"), QLatin1StringView("hi"),
    QLatin1StringView("th"), QLatin1StringView("it"), QLatin1StringView("nl"),
    QLatin1StringView("sv"), QLatin1StringView("pl"), QLatin1StringView("tr"),
    QLatin1StringView("vi")};

} // namespace

QString translatorLanguage(const QString& code) {
    // Without a "-" the first section is the whole code, so "KO" gives "ko". An underscore does
    // not cut: "zh_TW" becomes "zh_tw", matches nothing and gives the empty text.
    const QString language = code.section(QLatin1Char('-'), 0, 0).toLower();
    for (const QLatin1StringView known : kTranslatorLanguages) {
        if (language == known)
            return language;
    }
    return {};
}

// Has an empty body instead of being pure virtual, so a translator that gains nothing from
// preparing need not override it.
void Translator::prepareRun(const QString&, const QString&, const QStringList&) {}

QString Translator::noModelMessage(const QString& source, const QString& target) {
    return QStringLiteral("no on-device model for ") + source + QLatin1Char('-') + target;
}

} // namespace mavunt::models
