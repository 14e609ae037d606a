#pragma once

#include "core/observable.h"

#include <QObject>
#include <QString>

namespace mavunt::state {

// What the terms sheet and the e-mail sign-in share while a person signs in or up: the address
// the last code went to, the hash the backend gave with it and the optional marketing consent.
// One instance, owned by the state services.
class RegisterUpController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    core::Observable<QString> email;
    core::Observable<QString> hash;
    core::Observable<bool> isMarketingAgreed{false};

    void reset();
};

} // namespace mavunt::state
