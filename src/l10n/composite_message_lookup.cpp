/*
 * Maps locale names to message tables and answers text requests through them. A table enters
 * through a finder that is given the canonical name, and is then stored under both spellings.
 * Requests resolve their locale name against the stored names, and the last answer is kept in the
 * two cache fields, which must change together.
 */
#include "l10n/composite_message_lookup.h"

namespace mavunt::l10n {

QString CompositeMessageLookup::lookupMessage(const QString& localeName, const QString& defaultText,
                                              const QString& name, const MessageArgs& args) {
    const MessageLookup* table = tableFor(localeName);
    if (!table)
        return defaultText;
    return table->lookupMessage(defaultText, name, args);
}

void CompositeMessageLookup::addLocale(const QString& localeName, const Finder& finder) {
    if (m_tables.contains(localeName))
        return;
    // For "ko-kr" the finder gets "ko_KR", and its table then answers to both spellings.
    const QString canonical = Intl::canonicalizedLocale(localeName);
    const MessageLookup* found = finder(canonical);
    if (!found)
        return;
    m_tables.insert(localeName, found);
    m_tables.insert(canonical, found);
    if (m_cachedName == localeName || m_cachedName == canonical) {
        m_cachedName.reset();
        m_cachedTable = nullptr;
    }
}

bool CompositeMessageLookup::localeExists(const QString& localeName) const {
    return m_tables.contains(localeName);
}

const MessageLookup* CompositeMessageLookup::table(const QString& localeName) const {
    return m_tables.value(localeName, nullptr);
}

const MessageLookup* CompositeMessageLookup::tableFor(const QString& localeName) {
    if (m_cachedName == localeName)
        return m_cachedTable;
    // With only "ko" registered, "ko_KR" resolves to "ko". If no form is registered, the name
    // itself is looked up and gives null, so the caller falls back to the default text.
    const QString verified = Intl::verifiedLocale(localeName, [this](const QString& name) {
                                 return m_tables.contains(name);
                             }).value_or(localeName);
    m_cachedName = localeName;
    m_cachedTable = m_tables.value(verified, nullptr);
    return m_cachedTable;
}

} // namespace mavunt::l10n
