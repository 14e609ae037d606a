/*
 * Reads typed values out of cloud document maps whose contents may have the wrong type. The
 * readers look their key up through valueAt, which makes a missing key and a stored null the same,
 * and then test the type before using the value. The lenient ones fall back to a default or skip
 * what does not fit; those that return a Result can report a malformed value by key, expected kind
 * and actual type. number() also accepts text and leaves its parsing to parseInteger.
 */
#include "models/document_fields.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace mavunt::models::doc {

using core::DocMap;
using core::DocValue;

namespace {

// Returns a reference into the map, or to one shared null, so no value is copied. It holds only
// while the map lives and is not modified.
const DocValue& valueAt(const DocMap& map, const QString& key) {
    static const DocValue null;
    const auto it = map.constFind(key);
    return it == map.constEnd() ? null : it.value();
}

QString doubleText(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Keeps an integral double apart from an integer: 3.0 prints as "3" and becomes "3.0", while
    // 0.5 stays as it is. Text with an exponent is left alone, because ".0" after it would no
    // longer be a number.
    if (std::trunc(value) == value && std::fabs(value) < 1e21 && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

core::Error malformed(const QString& what, const QString& key, const QString& expected,
                      const DocValue& got) {
    return core::Error::make(kMalformed,
                             QStringLiteral("%1 \"%2\": expected %3, got %4")
                                 .arg(what, key, expected, DocValue::typeName(got.type())));
}

// Each case has fixed the type, so the optionals can be dereferenced without a test. A new value
// type falls to the debug form until it gets its own case.
QString textForm(const DocValue& value) {
    switch (value.type()) {
    case DocValue::Type::Null:
        return QStringLiteral("null");
    case DocValue::Type::String:
        return *value.toString();
    case DocValue::Type::Integer:
        return QString::number(*value.toInt());
    case DocValue::Type::Double:
        return doubleText(*value.toDouble());
    case DocValue::Type::Bool:
        return *value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case DocValue::Type::Timestamp:
        return value.toTimestamp()->toIso8601();
    default:
        return value.toDebugString();
    }
}

QString text(const DocMap& map, const QString& key) {
    const DocValue& value = valueAt(map, key);
    return value.isNull() ? QString() : textForm(value);
}

core::Result<QString> strictText(const DocMap& map, const QString& key, const QString& what) {
    const DocValue& value = valueAt(map, key);
    if (value.isNull())
        return QString();
    if (auto s = value.toString())
        return *s;
    return malformed(what, key, QStringLiteral("text"), value);
}

QStringList textList(const DocMap& map, const QString& key) {
    QStringList texts;
    // Entries are tested one by one: "a", 1, "b" gives "a", "b", so positions in the result may
    // differ from those in the document.
    for (const DocValue& entry : valueAt(map, key).array()) {
        if (auto s = entry.toString())
            texts.append(*s);
    }
    return texts;
}

core::Result<QStringList> strictTextList(const DocMap& map, const QString& key,
                                         const QString& what) {
    const DocValue& value = valueAt(map, key);
    if (value.isNull())
        return QStringList();
    if (auto list = value.toStringList())
        return *list;
    return malformed(what, key, QStringLiteral("a list of texts"), value);
}

std::optional<core::Instant> timestamp(const DocMap& map, const QString& key) {
    // toLocal() changes how the instant is expressed, not the moment it stands for.
    if (auto instant = valueAt(map, key).toTimestamp())
        return instant->toLocal();
    return std::nullopt;
}

core::Result<bool> flag(const DocMap& map, const QString& key, bool fallback, const QString& what) {
    const DocValue& value = valueAt(map, key);
    if (value.isNull())
        return fallback;
    // The condition tests whether a flag is there, not its value, so a stored false is returned as
    // false and does not turn into the fallback.
    if (auto b = value.toBool())
        return *b;
    return malformed(what, key, QStringLiteral("a flag"), value);
}

core::Result<std::optional<bool>> optionalFlag(const DocMap& map, const QString& key,
                                               const QString& what) {
    const DocValue& value = valueAt(map, key);
    if (value.isNull())
        return std::optional<bool>();
    if (auto b = value.toBool())
        return std::optional<bool>(*b);
    return malformed(what, key, QStringLiteral("a flag"), value);
}

core::Result<qint64> integer(const DocMap& map, const QString& key, const QString& what) {
    const DocValue& value = valueAt(map, key);
    if (value.isNull())
        return qint64(0);
    if (auto i = value.toInt())
        return *i;
    return malformed(what, key, QStringLiteral("an integer"), value);
}

core::Result<double> real(const DocMap& map, const QString& key, const QString& what) {
    const DocValue& value = valueAt(map, key);
    if (value.isNull())
        return 0.0;
    if (auto d = value.toDouble())
        return *d;
    return malformed(what, key, QStringLiteral("a number"), value);
}

core::Result<qint64> number(const DocMap& map, const QString& key, const QString& what) {
    const DocValue& value = valueAt(map, key);
    switch (value.type()) {
    case DocValue::Type::Null:
        return qint64(0);
    case DocValue::Type::Integer:
        return *value.toInt();
    case DocValue::Type::String:
        // Text that spells no integer gives 0 and no error: " 12 " gives 12, "1.5" gives 0. A
        // caller cannot tell this 0 from a missing key.
        return parseInteger(*value.toString()).value_or(0);
    case DocValue::Type::Double: {
        // Cuts towards zero: 2.9 gives 2 and -2.7 gives -2.
        const double truncated = std::trunc(*value.toDouble());
        // 2^63 is exactly representable; anything at or beyond it has no qint64 integer part.
        constexpr double kLimit = 9223372036854775808.0;
        // The lower bound is included because -2^63 is the smallest qint64. Without this test the
        // cast would be undefined for values out of range.
        if (std::isfinite(truncated) && truncated >= -kLimit && truncated < kLimit)
            return static_cast<qint64>(truncated);
        return malformed(what, key, QStringLiteral("a number within 64 bits"), value);
    }
    default:
        return malformed(what, key, QStringLiteral("a number or text"), value);
    }
}

// Takes the text in order: sign, prefix, digits. "-0x1F" gives -31. A second sign, as in "+-5",
// meets the digit loop and gives none.
std::optional<qint64> parseInteger(const QString& text) {
    const QString s = text.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    // Needs a character after the zero, so a lone "0" stays decimal.
    if (i + 1 < s.size() && s[i] == QLatin1Char('0') &&
        (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    // Catches empty text, a lone sign and a bare "0x", which would otherwise pass as 0.
    if (i >= s.size())
        return std::nullopt;

    // Accumulate as a negative number so that the minimum of 64 bits fits.
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        int digit = -1;
        // Compares with ASCII ranges only, so digits of other scripts are refused, as are
        // hexadecimal letters in base 10.
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // Tests before multiplying, since signed overflow is undefined. Division rounds towards
        // zero, which makes the bound exact: at -922337203685477580 in base 10, a next digit of 8
        // reaches the minimum and passes, while 9 is refused.
        if (value < (kMin + digit) / base)
            return std::nullopt;
        value = value * base - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: "9223372036854775808" gives none, but the same
        // digits after a minus sign fit.
        if (value == kMin)
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace mavunt::models::doc
