/*
 * Draws keys and identifiers from the system's random source. A key is the raw bytes; for a UUID
 * the array is filled first, version 7 then writes the time over its front, and canonical() sets
 * the fixed bits last and formats the text.
 */
#include "db/crypto_utils.h"

#include "core/clock.h"

#include <QRandomGenerator>
#include <QUuid>

#include <array>

namespace mavunt::db {

namespace {

using UuidBytes = std::array<quint8, 16>;

void fillRandom(quint8* data, qsizetype size) {
    // system() reads the kernel's CSPRNG; the default generator would be fine for games, not keys.
    QRandomGenerator* source = QRandomGenerator::system();
    qsizetype done = 0;
    while (done < size) {
        const quint32 word = source->generate();
        // Takes the lowest byte first; when size is not a multiple of four, the rest of the last
        // word is dropped.
        for (int i = 0; i < 4 && done < size; ++i)
            data[done++] = static_cast<quint8>(word >> (8 * i));
    }
}

QString canonical(UuidBytes& bytes, int version) {
    bytes[6] = static_cast<quint8>((bytes[6] & 0x0F) | (version << 4));
    bytes[8] = static_cast<quint8>((bytes[8] & 0x3F) | 0x80); // RFC 9562 variant 10xx
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return QUuid::fromRfc4122(raw).toString(QUuid::WithoutBraces).toLower();
}

} // namespace

QByteArray CryptoUtils::genAESKey() {
    QByteArray key(kAesKeyLength, Qt::Uninitialized);
    fillRandom(reinterpret_cast<quint8*>(key.data()), key.size());
    return key;
}

QString CryptoUtils::genUuidV4() {
    UuidBytes bytes;
    fillRandom(bytes.data(), bytes.size());
    return canonical(bytes, 4);
}

QString CryptoUtils::genUuidV7(const core::Clock& clock) {
    UuidBytes bytes;
    fillRandom(bytes.data(), bytes.size());
    const quint64 millis = static_cast<quint64>(clock.nowMicros() / 1000);
    // Highest byte first: shifts of 40 down to 0 fill bytes 0 to 5, so text order follows time.
    for (int i = 0; i < 6; ++i)
        bytes[i] = static_cast<quint8>(millis >> (8 * (5 - i)));
    return canonical(bytes, 7);
}

} // namespace mavunt::db
