#include "core/doc_value.h"

#include <QStringList>

#include <cmath>

namespace mavunt::core {

namespace {

const DocValue::Array& emptyArray() {
    static const DocValue::Array empty;
    return empty;
}

const DocValue::Map& emptyMap() {
    static const DocValue::Map empty;
    return empty;
}

const DocValue& nullValue() {
    static const DocValue null;
    return null;
}

// Rank of a type in the sort order; integers and doubles share one rank.
int typeRank(DocValue::Type type) {
    switch (type) {
    case DocValue::Type::Null: return 0;
    case DocValue::Type::Bool: return 1;
    case DocValue::Type::Integer:
    case DocValue::Type::Double: return 2;
    case DocValue::Type::Timestamp: return 3;
    case DocValue::Type::String: return 4;
    case DocValue::Type::Bytes: return 5;
    case DocValue::Type::Array: return 6;
    case DocValue::Type::Map: return 7;
    case DocValue::Type::ServerTimestamp: return 8;
    }
    return 9;
}

template <typename T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int compareNumbers(const DocValue& a, const DocValue& b) {
    if (a.type() == DocValue::Type::Integer && b.type() == DocValue::Type::Integer)
        return threeWay(*a.toInt(), *b.toInt());
    const double x = *a.toDouble();
    const double y = *b.toDouble();
    const bool xNan = std::isnan(x);
    const bool yNan = std::isnan(y);
    if (xNan || yNan)
        return xNan && yNan ? 0 : (xNan ? -1 : 1);
    return threeWay(x, y);
}

} // namespace

DocValue::DocValue(Array value) : m_value(std::make_shared<const Array>(std::move(value))) {}

DocValue::DocValue(Map value) : m_value(std::make_shared<const Map>(std::move(value))) {}

DocValue::DocValue(const QStringList& strings) {
    Array array;
    array.reserve(strings.size());
    for (const QString& s : strings)
        array.append(DocValue(s));
    m_value = std::make_shared<const Array>(std::move(array));
}

DocValue DocValue::fromBytes(QByteArray bytes) {
    DocValue value;
    value.m_value = std::move(bytes);
    return value;
}

DocValue DocValue::serverTimestamp() {
    DocValue value;
    value.m_value = ServerTimestampTag{};
    return value;
}

DocValue::Type DocValue::type() const {
    switch (m_value.index()) {
    case 0: return Type::Null;
    case 1: return Type::Bool;
    case 2: return Type::Integer;
    case 3: return Type::Double;
    case 4: return Type::Timestamp;
    case 5: return Type::String;
    case 6: return Type::Bytes;
    case 7: return Type::Array;
    case 8: return Type::Map;
    default: return Type::ServerTimestamp;
    }
}

std::optional<bool> DocValue::toBool() const {
    if (const auto* v = std::get_if<bool>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<qint64> DocValue::toInt() const {
    if (const auto* v = std::get_if<qint64>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<double> DocValue::toDouble() const {
    if (const auto* v = std::get_if<double>(&m_value))
        return *v;
    if (const auto* v = std::get_if<qint64>(&m_value))
        return double(*v);
    return std::nullopt;
}

std::optional<Instant> DocValue::toTimestamp() const {
    if (const auto* v = std::get_if<Instant>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<QString> DocValue::toString() const {
    if (const auto* v = std::get_if<QString>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<QByteArray> DocValue::toBytes() const {
    if (const auto* v = std::get_if<QByteArray>(&m_value))
        return *v;
    return std::nullopt;
}

std::optional<DocValue::Array> DocValue::toArray() const {
    if (const auto* v = std::get_if<ArrayPtr>(&m_value))
        return **v;
    return std::nullopt;
}

std::optional<DocValue::Map> DocValue::toMap() const {
    if (const auto* v = std::get_if<MapPtr>(&m_value))
        return **v;
    return std::nullopt;
}

std::optional<QStringList> DocValue::toStringList() const {
    const auto* v = std::get_if<ArrayPtr>(&m_value);
    if (!v)
        return std::nullopt;
    QStringList out;
    out.reserve((*v)->size());
    for (const DocValue& element : **v) {
        const auto* s = std::get_if<QString>(&element.m_value);
        if (!s)
            return std::nullopt;
        out.append(*s);
    }
    return out;
}

const DocValue::Array& DocValue::array() const {
    if (const auto* v = std::get_if<ArrayPtr>(&m_value))
        return **v;
    return emptyArray();
}

const DocValue::Map& DocValue::map() const {
    if (const auto* v = std::get_if<MapPtr>(&m_value))
        return **v;
    return emptyMap();
}

const DocValue& DocValue::operator[](const QString& key) const {
    const Map& m = map();
    const auto it = m.constFind(key);
    return it == m.constEnd() ? nullValue() : *it;
}

bool DocValue::contains(const QString& key) const { return map().contains(key); }

bool DocValue::operator==(const DocValue& other) const {
    if (m_value.index() != other.m_value.index())
        return false;
    switch (type()) {
    case Type::Null:
    case Type::ServerTimestamp: return true;
    case Type::Bool: return *toBool() == *other.toBool();
    case Type::Integer: return *toInt() == *other.toInt();
    case Type::Double: {
        const double a = std::get<double>(m_value);
        const double b = std::get<double>(other.m_value);
        return a == b || (std::isnan(a) && std::isnan(b));
    }
    case Type::Timestamp: return toTimestamp()->sameMoment(*other.toTimestamp());
    case Type::String: return std::get<QString>(m_value) == std::get<QString>(other.m_value);
    case Type::Bytes: return std::get<QByteArray>(m_value) == std::get<QByteArray>(other.m_value);
    case Type::Array: return array() == other.array();
    case Type::Map: return map() == other.map();
    }
    return false;
}

int DocValue::compare(const DocValue& a, const DocValue& b) {
    const int rankA = typeRank(a.type());
    const int rankB = typeRank(b.type());
    if (rankA != rankB)
        return threeWay(rankA, rankB);
    switch (a.type()) {
    case Type::Null:
    case Type::ServerTimestamp: return 0;
    case Type::Bool: return threeWay(*a.toBool(), *b.toBool());
    case Type::Integer:
    case Type::Double: return compareNumbers(a, b);
    case Type::Timestamp: return threeWay(a.toTimestamp()->micros(), b.toTimestamp()->micros());
    case Type::String: {
        // Code-point order of the UTF-8 form, so that every party sorts the same way.
        return threeWay(a.toString()->toUtf8(), b.toString()->toUtf8());
    }
    case Type::Bytes: return threeWay(*a.toBytes(), *b.toBytes());
    case Type::Array: {
        const Array& x = a.array();
        const Array& y = b.array();
        for (qsizetype i = 0; i < std::min(x.size(), y.size()); ++i) {
            if (const int c = compare(x[i], y[i]); c != 0)
                return c;
        }
        return threeWay(x.size(), y.size());
    }
    case Type::Map: {
        const Map& x = a.map();
        const Map& y = b.map();
        auto i = x.constBegin();
        auto j = y.constBegin();
        for (; i != x.constEnd() && j != y.constEnd(); ++i, ++j) {
            if (const int c = threeWay(i.key().toUtf8(), j.key().toUtf8()); c != 0)
                return c;
            if (const int c = compare(i.value(), j.value()); c != 0)
                return c;
        }
        return threeWay(x.size(), y.size());
    }
    }
    return 0;
}

QString DocValue::toDebugString() const {
    switch (type()) {
    case Type::Null: return QStringLiteral("null");
    case Type::ServerTimestamp: return QStringLiteral("<server timestamp>");
    case Type::Bool: return *toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Integer: return QString::number(*toInt());
    case Type::Double: return QString::number(*toDouble(), 'g', 17);
    case Type::Timestamp: return toTimestamp()->toUtc().toIso8601();
    case Type::String: return QLatin1Char('"') + *toString() + QLatin1Char('"');
    case Type::Bytes: return QStringLiteral("<%1 bytes>").arg(toBytes()->size());
    case Type::Array: {
        QStringList parts;
        for (const DocValue& v : array())
            parts.append(v.toDebugString());
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case Type::Map: {
        QStringList parts;
        for (auto it = map().constBegin(); it != map().constEnd(); ++it)
            parts.append(it.key() + QStringLiteral(": ") + it.value().toDebugString());
        return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    }
    return {};
}

QString DocValue::typeName(Type type) {
    switch (type) {
    case Type::Null: return QStringLiteral("null");
    case Type::Bool: return QStringLiteral("bool");
    case Type::Integer: return QStringLiteral("integer");
    case Type::Double: return QStringLiteral("double");
    case Type::Timestamp: return QStringLiteral("timestamp");
    case Type::String: return QStringLiteral("string");
    case Type::Bytes: return QStringLiteral("bytes");
    case Type::Array: return QStringLiteral("array");
    case Type::Map: return QStringLiteral("map");
    case Type::ServerTimestamp: return QStringLiteral("serverTimestamp");
    }
    return {};
}

} // namespace mavunt::core
