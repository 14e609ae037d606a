#include "app/page_factories.h"

#include "ui/profile/set_profile_screen.h"
#include "ui/signin/sign_in_screen.h"
#include "ui/signin/sign_in_services.h"
#include "ui/signin/sign_in_with_email_screen.h"
#include "ui/widgets/modal_overlay.h"

namespace mavunt::app {

QHash<QString, RoutePageFactory> routePageFactories(state::StateServices& state,
                                                    ui::NetworkImageCache& images,
                                                    l10n::Localization& localization,
                                                    const core::DotEnv& env) {
    QHash<QString, RoutePageFactory> pages;
    // Signing in changes the cloud user, which the first screen follows to its next route.
    pages.insert(
        QStringLiteral("login"), [&state, &localization, &env](QWidget* parent) -> QWidget* {
            return new ui::SignInScreen(ui::SignInServices::of(state, &localization, env), parent);
        });
    // A saved registration sets the system status to main, which routes to the shell.
    pages.insert(
        QStringLiteral("register"), [&state, &images, &localization](QWidget* parent) -> QWidget* {
            return new ui::SetProfileScreen(ui::ProfileServices::of(state, &localization, &images),
                                            true, false, parent);
        });
    return pages;
}

} // namespace mavunt::app
