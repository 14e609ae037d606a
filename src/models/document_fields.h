#pragma once

#include "core/doc_value.h"
#include "core/instant.h"
#include "core/result.h"
#include "wire/proto_utils.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The reading rules that the models apply to cloud documents. Documents come from other devices
// and older builds, so every reader either falls back to the rule's default or gives an error
// result ("malformed-document"); none of them trusts a value's type.
namespace mavunt::models::doc {

inline constexpr core::Errc kMalformed = core::errc::kMalformedDocument;

// "<what> "<key>": expected <expected>, got <type>"
core::Error malformed(const QString& what, const QString& key, const QString& expected,
                      const core::DocValue& got);

// The text form of any value: text as it is, integers in decimal, doubles in their shortest
// round-trip form (an integral double keeps ".0"), flags as true/false, timestamps as ISO-8601.
QString textForm(const core::DocValue& value);

// Text rule: a present, non-null value by its text form; absent or null gives "".
QString text(const core::DocMap& map, const QString& key);

// Strict text: absent or null gives ""; a value that is not text is an error.
core::Result<QString> strictText(const core::DocMap& map, const QString& key, const QString& what);

// Text-list rule: the text entries of a list in order, other entries dropped; anything that is not
// a list gives an empty list.
QStringList textList(const core::DocMap& map, const QString& key);

// Strict text list: absent or null gives an empty list; anything but a list of texts is an error.
core::Result<QStringList> strictTextList(const core::DocMap& map, const QString& key,
                                         const QString& what);

// Embedded-document list: the map entries of a list in order, each read by `read` (a model's
// fromFirestore, giving a Result); other entries are skipped, and anything that is not a list
// gives an empty list. The first entry that does not read makes the whole its error.
template <class T, class Read>
core::Result<QList<T>> documentList(const core::DocMap& map, const QString& key, Read&& read) {
    QList<T> out;
    const auto found = map.constFind(key);
    if (found == map.constEnd())
        return out;
    for (const core::DocValue& entry : found.value().array()) {
        if (!entry.toMap())
            continue;
        core::Result<T> value = read(entry.map());
        if (!value)
            return value.error();
        out.append(std::move(value).value());
    }
    return out;
}

// Timestamp rule: a document timestamp gives the local-time instant of its moment; any other
// value (text included) gives none.
std::optional<core::Instant> timestamp(const core::DocMap& map, const QString& key);

// Flag: absent or null gives `fallback`; a value that is not a flag is an error.
core::Result<bool> flag(const core::DocMap& map, const QString& key, bool fallback,
                        const QString& what);
// Flag or none: absent or null gives none; a value that is not a flag is an error.
core::Result<std::optional<bool>> optionalFlag(const core::DocMap& map, const QString& key,
                                               const QString& what);

// Integer: absent or null gives 0; anything but a 64-bit integer (a double such as 1.0 included)
// is an error.
core::Result<qint64> integer(const core::DocMap& map, const QString& key, const QString& what);

// Real number: absent or null gives 0; integers and doubles are taken; anything else is an error.
core::Result<double> real(const core::DocMap& map, const QString& key, const QString& what);

// Number rule: absent or null gives 0; a text gives the integer it spells (see parseInteger) or 0;
// a number gives its integer part; any other value, and a number without an integer part in
// 64 bits (NaN, infinities, out of range), is an error.
core::Result<qint64> number(const core::DocMap& map, const QString& key, const QString& what);

// An integer spelled in text: surrounding white space and one leading sign allowed, then decimal
// digits, or hexadecimal digits after "0x" ("0X"). A leading zero does not mean octal: "010" is
// ten. None for anything else, and for values beyond 64 bits.
std::optional<qint64> parseInteger(const QString& text);

// Enum rule: the value's text form matched against the enum's value names; absent, or a name the
// enum lacks, gives the enum's first value.
template <wire::ProtoEnum E> E enumByName(const core::DocMap& map, const QString& key) {
    return wire::enumFromName<E>(text(map, key));
}

} // namespace mavunt::models::doc
