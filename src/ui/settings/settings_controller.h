#pragma once
#include <memory>

namespace zelvo {

// The Settings window's controller; the window is built on its first showing.
class SettingsController {
public:
    SettingsController() = default;
    virtual ~SettingsController() = default;
    virtual void show();
    virtual void refresh();
    virtual void rebuildModelPopup();
};

extern std::unique_ptr<SettingsController> settingsController;

}  // namespace zelvo
