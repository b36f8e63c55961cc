#pragma once
#include <functional>
#include <optional>
#include <string>

namespace zelvo::platform {

// Whether the daemon may watch the keyboard and send synthetic keys.
class Accessibility {
public:
    virtual ~Accessibility() = default;
    // With prompt, the platform may ask the user. Returns at once.
    virtual bool isTrusted(bool prompt) = 0;
    // Leads the user to grant that access; returns at once.
    virtual void openSettings() = 0;
    // The title of the menu row and the Settings button that call openSettings().
    virtual std::string accessTitle() { return "Grant Accessibility Access\u2026"; }

    // Where the desktop itself is asked before Zelvo may send the paste keys: why it
    // refused. None while it has not refused, and where nobody is asked.
    virtual std::optional<std::string> typingRefusal() { return std::nullopt; }
    // After a refusal: asks the desktop again, with whatever dialog it shows; returns at once.
    virtual void askToTypeAgain() {}
    // Runs, on any thread, whenever typingRefusal() may have changed.
    virtual void setChangeHandler(std::function<void()> handler) { (void)handler; }
};

}  // namespace zelvo::platform
