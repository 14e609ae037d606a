#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

namespace mavunt::ui {
struct DrawerTiles;
}

namespace mavunt::app {

class AppRoot;

// The room drawer's CRM sync tile (host only) and notes upload tile over the root's integrations,
// the participant picker in the window and the link rules.
void addIntegrationTiles(AppRoot& root, ui::DrawerTiles& tiles);

// The meeting defaults screen's "Edit Mapping": a token (asking for the consent once when there
// is none), the mapping screen on the screen's page stack, and the confirmed mapping stored.
QCoro::Task<void> openHubSpotMappingEditor(AppRoot& root, QPointer<QWidget> screen);
// Its "Connect Workspace": the Notion consent in the browser and the toasts of its outcome.
QCoro::Task<void> reconnectNotion(AppRoot& root, QPointer<QWidget> screen);

} // namespace mavunt::app
