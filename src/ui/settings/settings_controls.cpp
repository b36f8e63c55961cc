// What the Settings window's controls do when the user works them.
#include "core/log.h"
#include "core/preferences.h"
#include "hotkey/push_to_talk.h"
#include "platform/services.h"
#include "system/accessibility.h"
#include "system/login_item.h"
#include "ui/settings/settings_controller.h"

namespace zelvo {

// Does not refresh, so callers that leave the window open do that themselves. Calling it with no
// recording running changes nothing in the flag.
void SettingsController::stopRecordingHotkey() {
    setCaptureHandler(nullptr);
    isRecordingHotkey = false;
}

void SettingsController::hotkeyButtonClicked() {
    // A second click during a recording abandons it and leaves the stored hotkey as it was.
    if (isRecordingHotkey) {
        stopRecordingHotkey();
        refresh();
        return;
    }
    auto* tap = eventTap.load();
    if (!tap) {
        openAccessibilityPreferences();
        return;
    }
    // A key is recorded here only when the tap has no dialog of its own; the other two answers
    // leave isRecordingHotkey false.
    switch (tap->openShortcutDialog()) {
    case platform::EventTap::ShortcutDialog::opened:
        return;
    case platform::EventTap::ShortcutDialog::desktopSettings:
        platform::dialogs().showNotice(
            "Set Up the Hotkey",
            "This desktop assigns Zelvo's push-to-talk key itself. Change it in the desktop's keyboard shortcut "
            "settings, where Zelvo's shortcut is listed as \u201cPush to talk\u201d.");
        return;
    case platform::EventTap::ShortcutDialog::none:
        break;
    }
    // Raised before the handler is installed, because hotkeyCaptured drops results while it is
    // false.
    isRecordingHotkey = true;
    // Runs on the tap's thread: only hands the result over.
    setCaptureHandler([this](CapturedHotkey captured) {
        platform::loop().async([this, captured] { hotkeyCaptured(captured); });
    });
    refresh();
}

void SettingsController::hotkeyCaptured(CapturedHotkey captured) {
    // A result of a recording that has ended already.
    if (!isRecordingHotkey) return;
    stopRecordingHotkey();
    // An empty result keeps the former hotkey, and the refresh puts its name back on the button.
    if (captured) setHotkey(captured->first, captured->second);
    refresh();
}

void SettingsController::clearHotkey() {
    setHotkey(hotkeyNone, 0);
    refresh();
    if (onMenuSettingChanged) onMenuSettingChanged();
}

void SettingsController::grantAccessibility() { openAccessibilityPreferences(); }
void SettingsController::askToTypeAgain() { platform::accessibility().askToTypeAgain(); }

void SettingsController::languageChanged() {
    const int index = languagePopup.selectedIndex;
    const auto& languages = languageTable();
    // The index must lie within the table the pop-up was filled from: with three languages 0 to 2
    // pass, while -1 or 3 changes nothing.
    if (index < 0 || index >= static_cast<int>(languages.size())) return;
    const std::string& code = languages[static_cast<std::size_t>(index)].code;
    platform::preferences().setText(kLanguageKey, code);
    log("Language set to: " + code);
    if (onMenuSettingChanged) onMenuSettingChanged();
}

void SettingsController::showLanguageChanged() {
    const bool on = showLanguageCheckbox.on;
    platform::preferences().setBoolean(kShowLanguageKey, on);
    log(std::string("Show language code ") + (on ? "enabled" : "disabled"));
    if (onMenuSettingChanged) onMenuSettingChanged();
}

void SettingsController::loginChanged() {
    setOpenAtLogin(loginCheckbox.on);
    // Reads the login setting back, so the box shows what is actually in force rather than what
    // was clicked.
    refresh();
}

}  // namespace zelvo
