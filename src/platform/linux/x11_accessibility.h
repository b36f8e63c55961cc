#pragma once
#include "platform/accessibility.h"
#include "platform/dialogs.h"

namespace zelvo::linux_platform {

// X11 asks no grant for a keyboard tap or synthetic keys; what can be missing is a
// display the tap can open, or its XInput 2 extension.
class X11Accessibility : public platform::Accessibility {
public:
    explicit X11Accessibility(platform::Dialogs& dialogs) : dialogs_(dialogs) {}
    bool isTrusted(bool prompt) override;
    void openSettings() override;

private:
    platform::Dialogs& dialogs_;
};

}  // namespace zelvo::linux_platform
