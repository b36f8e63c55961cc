#pragma once
#include "platform/result.h"

namespace zelvo {

// What lower layers tell the user interface and start-up, through hooks: they cannot
// know them.
void installHooks();

// Start-up up to, not including, running the event loop. Fails with why the daemon
// cannot run when its runtime directory or log cannot be used (there is no log to
// say it in).
Outcome startDaemon();

// Start-up, then the event loop, then shutdown() should the loop return. The status
// to exit with if start-up failed.
int runDaemon();

// The way the process ends, whatever ends it (but SIGKILL): stops what runs, logs,
// cleans up, exits with 0.
[[noreturn]] void shutdown();

}  // namespace zelvo
