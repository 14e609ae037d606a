/*
 * Fills the sign-in screens' service bundle from the application state, limits repeated actions by
 * key and builds the addresses of the legal pages.
 */
#include "ui/signin/sign_in_services.h"

#include "state/state_services.h"

#include <QDesktopServices>

namespace mavunt::ui {

// The bundle and its callbacks hold plain pointers into `state`, which must outlive every copy of
// it.
SignInServices SignInServices::of(state::StateServices& state, l10n::Localization* localization,
                                  const core::DotEnv& env) {
    SignInServices services;
    services.localization = localization;
    services.navigation = state.navigation.get();
    services.registerUp = &state.registerUp;
    services.account = &state.account;
    services.timers = core::TimerSource::system();
    services.cloudSignIn = [account = &state.account](QString token) {
        return account->signInWithCustomToken(std::move(token));
    };
    services.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    services.isLanguageKorean = &state::NavigationService::isLanguageKorean;
    services.webHost = env.value(QStringLiteral("WEB_HOST"), QStringLiteral("mavunt.app"));
    return services;
}

// With a window of 3000, a call at 1000 runs and blocks its key until 4000: one at 3999 is
// dropped, one at 4000 runs. Dropped calls do not extend the block.
bool Throttle::tryRun(const QString& key, qint64 nowMs, qint64 windowMs) {
    const auto found = m_until.constFind(key);
    if (found != m_until.constEnd() && nowMs < found.value())
        return false;
    m_until.insert(key, nowMs + windowMs);
    return true;
}

QUrl legalPageUrl(const QString& webHost, const QString& path, bool korean) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(webHost);
    // The slash is required, since a URL with a host needs an absolute path. "terms_of_use"
    // becomes "/terms_of_use_en" when korean is false.
    url.setPath(QLatin1Char('/') + path + (korean ? QString() : QStringLiteral("_en")));
    return url;
}

} // namespace mavunt::ui
