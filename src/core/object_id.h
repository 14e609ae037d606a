#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <array>
#include <compare>
#include <optional>

namespace mavunt::core {

// The 12-byte object identifier (the ObjectId of BSON). Stored as a 12-byte blob, written as 24
// lower-case hexadecimal digits wherever it leaves the database.
class ObjectId {
public:
    static constexpr int kSize = 12;

    // All zero bytes.
    constexpr ObjectId() = default;

    // 24 hexadecimal digits (either case); none for any other text.
    static std::optional<ObjectId> fromHex(QStringView hex);
    // Exactly 12 bytes; none otherwise.
    static std::optional<ObjectId> fromBytes(const QByteArray& bytes);

    QString toHex() const;
    QByteArray toBytes() const;
    const std::array<quint8, kSize>& bytes() const { return m_bytes; }

    constexpr bool operator==(const ObjectId&) const = default;
    constexpr auto operator<=>(const ObjectId&) const = default;

private:
    std::array<quint8, kSize> m_bytes{};
};

inline size_t qHash(const ObjectId& id, size_t seed = 0) {
    return qHashBits(id.bytes().data(), ObjectId::kSize, seed);
}

} // namespace mavunt::core
