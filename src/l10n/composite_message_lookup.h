#pragma once

#include "l10n/intl.h"

#include <QHash>
#include <QString>

#include <optional>

namespace mavunt::l10n {

// The built-in lookup: the registered tables by locale name, plus the table found for the locale
// name asked last, so that repeated requests in one locale skip the name verification.
class CompositeMessageLookup : public MessageResolver {
public:
    QString lookupMessage(const QString& localeName, const QString& defaultText,
                          const QString& name, const MessageArgs& args) override;
    void addLocale(const QString& localeName, const Finder& finder) override;
    bool localeExists(const QString& localeName) const override;

    // The table registered under the name, letter for letter.
    const MessageLookup* table(const QString& localeName) const;

private:
    const MessageLookup* tableFor(const QString& localeName);

    QHash<QString, const MessageLookup*> m_tables;
    std::optional<QString> m_cachedName;
    const MessageLookup* m_cachedTable = nullptr;
};

} // namespace mavunt::l10n
