#pragma once
#include "platform/result.h"
#include "platform/services.h"

namespace zelvo {

// What sets the daemon up on one kind of desktop session.
struct DesktopPlatform {
    // Asked before Qt starts, which aborts without a display.
    Outcome (*displayReachable)();
    // Qt's platform plugin.
    const char* qtPlatform;
    // Called once Qt has started.
    void (*afterQtStarted)();
    // Installs the session's platform objects for the logic; called once, after Qt has started.
    void (*installServices)();
};

const DesktopPlatform& x11Platform();
const DesktopPlatform& waylandPlatform();

// The platform objects every session shares; those of the keyboard, the clipboard, the
// paste keystroke and accessibility are left to each session.
platform::Services sharedServices();

}  // namespace zelvo
