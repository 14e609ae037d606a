#pragma once

#include "core/result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace mavunt::cloud {

// The device's push-messaging token. The desktop program receives no pushes: there is no token,
// and deleting it succeeds with the same call shape as on a phone.
class PushTokens {
public:
    virtual ~PushTokens() = default;
    virtual QCoro::Task<std::optional<QString>> getToken() = 0;
    virtual QCoro::Task<core::Status> deleteToken() = 0;
};

class LocalPushTokens : public PushTokens {
public:
    QCoro::Task<std::optional<QString>> getToken() override { co_return std::nullopt; }
    QCoro::Task<core::Status> deleteToken() override { co_return core::Status(); }
};

} // namespace mavunt::cloud
