#include "state/register_up_controller.h"

#include "cloud/cloud_auth.h"
#include "cloud/firebase_settings.h"
#include "core/service_locator.h"

#include <QPointer>

#include <memory>

namespace mavunt::state {

RegisterUpController& RegisterUpController::findOrRegister() {
    core::ServiceLocator& locator = core::ServiceLocator::instance();
    if (RegisterUpController* registered = locator.find<RegisterUpController>())
        return *registered;
    return locator.put(std::make_shared<RegisterUpController>());
}

void RegisterUpController::reset() {
    email.set(QString());
    hash.set(QString());
    isMarketingAgreed.set(false);
}

QCoro::Task<core::Status> signInWithCustomToken(QString customToken) {
    QPointer<cloud::CloudAuth> auth = cloud::firebaseSettings().auth;
    if (!auth)
        co_return core::Status::failure(core::errc::kUninitialized,
                                        QStringLiteral("the authentication is not set up"));
    const core::Result<cloud::CloudUser> user = co_await auth->signInWithCustomToken(customToken);
    if (!user)
        co_return user.error();
    co_return core::Status{};
}

} // namespace mavunt::state
