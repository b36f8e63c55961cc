#pragma once
#include <string>

#include "platform/accessibility.h"
#include "platform/dialogs.h"

namespace zelvo::linux_platform {

// A Wayland client cannot watch the keyboard: the hotkey is either a shortcut of the
// desktop's through the GlobalShortcuts portal (access is granted exactly when the portal
// offers it), or a key binding of the compositor's that runs zelvo-ctl, which the
// notice explains.
class WaylandAccessibility : public platform::Accessibility {
public:
    explicit WaylandAccessibility(platform::Dialogs& dialogs, std::string busAddress = {})  // empty: the session bus
        : dialogs_(dialogs), busAddress_(std::move(busAddress)) {}
    bool isTrusted(bool prompt) override;
    void openSettings() override;
    std::string accessTitle() override { return "Set Up the Hotkey\u2026"; }

private:
    platform::Dialogs& dialogs_;
    const std::string busAddress_;
};

}  // namespace zelvo::linux_platform
