#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::platform {

// A run of styled text: its size in points, whether it is in the secondary label
// colour, and the address it links to.
struct TextRun {
    std::string text;
    double pointSize = 11;
    bool secondaryColor = false;
    std::optional<std::string> link;
};

enum class AlertStyle { warning, informational };

// A modal alert: its message, the text below it, and its buttons, the first of which
// is the default.
struct AlertModel {
    std::string messageText;
    std::string informativeText;
    AlertStyle style = AlertStyle::warning;
    std::vector<std::string> buttons;
};

struct AboutPanelModel {
    std::string applicationName;
    std::string applicationVersion;
    std::string version;  // a build number; empty shows none
    std::vector<TextRun> credits;
    std::optional<std::string> applicationIcon;  // an image file
};

class Dialogs {
public:
    virtual ~Dialogs() = default;
    // Brings the application to the front, taking the focus.
    virtual void activateApplication() = 0;
    virtual void showAboutPanel(const AboutPanelModel& model) = 0;
    // A message that does not block: the call returns at once.
    virtual void showNotice(const std::string& title, const std::string& text) = 0;
    // A desktop notification, which leaves the focus where it is: for what happens while
    // the user works in another application. Where the desktop shows none, the notice.
    virtual void showNotification(const std::string& title, const std::string& text) { showNotice(title, text); }
    // Main thread. Runs until the user answers; the index of the button chosen. Closing
    // the alert without choosing counts as its last button.
    virtual std::size_t runModalAlert(const AlertModel& alert) = 0;
};

}  // namespace zelvo::platform
