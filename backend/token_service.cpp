/*
 * Issues and checks signed tokens in JWT form, and loads or creates the key behind them. Minting
 * and verifying run the same HMAC over the encoded header and payload, so the encoding, issuer and
 * kind names have to match on both sides. Verification settles the signature before it decodes the
 * payload. Tokens are not stored here, so replacing the key invalidates every one issued under the
 * old key.
 */
#include "token_service.h"

#include "core/clock.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace mavunt::backend {

namespace {

// The URL-safe alphabet has no '.', so the dots in a token can only be separators.
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
constexpr const char* kIssuer = "mavunt-local";

// The kind is part of the signed payload; without it a custom token would pass as an ID token, as
// both use one key.
QString kindName(TokenService::Kind kind) {
    return kind == TokenService::Kind::Custom ? QStringLiteral("custom") : QStringLiteral("id");
}

qint64 nowSeconds() {
    return core::Clock::system().nowMicros() / 1000000;
}

} // namespace

TokenService::TokenService(QByteArray key, qint64 idTokenSeconds)
    : m_key(std::move(key)), m_idTokenSeconds(idTokenSeconds) {}

// Returns the raw 32-byte digest, not text; mint encodes it, and verify decodes the received one
// to compare.
QByteArray TokenService::sign(const QByteArray& signingInput) const {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), m_key.constData(), int(m_key.size()),
         reinterpret_cast<const unsigned char*>(signingInput.constData()),
         size_t(signingInput.size()), out, &length);
    return QByteArray(reinterpret_cast<const char*>(out), int(length));
}

QString TokenService::mint(Kind kind, const Principal& principal,
                           std::optional<qint64> lifetimeSeconds) const {
    const qint64 issued = nowSeconds();
    // A given lifetime is used as it is, so zero or less yields a token that verify already treats
    // as expired.
    const qint64 lifetime =
        lifetimeSeconds.value_or(kind == Kind::Custom ? kCustomTokenSeconds : m_idTokenSeconds);
    const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("HS256")},
                             {QStringLiteral("typ"), QStringLiteral("JWT")}};
    const QJsonObject payload{
        {QStringLiteral("iss"), QString::fromLatin1(kIssuer)},
        {QStringLiteral("kind"), kindName(kind)},
        {QStringLiteral("uid"), principal.uid},
        {QStringLiteral("email"), principal.email},
        {QStringLiteral("iat"), issued},
        // To the microsecond, so that a revocation tells tokens of the same second apart.
        {QStringLiteral("iatUs"), QString::number(core::Clock::system().nowMicros())},
        {QStringLiteral("exp"), issued + lifetime},
        {QStringLiteral("jti"), QString::fromLatin1(randomBytes(9).toBase64(kBase64Url))},
    };
    // The signature covers this exact text. verify signs the received text again rather than
    // rebuilding the JSON, so key order and spacing cannot cause a mismatch.
    const QByteArray input =
        QJsonDocument(header).toJson(QJsonDocument::Compact).toBase64(kBase64Url) + '.' +
        QJsonDocument(payload).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
    return QString::fromLatin1(input + '.' + sign(input).toBase64(kBase64Url));
}

std::optional<Principal> TokenService::verify(Kind kind, const QString& token) const {
    const QByteArray raw = token.toLatin1();
    const QList<QByteArray> parts = raw.split('.');
    if (parts.size() != 3)
        return std::nullopt;
    // The header's alg is never consulted: HMAC-SHA256 is used whatever the token claims.
    const QByteArray expected = sign(parts[0] + '.' + parts[1]);
    const auto signature = QByteArray::fromBase64Encoding(parts[2], kBase64Url);
    // The sizes must match first, because CRYPTO_memcmp reads expected.size() bytes from both
    // buffers. Its running time does not reveal where they differ.
    if (!signature || signature.decoded.size() != expected.size() ||
        CRYPTO_memcmp(signature.decoded.constData(), expected.constData(),
                      size_t(expected.size())) != 0)
        return std::nullopt;
    const auto payloadBytes = QByteArray::fromBase64Encoding(parts[1], kBase64Url);
    if (!payloadBytes)
        return std::nullopt;
    // Malformed JSON becomes an empty object, which then fails the issuer check.
    const QJsonObject payload = QJsonDocument::fromJson(payloadBytes.decoded).object();
    if (payload.value(QStringLiteral("iss")).toString() != QLatin1String(kIssuer) ||
        payload.value(QStringLiteral("kind")).toString() != kindName(kind))
        return std::nullopt;
    // The expiry second itself is too late: a token issued at 1000 for 3600 seconds passes at 4599
    // and fails at 4600. A missing exp reads as 0 and is refused.
    if (qint64(payload.value(QStringLiteral("exp")).toDouble()) <= nowSeconds())
        return std::nullopt;
    Principal principal{payload.value(QStringLiteral("uid")).toString(),
                        payload.value(QStringLiteral("email")).toString()};
    if (principal.uid.isEmpty())
        return std::nullopt;
    // Carried as text, so it avoids the conversion to double that exp goes through; missing or
    // unreadable text gives 0.
    principal.issuedMicros = payload.value(QStringLiteral("iatUs")).toString().toLongLong();
    return principal;
}

// A generator failure ends the process, so no caller can go on with the zero-filled buffer as a
// key or token.
QByteArray TokenService::randomBytes(int count) {
    QByteArray out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        qFatal("the system's random generator failed");
    return out;
}

// An existing file is never replaced, even when it is too short; that is reported instead. A
// longer file is used whole as the key. error must point to a string, as each failure writes to
// it.
std::optional<QByteArray> TokenService::loadOrCreateKey(const QString& path, QString* error) {
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return std::nullopt;
        }
        const QByteArray key = file.readAll();
        if (key.size() < kKeyBytes) {
            *error = QStringLiteral("%1 holds fewer than %2 bytes").arg(path).arg(kKeyBytes);
            return std::nullopt;
        }
        return key;
    }
    // NewOnly below makes the open fail if the file has appeared since the exists() check, so a
    // key written by another process is not overwritten.
    const QByteArray key = randomBytes(kKeyBytes);
    // Made owner-only, never readable by others for a moment.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    // Flushing here brings a write error, such as a full disk, to light before the key is handed
    // out; otherwise tokens could be signed with a key that the next start cannot read back.
    if (file.write(key) != key.size() || !file.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    return key;
}

} // namespace mavunt::backend
