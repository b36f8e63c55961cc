#pragma once
#include <functional>
#include <string>

#include "platform/accessibility.h"
#include "platform/dialogs.h"

namespace zelvo::linux_platform {

// A Wayland client cannot watch the keyboard: the hotkey is either a shortcut of the
// desktop's, through the GlobalShortcuts portal or a service of the desktop's own (access
// is granted exactly when one is offered), or a key binding of the compositor's (a custom
// shortcut on GNOME) that runs zelvo-ctl, which the notice explains.
class WaylandAccessibility : public platform::Accessibility {
public:
    // `otherShortcuts`: whether a shortcut service of the desktop's own, beside the
    // portal, stands in for the keyboard.
    explicit WaylandAccessibility(platform::Dialogs& dialogs, std::string busAddress = {},  // empty: the session bus
                                  std::function<bool()> otherShortcuts = {})
        : dialogs_(dialogs), busAddress_(std::move(busAddress)), otherShortcuts_(std::move(otherShortcuts)) {}
    bool isTrusted(bool prompt) override;
    void openSettings() override;
    std::string accessTitle() override { return "Set Up the Hotkey\u2026"; }

private:
    platform::Dialogs& dialogs_;
    const std::string busAddress_;
    const std::function<bool()> otherShortcuts_;
};

}  // namespace zelvo::linux_platform
