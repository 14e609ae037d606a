#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace mavunt::cloud {

// Gives the current ID token for a call, or none when nobody is signed in (the call then goes
// without authorization).
using TokenSource = std::function<QCoro::Task<std::optional<QString>>(bool forceRefresh)>;

} // namespace mavunt::cloud
