#pragma once
#include "platform/result.h"

namespace zelvo::linux_platform {

// Whether the daemon can reach an X display, and why not. Qt's application object
// aborts without one, so this is asked before anything else.
Outcome displayReachable();

// Replaces Xlib's handler of a lost display connection (Qt installs one that hands over
// to Xlib's, which prints to standard error) with one that only ends the process with
// status 1, so the exit handler shuts the daemon down quietly. Call after Qt has started.
void quietLostDisplayConnections();

}  // namespace zelvo::linux_platform
