#pragma once

#include "core/result.h"
#include "models/user/user.h"

#include <QCoroTask>
#include <QString>

namespace mavunt::ui {

// The user a short profile link names.
class UserHandleLookup {
public:
    virtual ~UserHandleLookup() = default;
    virtual QCoro::Task<core::Result<models::JUser>> getUserWithHandle(QString handle) = 0;
};

} // namespace mavunt::ui
