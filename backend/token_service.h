#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace mavunt::backend {

// Who a verified token names.
struct Principal {
    QString uid;
    QString email;
    // When the token was issued, in microseconds; 0 where no token is involved.
    qint64 issuedMicros = 0;
};

// Signs and verifies the backend's tokens: compact "header.payload.signature" texts signed with
// HMAC-SHA256 under the backend's own key. Custom tokens are what the backend's sign-in calls give
// out; ID tokens are what every call carries as "authorization: Bearer <ID token>".
class TokenService {
public:
    enum class Kind { Custom, Id };

    static constexpr qint64 kCustomTokenSeconds = 3600;
    static constexpr qint64 kDefaultIdTokenSeconds = 3600;
    static constexpr int kKeyBytes = 32;

    // The key must hold at least kKeyBytes random bytes.
    explicit TokenService(QByteArray key, qint64 idTokenSeconds = kDefaultIdTokenSeconds);

    QString mint(Kind kind, const Principal& principal,
                 std::optional<qint64> lifetimeSeconds = {}) const;
    // The principal of a well-signed, unexpired token of the kind; none otherwise.
    std::optional<Principal> verify(Kind kind, const QString& token) const;

    qint64 idTokenSeconds() const { return m_idTokenSeconds; }

    // An HMAC-SHA256 of the input under the same key, for the backend's other signed texts
    // (download links). Its input starts with a purpose and a line break, which no token's
    // signing input holds, so a signature made for one never verifies as the other.
    QByteArray mac(const QByteArray& purpose, const QByteArray& input) const {
        return sign(purpose + '\n' + input);
    }

    // Random bytes from the system's generator; for keys, refresh tokens and download tokens.
    static QByteArray randomBytes(int count);
    // Reads the key file, or makes one (owner-only) with a new random key when it does not exist.
    static std::optional<QByteArray> loadOrCreateKey(const QString& path, QString* error);

private:
    QByteArray sign(const QByteArray& signingInput) const;

    QByteArray m_key;
    qint64 m_idTokenSeconds;
};

} // namespace mavunt::backend
