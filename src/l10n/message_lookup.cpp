/*
 * Stores one locale's messages and produces their texts. The constructor copies a generated table
 * into an ordered key list and a hash. A lookup picks the key, then returns the constant text or
 * calls the template, which can use the argument helpers to turn values into text.
 */
#include "l10n/message_lookup.h"

namespace mavunt::l10n {

QString argumentText(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return QString::number(value.toLongLong());
    // Unsigned values have their own path because the largest 64-bit one, 18446744073709551615,
    // would turn into -1 as a signed number.
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return QString::number(value.toULongLong());
    default:
        return value.toString();
    }
}

// The index must not be negative; only the upper end is checked.
QString argumentAt(const MessageArgs& args, qsizetype i) {
    return i < args.size() ? argumentText(args.at(i)) : QString();
}

MessageLookup::MessageLookup(QString localeName, const Entry* entries, std::size_t count)
    : m_localeName(std::move(localeName)) {
    m_keys.reserve(qsizetype(count));
    m_messages.reserve(qsizetype(count));
    // Keys must be distinct: a repeated one would be listed twice, while the hash keeps only its
    // last message.
    for (std::size_t i = 0; i < count; ++i) {
        const QString key = QString::fromUtf16(entries[i].key);
        m_keys.append(key);
        Message message;
        if (entries[i].text)
            message.text = QString::fromUtf16(entries[i].text);
        message.apply = entries[i].apply;
        m_messages.insert(key, std::move(message));
    }
}

bool MessageLookup::hasTemplate(const QString& key) const {
    const auto it = m_messages.constFind(key);
    return it != m_messages.constEnd() && it->apply;
}

std::optional<QString> MessageLookup::message(const QString& key, const MessageArgs& args) const {
    const auto it = m_messages.constFind(key);
    if (it == m_messages.constEnd())
        return std::nullopt;
    // The template wins when an entry has both. A key with an empty text still counts as found, so
    // lookupMessage returns the empty text, not the default.
    return it->apply ? it->apply(args) : it->text;
}

QString MessageLookup::lookupMessage(const QString& defaultText, const QString& name,
                                     const MessageArgs& args) const {
    const QString& key = name.isEmpty() ? defaultText : name;
    return message(key, args).value_or(defaultText);
}

} // namespace mavunt::l10n
