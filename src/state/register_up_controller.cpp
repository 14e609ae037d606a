/*
 * Puts the shared sign-in values back to empty and consent withdrawn.
 */
#include "state/register_up_controller.h"

namespace mavunt::state {

void RegisterUpController::reset() {
    email.set(QString());
    hash.set(QString());
    isMarketingAgreed.set(false);
}

} // namespace mavunt::state
