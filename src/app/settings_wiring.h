#pragma once

#include "ui/settings/settings_services.h"

#include <memory>

namespace mavunt::state {
class StorageService;
}
namespace mavunt::ui {
class ThemeController;
}

namespace mavunt::app {

class AppRoot;

// The storage service over the root's documents folder, database, cloud store, meetings list and
// recording engine.
std::shared_ptr<state::StorageService> makeStorageService(AppRoot& root);

// What the settings screens use, from the root's parts.
ui::SettingsServices settingsServicesFor(AppRoot& root, ui::ThemeController* theme,
                                         std::shared_ptr<state::StorageService> storage);

} // namespace mavunt::app
