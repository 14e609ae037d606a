#pragma once

#include "core/instant.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace mavunt::core {

// One value of a cloud document: null, bool, 64-bit integer, double, timestamp, string, bytes,
// array, map, or the placeholder for "the store's time of the write". Immutable and cheap to copy:
// arrays and maps are shared until replaced.
class DocValue {
public:
    enum class Type {
        Null,
        Bool,
        Integer,
        Double,
        Timestamp,
        String,
        Bytes,
        Array,
        Map,
        ServerTimestamp,
    };
    using Array = QList<DocValue>;
    using Map = QMap<QString, DocValue>;

    DocValue() = default;
    DocValue(std::nullptr_t) {}
    DocValue(bool value) : m_value(value) {}
    DocValue(int value) : m_value(qint64(value)) {}
    DocValue(qint64 value) : m_value(value) {}
    DocValue(double value) : m_value(value) {}
    DocValue(const Instant& value) : m_value(value) {}
    DocValue(QString value) : m_value(std::move(value)) {}
    DocValue(const char* utf8) : m_value(QString::fromUtf8(utf8)) {}
    DocValue(Array value);
    DocValue(Map value);
    DocValue(const QStringList& strings);

    // Bytes are made explicitly: a QByteArray converts too easily from text.
    static DocValue fromBytes(QByteArray bytes);
    // Replaced by the store with the time at which it applies the write.
    static DocValue serverTimestamp();

    Type type() const;
    bool isNull() const { return type() == Type::Null; }
    bool isServerTimestamp() const { return type() == Type::ServerTimestamp; }

    // Each getter gives none when the value holds another type; nothing throws.
    std::optional<bool> toBool() const;
    std::optional<qint64> toInt() const;
    // Integers read as doubles too, since numbers of both kinds compare as numbers.
    std::optional<double> toDouble() const;
    std::optional<Instant> toTimestamp() const;
    std::optional<QString> toString() const;
    std::optional<QByteArray> toBytes() const;
    std::optional<Array> toArray() const;
    std::optional<Map> toMap() const;
    // Every element must be a string; otherwise none.
    std::optional<QStringList> toStringList() const;

    // The empty array or map for other types, for quick reads.
    const Array& array() const;
    const Map& map() const;
    // A key of a map value; null when absent or when this is no map.
    const DocValue& operator[](const QString& key) const;
    bool contains(const QString& key) const;

    // Type-strict: 1 and 1.0 differ; timestamps compare by moment.
    bool operator==(const DocValue& other) const;
    bool operator!=(const DocValue& other) const { return !(*this == other); }

    // The order of a query's sort: null < bool < numbers (integers and doubles together, NaN
    // first) < timestamps < strings < bytes < arrays < maps. Gives <0, 0 or >0.
    static int compare(const DocValue& a, const DocValue& b);

    // Readable text for logs, not a serialisation.
    QString toDebugString() const;

    static QString typeName(Type type);

private:
    struct ServerTimestampTag {
        bool operator==(const ServerTimestampTag&) const = default;
    };
    using ArrayPtr = std::shared_ptr<const Array>;
    using MapPtr = std::shared_ptr<const Map>;
    using Storage = std::variant<std::monostate, bool, qint64, double, Instant, QString, QByteArray,
                                 ArrayPtr, MapPtr, ServerTimestampTag>;

    Storage m_value;
};

using DocMap = DocValue::Map;
using DocArray = DocValue::Array;

} // namespace mavunt::core
