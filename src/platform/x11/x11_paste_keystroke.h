#pragma once
#include <string>

#include "platform/keyboard.h"

namespace zelvo::linux_platform {

// Whether a window of this WM_CLASS (instance, class) is a terminal emulator, which
// pastes with Control+Shift+V (Control+V is a control character there).
bool isTerminalClass(std::string instance, std::string klass);

class X11InjectedKeys;

// Control+V through XTest, Control+Shift+V into a terminal, after letting go of the
// modifier keys still held (a held Right Alt would make it Control+Alt+V). Each paste
// opens its own short-lived connection, so the keymap is always the current one. The
// keys are announced to the daemon's tap through `injected` (which must outlive this):
// its grabs would otherwise take them from the focused application, and its logic would
// take them for the user's. Without a display or XTest, post() logs why once and sends
// nothing.
class X11PasteKeystroke : public platform::PasteKeystroke {
public:
    // Empty display name: $DISPLAY.
    explicit X11PasteKeystroke(std::string display = {}, X11InjectedKeys* injected = nullptr)
        : display_(std::move(display)), injected_(injected) {}
    bool post() override;
    std::string via() const override { return "XTest"; }

private:
    void report(const std::string& problem);

    std::string display_;
    X11InjectedKeys* injected_;
    std::string reported_;  // the problem last logged, so that it is logged once
};

}  // namespace zelvo::linux_platform
