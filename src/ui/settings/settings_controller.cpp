#include "ui/settings/settings_controller.h"

namespace zelvo {

std::unique_ptr<SettingsController> settingsController;

// Unbuilt: the Settings window lands with its own work; until then these do nothing.
void SettingsController::show() {}
void SettingsController::refresh() {}
void SettingsController::rebuildModelPopup() {}

}  // namespace zelvo
