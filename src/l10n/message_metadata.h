#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace mavunt::l10n {

// The parameter names of every message key: an empty list for a constant text, the names in
// parameter order for a message with arguments. Downloaded texts name their arguments by these.
class MessageMetadata {
public:
    void insert(const QString& key, QStringList parameters);

    // None when the key is not listed.
    std::optional<QStringList> parameters(const QString& key) const;
    bool contains(const QString& key) const { return m_parameters.contains(key); }
    // In the order in which they were inserted.
    const QStringList& keys() const { return m_keys; }
    int size() const { return int(m_keys.size()); }

private:
    QStringList m_keys;
    QHash<QString, QStringList> m_parameters;
};

} // namespace mavunt::l10n
