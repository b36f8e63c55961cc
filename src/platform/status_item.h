#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::platform {

// What choosing a menu row does; the platform sends it back with the row.
enum class MenuAction {
    none,
    languageSelected,
    openAccessibilitySettings,
    askToTypeAgain,
    openSettings,
    showAbout,
    updateMenuItemClicked,
    checkForUpdatesClicked,
    quitApp,
};

// One row of a menu, as the logic builds it and the platform shows it.
struct MenuItemModel {
    bool separator = false;
    std::string title;
    std::string keyEquivalent;  // shown with the platform's default shortcut modifier
    MenuAction action = MenuAction::none;
    bool enabled = true;
    bool on = false;  // check mark
    std::string image;  // a symbol name; empty: none
    std::string imageDescription;
    std::optional<std::string> representedObject;
    std::vector<MenuItemModel> submenu;

    static MenuItemModel makeSeparator() {
        MenuItemModel item;
        item.separator = true;
        return item;
    }
};

enum class ImagePosition { imageOnly = 1, imageLeading = 7 };

struct StatusButtonModel {
    std::string image;
    std::string accessibilityDescription;
    ImagePosition position = ImagePosition::imageOnly;
    std::string title;
    std::string toolTip;
};

// What the button's icon shows beside its image: the daemon at rest, the microphone
// live, or a recording being transcribed.
enum class StatusActivity { rest, recording, working };

// The status item in the desktop's tray.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    virtual bool hasButton() = 0;
    virtual void setButton(const StatusButtonModel& button) = 0;
    // Main thread; cheap: the icon changes once the main loop comes to it, with the
    // button's last image and title.
    virtual void setActivity(StatusActivity activity) = 0;
    // Replaces the whole menu.
    virtual void setMenu(const std::vector<MenuItemModel>& menu) = 0;
    // Runs on the main thread with the chosen item.
    virtual void setActionHandler(std::function<void(const MenuItemModel&)> handler) = 0;
};

class StatusBar {
public:
    virtual ~StatusBar() = default;
    virtual std::unique_ptr<StatusItem> makeStatusItem() = 0;
};

}  // namespace zelvo::platform
