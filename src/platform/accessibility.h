#pragma once

namespace zelvo::platform {

// Whether the daemon may watch the keyboard and send synthetic keys.
class Accessibility {
public:
    virtual ~Accessibility() = default;
    // With prompt, the platform may ask the user. Returns at once.
    virtual bool isTrusted(bool prompt) = 0;
    // Leads the user to grant that access; returns at once.
    virtual void openSettings() = 0;
};

}  // namespace zelvo::platform
