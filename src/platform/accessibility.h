#pragma once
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
};

}  // namespace zelvo::platform
