#include "core/object_id.h"

namespace mavunt::core {

namespace {

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

} // namespace

std::optional<ObjectId> ObjectId::fromHex(QStringView hex) {
    if (hex.size() != kSize * 2)
        return std::nullopt;
    ObjectId id;
    for (int i = 0; i < kSize; ++i) {
        const int high = hexDigit(hex[2 * i]);
        const int low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        id.m_bytes[i] = static_cast<quint8>(high * 16 + low);
    }
    return id;
}

std::optional<ObjectId> ObjectId::fromBytes(const QByteArray& bytes) {
    if (bytes.size() != kSize)
        return std::nullopt;
    ObjectId id;
    for (int i = 0; i < kSize; ++i)
        id.m_bytes[i] = static_cast<quint8>(bytes[i]);
    return id;
}

QString ObjectId::toHex() const {
    return QString::fromLatin1(toBytes().toHex());
}

QByteArray ObjectId::toBytes() const {
    return QByteArray(reinterpret_cast<const char*>(m_bytes.data()), kSize);
}

} // namespace mavunt::core
