#pragma once
#include <string>

#include "platform/accessibility.h"
#include "platform/dialogs.h"
#include "platform/result.h"

namespace zelvo::linux_platform {

// X11 asks no grant for a keyboard tap or synthetic keys: access is granted exactly
// when a tap can be made on the display (its connections and XInput 2).
class X11Accessibility : public platform::Accessibility {
public:
    explicit X11Accessibility(platform::Dialogs& dialogs, std::string display = {})  // empty: $DISPLAY
        : dialogs_(dialogs), display_(std::move(display)) {}
    bool isTrusted(bool prompt) override { return tapPossible().ok(); }
    void openSettings() override;

private:
    Outcome tapPossible();

    platform::Dialogs& dialogs_;
    const std::string display_;
};

}  // namespace zelvo::linux_platform
