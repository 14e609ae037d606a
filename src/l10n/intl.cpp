/*
 * Holds the default locale and the installed lookup, and supplies the rules that match a requested
 * locale name to an available one. A message request passes the current default locale to the
 * lookup. The static functions derive other spellings of a name, and verifiedLocale tries them in
 * a fixed order against the caller's test.
 */
#include "l10n/intl.h"

namespace mavunt::l10n {

namespace {

// Index of the separator between the language and the rest: "-" or "_" at index 2, else 3.
qsizetype separatorIndex(const QString& name) {
    const auto isSeparator = [&](qsizetype i) {
        // The size check comes first, so names shorter than the index are never read past their
        // end.
        return i < name.size() && (name.at(i) == u'-' || name.at(i) == u'_');
    };
    if (isSeparator(2))
        return 2;
    if (isSeparator(3))
        return 3;
    return -1;
}

} // namespace

QString Intl::defaultLocale() const {
    return m_defaultLocale.value_or(QStringLiteral("en_US"));
}

void Intl::setDefaultLocale(const QString& localeName) {
    m_defaultLocale = localeName;
}

void Intl::setMessageLookup(std::shared_ptr<MessageResolver> lookup) {
    m_lookup = std::move(lookup);
}

// The default locale is read on each call, so a change takes effect with the next request.
QString Intl::message(const QString& defaultText, const QString& name,
                      const MessageArgs& args) const {
    if (m_lookup)
        return m_lookup->lookupMessage(defaultLocale(), defaultText, name, args);
    return defaultText;
}

QString Intl::canonicalizedLocale(const QString& localeName) {
    if (localeName == QLatin1String("C"))
        return QStringLiteral("en_ISO");
    // Names of up to four characters hold no full language and region pair, so "ko" and "fil" pass
    // through.
    if (localeName.size() <= 4)
        return localeName;
    const qsizetype separator = separatorIndex(localeName);
    if (separator < 0)
        return localeName;
    QString rest = localeName.mid(separator + 1);
    // Only parts under four characters are treated as regions: "zh-tw" gives "zh_TW", while
    // "zh-Hant" keeps its case as "zh_Hant". The language part keeps its case too.
    if (rest.size() < 4)
        rest = rest.toUpper();
    return localeName.left(separator) + u'_' + rest;
}

QString Intl::shortLocale(const QString& localeName) {
    if (localeName == QLatin1String("invalid"))
        return QStringLiteral("in");
    if (localeName.size() < 2)
        return localeName;
    const qsizetype separator = separatorIndex(localeName);
    // A longer name without a separator, such as "fallback", is no language code and stays
    // unchanged.
    if (separator < 0)
        return localeName.size() > 3 ? localeName : localeName.toLower();
    return localeName.left(separator).toLower();
}

QString Intl::legacyAlias(const QString& localeName) {
    static const QHash<QString, QString> kAliases = {
        {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("he"), QStringLiteral("iw")},
        {QStringLiteral("fil"), QStringLiteral("tl")},
        {QStringLiteral("tl"), QStringLiteral("fil")},
        {QStringLiteral("id"), QStringLiteral("in")},
        {QStringLiteral("in"), QStringLiteral("id")},
        {QStringLiteral("no"), QStringLiteral("nb")},
        {QStringLiteral("nb"), QStringLiteral("no")},
    };
    // Only bare codes are listed; "iw_IL" comes back unchanged and reaches "he" through its short
    // form.
    return kAliases.value(localeName, localeName);
}

std::optional<QString> Intl::verifiedLocale(const QString& localeName,
                                            const Availability& isAvailable) {
    if (isAvailable(localeName))
        return localeName;
    const QString canonical = canonicalizedLocale(localeName);
    const QString shortName = shortLocale(localeName);
    // The order runs from specific to general. With only "he" available, "iw-IL" fails as "iw-IL",
    // "iw_IL" and "iw", then matches as the alias of "iw".
    const QString candidates[] = {
        canonical,
        shortName,
        legacyAlias(localeName),
        legacyAlias(shortName),
        legacyAlias(canonical),
        QStringLiteral("fallback"),
    };
    for (const QString& candidate : candidates) {
        if (isAvailable(candidate))
            return candidate;
    }
    return std::nullopt;
}

} // namespace mavunt::l10n
