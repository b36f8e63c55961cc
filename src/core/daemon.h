#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/event_loop.h"

namespace zelvo {

extern std::unique_ptr<platform::SignalSource> sigusr1;
extern std::unique_ptr<platform::SignalSource> sigusr2;
extern std::unique_ptr<platform::SignalSource> sigterm;
extern std::unique_ptr<platform::SignalSource> sighup;
extern std::unique_ptr<platform::Timer> updateCheckTimer;

// Start-up up to, not including, running the event loop. Returns why the daemon
// cannot run when its runtime directory or log cannot be used (there is no log to
// say it in); none once everything is in place.
std::optional<std::string> startDaemon();

// Start-up, then the event loop. The status to exit with if start-up failed.
int runDaemon();

// The only way the process ends: stops what runs, logs, cleans up, exits with 0.
[[noreturn]] void shutdown();

}  // namespace zelvo
