#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window.h"

namespace zelvo::fake {

// The form as the window would show it; a test works its controls as a user does, and
// only controls the user could reach: shown, in a shown row, and enabled.
class FakeFormWindow : public platform::FormWindow {
public:
    void setForm(const platform::FormModel& model) override {
        form = model;
        ++updates;
    }
    void setActionHandler(std::function<void(const platform::FormEvent&)> handler) override {
        onAction = std::move(handler);
    }
    void setCloseHandler(std::function<void()> handler) override { onClose = std::move(handler); }
    bool isVisible() override { return visible; }
    void sizeToFit() override;
    void center() override { events.push_back("center"); }
    void makeKeyAndOrderFront() override {
        visible = true;
        events.push_back("front");
    }
    void showSheet(const std::string& title, const std::string& text) override {
        sheets.emplace_back(title, text);
    }

    // The control with this name, searching stacks too; nullptr when there is none.
    const platform::FormControl* control(const std::string& name) const;
    // Whether the user can see it: it, the stacks holding it and its row are shown.
    bool shown(const std::string& name) const;
    // A button is pressed, a check box toggled.
    bool click(const std::string& name);
    // The item at this index of a pop-up is chosen.
    bool choose(const std::string& name, int index);
    // The first item of a pop-up with this plain title is chosen.
    bool chooseTitle(const std::string& name, const std::string& title);
    // The user closes the window.
    void close();
    // The titles of the rows shown, their left cell's title or "" for an empty cell.
    std::vector<std::string> shownRowLabels() const;

    platform::FormModel form;
    int updates = 0;
    bool visible = false;
    std::vector<std::string> events;  // "center", "front", "fit"
    // The number of rows shown at each fitting.
    std::vector<int> fittedRows;
    std::vector<std::pair<std::string, std::string>> sheets;
    std::function<void(const platform::FormEvent&)> onAction;
    std::function<void()> onClose;

private:
    bool reachable(const std::string& name) const;
    void send(const platform::FormControl& control, int selectedIndex, bool on);
};

class FakeWindows : public platform::Windows {
public:
    std::unique_ptr<platform::FormWindow> makeFormWindow() override;
    FakeFormWindow* window = nullptr;  // the one made last
    int made = 0;
};

}  // namespace zelvo::fake
