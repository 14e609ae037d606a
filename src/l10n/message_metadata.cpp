/*
 * Keeps each message key's parameter names together with the order in which keys were first added.
 */
#include "l10n/message_metadata.h"

namespace mavunt::l10n {

void MessageMetadata::insert(const QString& key, QStringList parameters) {
    // Inserting a key again replaces its parameters but keeps its first position, so the key list
    // holds no duplicates.
    if (!m_parameters.contains(key))
        m_keys.append(key);
    m_parameters.insert(key, std::move(parameters));
}

std::optional<QStringList> MessageMetadata::parameters(const QString& key) const {
    const auto it = m_parameters.constFind(key);
    if (it == m_parameters.constEnd())
        return std::nullopt;
    return *it;
}

} // namespace mavunt::l10n
