#pragma once
#include <string>

#include "platform/result.h"

namespace zelvo::linux_platform {

// Whether the session is a Wayland one: WAYLAND_DISPLAY is set and not empty.
bool waylandSession();

// Whether the daemon can reach the Wayland display, and why not. Qt's Wayland platform
// aborts without one, so this is asked before Qt starts.
Outcome waylandDisplayReachable();

// Whether the compositor announces a global of this interface to an ordinary client; false
// without a display. Empty display name: $WAYLAND_DISPLAY.
bool waylandGlobalOffered(const std::string& interface, const std::string& display = {});

}  // namespace zelvo::linux_platform
