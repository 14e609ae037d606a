#pragma once

#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>

namespace mavunt::core {
class DotEnv;
}
namespace mavunt::l10n {
class Localization;
}
namespace mavunt::ui {
class NetworkImageCache;
}
namespace mavunt::state {
class StateServices;
}

namespace mavunt::app {

// Builds the page of one route of the first screen.
using RoutePageFactory = std::function<QWidget*(QWidget* parent)>;

// The pages of the first screen's routes that other modules own, by route name: "login" (the
// sign-in screen) and "register" (the profile set-up in registration mode). The desktop shell,
// "main", is the program's own (Program). A route without an entry shows a page naming it. The
// pages read their texts in localization, and the sign-in page its web host in env.
QHash<QString, RoutePageFactory> routePageFactories(state::StateServices& state,
                                                    ui::NetworkImageCache& images,
                                                    l10n::Localization& localization,
                                                    const core::DotEnv& env);

} // namespace mavunt::app
