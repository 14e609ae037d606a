#pragma once

#include <QString>

namespace mavunt::wire {

// The metadata key of a call's credentials.
inline constexpr const char* kAuthorizationKey = "authorization";

// The value of kAuthorizationKey for an ID token: "Bearer <token>".
inline QString bearer(const QString& idToken) {
    return QStringLiteral("Bearer ") + idToken;
}

} // namespace mavunt::wire
