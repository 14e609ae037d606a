#pragma once

#include "ui/integrations/integration_tiles.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

namespace mavunt::app {

class AppRoot;

// The drawer tiles' parts: the root's integrations, the participant picker in the window and the
// link rules.
ui::IntegrationTilesContext integrationTilesContext(AppRoot& root);

// The meeting defaults screen's "Edit Mapping": a token (asking for the consent once when there
// is none), the mapping screen on the screen's page stack, and the confirmed mapping stored.
QCoro::Task<void> openHubSpotMappingEditor(AppRoot& root, QPointer<QWidget> screen);
// Its "Connect Workspace": the Notion consent in the browser and the toasts of its outcome.
QCoro::Task<void> reconnectNotion(AppRoot& root, QPointer<QWidget> screen);

} // namespace mavunt::app
