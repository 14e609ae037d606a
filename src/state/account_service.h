#pragma once

#include "core/result.h"
#include "state/presenters.h"

#include <QCoroTask>

#include <functional>

namespace mavunt::cloud {
class FirebaseSettings;
}

namespace mavunt::state {

// Signing out and withdrawing: the calls are the wrappers', the local reset, the navigation, the
// cloud sign-out and the failure dialog are this service's.
class AccountService {
public:
    static constexpr const char* kArea = "[AuthGrpcInterface]";

    // Tells the server (unless executeOnSignOut is false), then signs out locally: navigation,
    // push token, database, cloud sign-in, app state and settings. Every local step runs even
    // when an earlier one or the server call failed. A failed local reset or cloud sign-out is
    // shown to the user; the server not hearing of it is only logged, since the user is signed
    // out all the same.
    QCoro::Task<void> signOut(bool executeOnSignOut = true);
    // Asks the server to end the account and, when it did, signs out without telling it again.
    QCoro::Task<core::Status> withdraw();

    void setAlertPresenter(AlertPresenter presenter) { m_presenter = std::move(presenter); }

private:
    AlertPresenter m_presenter;
};

// The composition root's instance.
AccountService& accountService();

} // namespace mavunt::state
