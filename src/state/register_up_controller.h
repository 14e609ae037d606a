#pragma once

#include "core/observable.h"
#include "core/result.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace mavunt::state {

// What the terms sheet and the e-mail sign-in share while a person signs in or up: the address
// the last code went to, the hash the backend gave with it and the optional marketing consent.
// One instance in the service locator; the first screen registers it.
class RegisterUpController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The registered instance; registers a new one (owned by the locator) when there is none.
    static RegisterUpController& findOrRegister();

    core::Observable<QString> email;
    core::Observable<QString> hash;
    core::Observable<bool> isMarketingAgreed{false};

    void reset();
};

// Signs in to the cloud authentication with a custom token from the backend; an error when the
// authentication is not set up or the token is refused.
QCoro::Task<core::Status> signInWithCustomToken(QString customToken);

} // namespace mavunt::state
