#pragma once
// The status item and its menu, dialogs and the login item, as the user would see them.
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/services.h"

namespace zelvo::fake {

// The status item as the tray would show it; a test chooses items from its menu.
class FakeStatusItem : public platform::StatusItem {
public:
    bool hasButton() override { return withButton; }
    void setButton(const platform::StatusButtonModel& model) override { button = model; }
    void setActivity(platform::StatusActivity shown) override { activities.push_back(shown); }
    void setMenu(const std::vector<platform::MenuItemModel>& model) override {
        menu = model;
        ++menuBuilds;
    }
    void setActionHandler(std::function<void(const platform::MenuItemModel&)> handler) override {
        onChosen = std::move(handler);
    }
    // Chooses the first item (searching submenus too) with this title.
    bool choose(const std::string& title);

    bool withButton = true;
    std::optional<platform::StatusButtonModel> button;
    std::vector<platform::StatusActivity> activities;  // every change asked for, in order
    std::vector<platform::MenuItemModel> menu;
    int menuBuilds = 0;
    std::function<void(const platform::MenuItemModel&)> onChosen;
};

class FakeStatusBar : public platform::StatusBar {
public:
    std::unique_ptr<platform::StatusItem> makeStatusItem() override;
    FakeStatusItem* item = nullptr;  // the one made last
    bool withButton = true;
};

class FakeDialogs : public platform::Dialogs {
public:
    void activateApplication() override { events.push_back("activate"); }
    void showAboutPanel(const platform::AboutPanelModel& model) override {
        events.push_back("about");
        about = model;
    }
    void showNotice(const std::string& title, const std::string& text) override {
        events.push_back("notice: " + title);
        notices.emplace_back(title, text);
    }
    void showNotification(const std::string& title, const std::string& text) override {
        events.push_back("notification: " + title);
        notifications.emplace_back(title, text);
    }
    // Answers with the next scripted title; with none left, or one the alert lacks, the
    // alert is closed, which chooses its last button.
    std::size_t runModalAlert(const platform::AlertModel& alert) override;

    std::vector<std::string> events;
    std::optional<platform::AboutPanelModel> about;
    std::vector<std::pair<std::string, std::string>> notices;
    std::vector<std::pair<std::string, std::string>> notifications;
    std::vector<platform::AlertModel> alerts;
    std::deque<std::string> answers;  // the buttons the user will choose, by title
};

class FakeLoginItems : public platform::LoginItems {
public:
    Outcome registerItem() override;
    Outcome unregisterItem() override;
    platform::LoginItemStatus status() override { return current; }
    platform::LoginItemStatus current = platform::LoginItemStatus::notRegistered;
    std::optional<std::string> failure;  // set: every change fails with it
    int registrations = 0, unregistrations = 0;
};

}  // namespace zelvo::fake
