#pragma once

namespace zelvo::platform {

// Desktop integration that the start-up sequence asks of the platform.
class SystemIntegration {
public:
    virtual ~SystemIntegration() = default;
    // Whether the keyboard tap and synthetic keys are allowed; with prompt, the
    // platform may ask the user. Returns at once.
    virtual bool accessibilityTrusted(bool prompt) = 0;
    // Leads the user to grant that access; returns at once.
    virtual void openAccessibilitySettings() = 0;
};

}  // namespace zelvo::platform
