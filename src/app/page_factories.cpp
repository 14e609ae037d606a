#include "app/page_factories.h"

namespace mavunt::app {

QHash<QString, RoutePageFactory> routePageFactories() {
    QHash<QString, RoutePageFactory> pages;
    // "login": SignInScreen; "register": SetProfileScreen(true, {}, false).
    return pages;
}

} // namespace mavunt::app
