#pragma once
#include "platform/result.h"

namespace zelvo::linux_platform {

// Whether the session is a Wayland one: WAYLAND_DISPLAY is set and not empty.
bool waylandSession();

// Whether the daemon can reach the Wayland display, and why not. Qt's Wayland platform
// aborts without one, so this is asked before Qt starts.
Outcome waylandDisplayReachable();

}  // namespace zelvo::linux_platform
