#pragma once

#include <QByteArray>
#include <QString>

namespace mavunt::core {
class Clock;
}

namespace mavunt::db {

// Key material and identifiers. Every random bit comes from the operating system's
// cryptographically secure source.
class CryptoUtils {
public:
    static constexpr int kAesKeyLength = 32;

    // 32 uniformly random bytes; two calls make the halves of the 64-byte database key.
    static QByteArray genAESKey();

    // A random (version 4) UUID in the canonical lower-case 36-character form.
    static QString genUuidV4();

    // A time-ordered (version 7) UUID: the clock's Unix time in milliseconds in the first 48
    // bits, the rest random. Ids made in later milliseconds sort after earlier ones.
    static QString genUuidV7(const core::Clock& clock);
};

} // namespace mavunt::db
