#pragma once

#include "core/result.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace mavunt::cloud {

// The signed-in account as the cloud platform knows it.
struct CloudUser {
    QString uid;
    QString email;
    bool operator==(const CloudUser&) const = default;
};

// Sign-in to the cloud platform: the current user, its ID tokens, and the state stream that the
// program follows to route between signed-in and signed-out screens.
class CloudAuth : public QObject {
    Q_OBJECT
public:
    using StateCallback = std::function<void(const std::optional<CloudUser>&)>;

    using QObject::QObject;

    virtual std::optional<CloudUser> currentUser() const = 0;
    // Calls fn with the current state as soon as it is known (after a stored session has been read
    // at start-up) and then on every sign-in and sign-out, for as long as context lives.
    virtual QMetaObject::Connection authStateChanges(QObject* context, StateCallback fn) = 0;
    // A signed ID token of the current user. Without forceRefresh the cached token is given while
    // it is valid; otherwise, and once it expires, a new one is fetched.
    virtual QCoro::Task<core::Result<QString>> getIdToken(bool forceRefresh = false) = 0;
    virtual QCoro::Task<core::Result<CloudUser>> signInWithCustomToken(QString customToken) = 0;
    // Ends the session here and on the backend; the local sign-out happens even when the backend
    // cannot be reached.
    virtual QCoro::Task<core::Status> signOut() = 0;

signals:
    // Sign-in, sign-out, or a session found or lost.
    void userChanged();
};

} // namespace mavunt::cloud
