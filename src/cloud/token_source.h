#pragma once

#include "core/result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace mavunt::cloud {

// Gives the current ID token for a call, or why there is none: "no-current-user" when nobody is
// signed in, the sign-in's own error when the token could not be had. A call without a token
// goes without authorization.
using TokenSource = std::function<QCoro::Task<core::Result<QString>>(bool forceRefresh)>;

// The token a call carries: none when there is none.
inline std::optional<QString> tokenForCall(const core::Result<QString>& token) {
    if (!token)
        return std::nullopt;
    return token.value();
}

} // namespace mavunt::cloud
