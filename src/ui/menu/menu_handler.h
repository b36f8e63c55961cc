#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dictation/recording.h"
#include "platform/event_loop.h"
#include "platform/status_item.h"

namespace zelvo {

// The status item and its menu. The menu is never patched: every change rebuilds it.
class MenuHandler {
public:
    MenuHandler();
    virtual ~MenuHandler() = default;

    std::vector<platform::MenuItemModel> languageItems;
    std::optional<std::string> updateAvailable;
    bool isInstallingUpdate = false;

    virtual void checkForUpdate(bool userInitiated);
    virtual void showUpdateAlert(std::optional<std::string> remoteVersion, std::optional<std::string> localVersion);
    virtual void performUpdate();
    virtual void updateMenuItemClicked();
    virtual void checkForUpdatesClicked();
    virtual void showUpdateMessage(const std::string& title, const std::string& text);
    virtual void rebuildMenu();
    virtual void languageSelected(const platform::MenuItemModel& sender);
    virtual void openSettings();
    void openAccessibilitySettings();
    // After the desktop refused to let Zelvo type the paste keys.
    void askToTypeAgain();
    void showAbout();
    void quitApp();

    // The icon's form for what the dictation is doing.
    void showActivity(DictationActivity activity);

    // Sends a chosen item's action to its method.
    void perform(const platform::MenuItemModel& item);

    // The menu as last built.
    const std::vector<platform::MenuItemModel>& menu() const { return menu_; }

private:
    std::unique_ptr<platform::StatusItem> statusItem_;
    std::vector<platform::MenuItemModel> menu_;
};

// The tray icon's form while the dictation does this.
platform::StatusActivity statusActivityFor(DictationActivity activity);

extern std::unique_ptr<MenuHandler> menuHandler;
// What Quit ends the daemon with; installed by start-up.
extern platform::Task onQuit;
// What the Settings item opens; installed by start-up.
extern platform::Task onOpenSettings;
// Runs after a language was chosen in the menu, so that an open Settings window shows it
// too; installed by start-up.
extern platform::Task onLanguageSelected;

}  // namespace zelvo
