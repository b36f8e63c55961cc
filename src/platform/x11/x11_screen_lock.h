#pragma once
#include <memory>
#include <mutex>
#include <string>

namespace zelvo::linux_platform {

namespace x11 {
class Connection;
}

// Whether an X screen locker (i3lock, slock, xsecurelock, xscreensaver) holds the screen:
// mapped override-redirect windows cover the whole screen while another client grabs
// both the keyboard and the pointer. A popup menu or a virtual machine's viewer grabs
// them too but covers no whole screen; a compositor's overlay covers it and grabs
// nothing. The pointer counts as well because the keyboard may be held by the tap's own
// key grab, while an ordinary-key hotkey is down. On a connection of its own; empty
// display name: $DISPLAY.
class X11ScreenLock {
public:
    explicit X11ScreenLock(std::string display = {});
    ~X11ScreenLock();
    X11ScreenLock(const X11ScreenLock&) = delete;
    X11ScreenLock& operator=(const X11ScreenLock&) = delete;

    // False when the display cannot be reached.
    bool locked();

private:
    const std::string display_;
    std::mutex mutex_;
    std::unique_ptr<x11::Connection> connection_;  // opened on first use, again after the display was lost
};

}  // namespace zelvo::linux_platform
