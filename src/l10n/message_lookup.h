#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <cstddef>
#include <optional>

namespace mavunt::l10n {

using MessageArgs = QVariantList;

// The plain text form of an argument: whole numbers in decimal digits without separators, texts
// unchanged. Nothing is escaped, so a value holding braces stays as it is.
QString argumentText(const QVariant& value);
// The text form of argument i; empty when fewer arguments were passed.
QString argumentAt(const MessageArgs& args, qsizetype i);

// The message table of one locale: every key with its constant text or its template function.
class MessageLookup {
public:
    using Template = QString (*)(const MessageArgs&);

    // One slot of a generated table: a key with either a text or a template.
    struct Entry {
        const char16_t* key;
        const char16_t* text;
        Template apply;
    };

    MessageLookup(QString localeName, const Entry* entries, std::size_t count);

    const QString& localeName() const { return m_localeName; }
    // In table order (ascending character codes).
    const QStringList& keys() const { return m_keys; }
    int size() const { return int(m_keys.size()); }
    bool contains(const QString& key) const { return m_messages.contains(key); }
    // Whether the key's message takes arguments.
    bool hasTemplate(const QString& key) const;

    // The key's message applied to the arguments by position; none when the table lacks the key.
    std::optional<QString> message(const QString& key, const MessageArgs& args) const;

    // The lookup of the formatting layer: the name is the key (the default text serves as the key
    // when the name is empty), matched letter for letter; a missing key yields the default text.
    QString lookupMessage(const QString& defaultText, const QString& name,
                          const MessageArgs& args) const;

private:
    struct Message {
        QString text;
        Template apply = nullptr;
    };

    QString m_localeName;
    QStringList m_keys;
    QHash<QString, Message> m_messages;
};

// The two built-in tables; each is made the first time it is asked for.
const MessageLookup& englishMessages();
const MessageLookup& koreanMessages();

} // namespace mavunt::l10n
