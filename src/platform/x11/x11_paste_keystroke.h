#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/keyboard.h"

struct _XDisplay;  // Xlib's Display, whose header would clash with what includes this one

namespace zelvo::linux_platform {

// Whether a window of this WM_CLASS (instance, class) is a terminal emulator, which
// pastes with Control+Shift+V (Control+V is a control character there).
bool isTerminalClass(std::string instance, std::string klass);

class X11InjectedKeys;
namespace x11 {
class Connection;
}

// Control+V through XTest, Control+Shift+V into a terminal, after letting go of the
// modifier keys still held (a held Right Alt would make it Control+Alt+V). Its two
// connections, one that finds the focused window and one that sends the keys, are
// opened at the first paste and kept: a paste costs a few round trips, not connection
// set-ups. Each paste takes in the keymap's changes before it looks up its keys. The
// keys are announced to the daemon's tap through `injected` (which must outlive this):
// its grabs would otherwise take them from the focused application, and its logic would
// take them for the user's. Without a display or XTest, post() logs why once and sends
// nothing.
class X11PasteKeystroke : public platform::PasteKeystroke {
public:
    // Empty display name: $DISPLAY.
    explicit X11PasteKeystroke(std::string display = {}, X11InjectedKeys* injected = nullptr);
    ~X11PasteKeystroke() override;
    X11PasteKeystroke(const X11PasteKeystroke&) = delete;
    X11PasteKeystroke& operator=(const X11PasteKeystroke&) = delete;
    bool post() override;
    std::string via() const override { return "XTest"; }

private:
    void report(const std::string& problem);
    bool focusedWindowIsTerminal();

    std::string display_;
    X11InjectedKeys* injected_;
    std::unique_ptr<x11::Connection> focus_;
    std::uint32_t activeAtom_ = 0;  // _NET_ACTIVE_WINDOW on focus_
    _XDisplay* keys_ = nullptr;
    std::string reported_;  // the problem last logged, so that it is logged once
};

}  // namespace zelvo::linux_platform
