#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hotkey/push_to_talk.h"
#include "models/catalogue.h"
#include "platform/window.h"

namespace zelvo {

// The Settings window's controller. It keeps the model of the form, which the platform
// shows; the window is built on its first showing and then only hidden and shown.
class SettingsController {
public:
    SettingsController();
    virtual ~SettingsController() = default;

    std::unique_ptr<platform::FormWindow> window;
    bool isRecordingHotkey = false;
    platform::FormControl modelPopup;
    platform::FormControl modelHint;
    platform::FormControl downloadProgress;
    platform::FormControl downloadLabel;
    std::optional<std::size_t> downloadRow;
    std::vector<CatalogueEntry> models;
    std::optional<std::string> downloadingModel;
    platform::FormControl hotkeyButton;
    platform::FormControl clearHotkeyButton;
    platform::FormControl languagePopup;
    platform::FormControl showLanguageCheckbox;
    platform::FormControl loginCheckbox;
    std::optional<std::size_t> accessibilityRow;

    virtual void show();
    virtual platform::FormControl label(const std::string& text);
    virtual platform::FormControl hint(const std::string& text);
    virtual void buildWindow();
    virtual void refresh();

    virtual void stopRecordingHotkey();
    virtual void hotkeyButtonClicked();
    virtual void clearHotkey();
    virtual void grantAccessibility();
    virtual void languageChanged();
    virtual void showLanguageChanged();
    virtual void loginChanged();

    virtual void fetchModelList();

    virtual void rebuildModelPopup();
    virtual void updateModelHint();
    virtual void modelChanged();

    virtual void startDownload(const std::string& name);
    virtual void cancelDownload();

    virtual void windowWillClose();

    // Sends a control's action to its method, by selector name, once the control holds
    // the user's change.
    void perform(const platform::FormEvent& event);

    // The rows of the form as built, with the controls as they are now.
    platform::FormModel form() const;

protected:
    // What a hotkey recording delivers, on the main thread.
    void hotkeyCaptured(CapturedHotkey captured);
    // Hands the form to the window as it is now.
    void publish();

private:
    platform::FormControl* namedControl(const std::string& name);
    platform::FormModel layout_;
};

extern std::unique_ptr<SettingsController> settingsController;

}  // namespace zelvo
