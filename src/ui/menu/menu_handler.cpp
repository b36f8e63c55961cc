/*
 * Builds the status item's menu and carries out what the user picks from it. rebuildMenu makes the
 * whole menu anew from the current language, hotkey, permissions and update state, so code that
 * changes any of these has to call it for the change to show. A chosen row comes back through
 * perform, which turns its action into a method call. Update checks and installs report through
 * callbacks that set updateAvailable or isInstallingUpdate and then rebuild. These callbacks and
 * the action handler capture this, so the MenuHandler must stay at its address and outlive them.
 */
#include "ui/menu/menu_handler.h"

#include "core/log.h"
#include "core/preferences.h"
#include "hotkey/key_tables.h"
#include "hotkey/push_to_talk.h"
#include "platform/services.h"
#include "system/accessibility.h"
#include "ui/menu/about_panel.h"
#include "update/update_check.h"
#include "update/update_install.h"

namespace zelvo {

std::unique_ptr<MenuHandler> menuHandler;
// This hook and the two below are optional: each is tested before it is called, and an unset one
// makes its menu action do nothing further.
platform::Task onQuit;
platform::Task onOpenSettings;
platform::Task onLanguageSelected;

using platform::MenuAction;
using platform::MenuItemModel;

namespace {

// Fills only what every row needs; the caller sets the check mark, image, submenu, language code
// or enabled state on the returned row where they differ from the defaults.
MenuItemModel item(std::string title, std::string keyEquivalent, MenuAction action) {
    MenuItemModel row;
    row.title = std::move(title);
    row.keyEquivalent = std::move(keyEquivalent);
    row.action = action;
    return row;
}

}  // namespace

MenuHandler::MenuHandler() : statusItem_(platform::statusBar().makeStatusItem()) {
    // The handler receives the chosen row itself, not just its action, because a language row
    // carries its code in representedObject.
    statusItem_->setActionHandler([this](const MenuItemModel& chosen) { perform(chosen); });
    rebuildMenu();
}

// There is no default case, so a compiler that checks switches can point out an activity added
// later. Until it is handled here, it shows as rest.
platform::StatusActivity statusActivityFor(DictationActivity activity) {
    switch (activity) {
        case DictationActivity::recording: return platform::StatusActivity::recording;
        case DictationActivity::transcribing: return platform::StatusActivity::working;
        case DictationActivity::idle: break;
    }
    return platform::StatusActivity::rest;
}

void MenuHandler::showActivity(DictationActivity activity) {
    // Without a button the activity is dropped, not kept for later.
    if (statusItem_->hasButton()) statusItem_->setActivity(statusActivityFor(activity));
}

void MenuHandler::rebuildMenu() {
    const std::string code = selectedLanguageCode();

    // Stays "Auto" when the stored code is not in the table; no language row is checked then
    // either.
    std::string languageName = "Auto";
    for (const auto& language : languageTable())
        if (language.code == code) {
            languageName = language.name;
            break;
        }

    if (statusItem_->hasButton()) {
        // Starts from an icon with an empty title, so a code shown earlier disappears once the
        // setting is off. With it on, "de" becomes " de", the blank keeping it off the icon.
        platform::StatusButtonModel button{"waveform", "Zelvo", platform::ImagePosition::imageOnly, "", ""};
        if (showLanguageCodeEnabled()) {
            button.position = platform::ImagePosition::imageLeading;
            button.title = " " + code;
        }
        button.toolTip = "Zelvo \u2014 Language: " + languageName;
        statusItem_->setButton(button);
    }

    std::vector<MenuItemModel> menu;
    std::vector<MenuItemModel> submenu;
    // Without this, each rebuild would append the whole table again.
    languageItems.clear();
    for (const auto& language : languageTable()) {
        auto row = item(language.name, "", MenuAction::languageSelected);
        // The code travels with the row and is what languageSelected stores; the title is only for
        // display.
        row.representedObject = language.code;
        row.on = language.code == code;
        submenu.push_back(row);
        // The separator goes into the submenu alone, so languageItems holds one row per language
        // in table order.
        if (language.code == "auto") submenu.push_back(MenuItemModel::makeSeparator());
        languageItems.push_back(row);
    }

    // The parent row only opens its submenu; perform ignores an action of none.
    auto parent = item("Language: " + languageName, "", MenuAction::none);
    parent.submenu = std::move(submenu);
    menu.push_back(std::move(parent));

    // With no hotkey chosen, a missing event tap is no problem and the row stays away. The tap is
    // looked at only here, so the row appears or goes at the next rebuild, not at the moment the
    // tap changes.
    if (selectedHotkey() != hotkeyNone && !eventTap.load()) {
        auto grant = item(platform::accessibility().accessTitle(), "", MenuAction::openAccessibilitySettings);
        grant.image = "exclamationmark.triangle";
        menu.push_back(grant);
    }
    if (platform::accessibility().typingRefusal()) {
        auto allow = item(kAllowTypingTitle, "", MenuAction::askToTypeAgain);
        allow.image = "exclamationmark.triangle";
        menu.push_back(allow);
    }
    menu.push_back(MenuItemModel::makeSeparator());
    menu.push_back(item("Settings\u2026", ",", MenuAction::openSettings));
    menu.push_back(MenuItemModel::makeSeparator());
    menu.push_back(item("About Zelvo", "", MenuAction::showAbout));
    if (isInstallingUpdate) {
        auto installing = item("Installing Update\u2026", "", MenuAction::none);
        installing.enabled = false;
        menu.push_back(installing);
    } else if (updateAvailable) {
        const std::string title = "Update Available (v" + *updateAvailable + ")\u2026";
        menu.push_back(item(title, "", MenuAction::updateMenuItemClicked));
    } else {
        menu.push_back(item("Check for Updates\u2026", "", MenuAction::checkForUpdatesClicked));
    }
    // Ending the daemon would cut the install short, its folder left for the next start.
    auto quit = item("Quit", "q", MenuAction::quitApp);
    quit.enabled = !isInstallingUpdate;
    menu.push_back(quit);

    menu_ = menu;
    statusItem_->setMenu(menu_);
}

// The order matters: the choice is stored first, so the rebuild shows the new check mark and
// tooltip, and the hook runs last, when both are up to date. Nothing reads sender after
// rebuildMenu, which could replace the row it refers to.
void MenuHandler::languageSelected(const MenuItemModel& sender) {
    if (!sender.representedObject) return;
    platform::preferences().setText(kLanguageKey, *sender.representedObject);
    log("Language set to: " + *sender.representedObject);
    rebuildMenu();
    if (onLanguageSelected) onLanguageSelected();
}

void MenuHandler::openSettings() {
    if (onOpenSettings) onOpenSettings();
}
void MenuHandler::openAccessibilitySettings() { openAccessibilityPreferences(); }
void MenuHandler::askToTypeAgain() { platform::accessibility().askToTypeAgain(); }
// The zelvo:: prefix picks the free function; without it the method would call itself without end.
// The same holds for the other methods here that share a name with a free function.
void MenuHandler::showAbout() { zelvo::showAbout(); }

void MenuHandler::quitApp() {
    // Not even from a menu built before the install began.
    if (isInstallingUpdate) return;
    log("Quit from menu");
    if (onQuit) onQuit();
}

// The row knows no version numbers, so both are left out and offerUpdate has updateAvailable to go
// by.
void MenuHandler::updateMenuItemClicked() { showUpdateAlert(std::nullopt, std::nullopt); }
void MenuHandler::checkForUpdatesClicked() { checkForUpdate(true); }

void MenuHandler::checkForUpdate(bool userInitiated) {
    UpdateMenu menu;
    // An empty version withdraws an earlier offer, and the rebuilt menu goes back to the row for a
    // manual check.
    menu.setUpdateAvailable = [this](std::optional<std::string> version) {
        updateAvailable = std::move(version);
        rebuildMenu();
    };
    menu.showUpdateAlert = [this](const std::string& remote, const std::string& local) {
        showUpdateAlert(remote, local);
    };
    menu.showUpdateMessage = [this](const std::string& title, const std::string& text) {
        showUpdateMessage(title, text);
    };
    zelvo::checkForUpdate(userInitiated, std::move(menu));
}

void MenuHandler::showUpdateAlert(std::optional<std::string> remoteVersion, std::optional<std::string> localVersion) {
    // The install starts only when offerUpdate returns true; any other outcome leaves the offer in
    // the menu.
    if (offerUpdate(remoteVersion, localVersion, updateAvailable)) performUpdate();
}

void MenuHandler::performUpdate() {
    InstallMenu menu;
    // The flag changes before the rebuild, which reads it to choose the update row and to disable
    // Quit. The call with false brings both back.
    menu.setInstalling = [this](bool installing) {
        isInstallingUpdate = installing;
        rebuildMenu();
    };
    menu.showUpdateMessage = [this](const std::string& title, const std::string& text) {
        showUpdateMessage(title, text);
    };
    // Without a known offer no bundle is the one offered, so the install refuses it.
    zelvo::performUpdate(isInstallingUpdate, updateAvailable.value_or(""), std::move(menu));
}

void MenuHandler::showUpdateMessage(const std::string& title, const std::string& text) {
    zelvo::showUpdateMessage(title, text);
}

// Only a language row needs more than its action, so it alone is passed on. As in
// statusActivityFor, there is no default case: a new MenuAction needs its own line here or
// choosing it does nothing.
void MenuHandler::perform(const MenuItemModel& chosen) {
    switch (chosen.action) {
    case MenuAction::none: return;
    case MenuAction::languageSelected: return languageSelected(chosen);
    case MenuAction::openAccessibilitySettings: return openAccessibilitySettings();
    case MenuAction::askToTypeAgain: return askToTypeAgain();
    case MenuAction::openSettings: return openSettings();
    case MenuAction::showAbout: return showAbout();
    case MenuAction::updateMenuItemClicked: return updateMenuItemClicked();
    case MenuAction::checkForUpdatesClicked: return checkForUpdatesClicked();
    case MenuAction::quitApp: return quitApp();
    }
}

}  // namespace zelvo
