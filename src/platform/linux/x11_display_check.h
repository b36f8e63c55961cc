#pragma once
#include "platform/result.h"

namespace zelvo::linux_platform {

// Whether the daemon can reach an X display, and why not. Qt's application object
// aborts without one, so this is asked before anything else.
Outcome displayReachable();

}  // namespace zelvo::linux_platform
