#pragma once

namespace mavunt::ui {
struct DrawerTiles;
}

namespace mavunt::app {

class AppRoot;

// The room drawer's CRM sync tile (host only) and notes upload tile over the root's integrations,
// the participant picker in the window and the link rules.
void addIntegrationTiles(AppRoot& root, ui::DrawerTiles& tiles);

} // namespace mavunt::app
