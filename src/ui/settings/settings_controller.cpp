#include "ui/settings/settings_controller.h"

namespace zelvo {

std::unique_ptr<SettingsController> settingsController;

void SettingsController::show() {}
void SettingsController::refresh() {}
void SettingsController::rebuildModelPopup() {}

}  // namespace zelvo
