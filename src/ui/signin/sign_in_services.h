#pragma once

#include "core/dot_env.h"
#include "core/result.h"
#include "core/timer_source.h"
#include "state/account_service.h"
#include "state/navigation_service.h"
#include "state/register_up_controller.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace mavunt::l10n {
class Localization;
}
namespace mavunt::state {
class StateServices;
}

namespace mavunt::ui {

// What the sign-in screens use. of() takes the root's state services, language and "release.env"
// (the web host is read from it then); tests give their own time, browser and language.
struct SignInServices {
    state::NavigationService* navigation = nullptr;
    state::RegisterUpController* registerUp = nullptr;
    state::AccountService* account = nullptr;
    std::shared_ptr<core::TimerSource> timers;
    // Signs in to the cloud authentication with the backend's custom token.
    std::function<QCoro::Task<core::Status>(QString customToken)> cloudSignIn;
    // Opens a page in the system browser; false when it cannot.
    std::function<bool(const QUrl&)> openUrl;
    // Whether the system language is Korean (the legal pages have no "_en" then).
    std::function<bool()> isLanguageKorean;
    // The host of the product's web site, which serves the legal pages.
    QString webHost;
    // The language the screens' texts are read in (none: the built-in English texts).
    l10n::Localization* localization = nullptr;

    static SignInServices of(state::StateServices& state, l10n::Localization* localization,
                             const core::DotEnv& env);
};

// Named throttles: a call under a key runs at once, and later calls under the same key are
// dropped until the time has passed since the call that ran.
class Throttle {
public:
    bool tryRun(const QString& key, qint64 nowMs, qint64 windowMs);

private:
    QHash<QString, qint64> m_until;
};

// The legal page of a path ("terms_of_use", "privacy_policy") on the web host: "_en" is appended
// unless the language is Korean.
QUrl legalPageUrl(const QString& webHost, const QString& path, bool korean);

} // namespace mavunt::ui
