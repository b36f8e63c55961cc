#pragma once
#include <memory>
#include <string>

#include "support/process.h"

namespace zelvo::test {

inline constexpr char kRuntimeDir[] = "/tmp/zelvo";
inline constexpr char kLogPath[] = "/tmp/zelvo/helper.log";
inline constexpr char kPidPath[] = "/tmp/zelvo/helper-pid";

// The first line of the daemon with this pid, and the ready line it logs for a hotkey
// shown under this name.
std::string startLine(pid_t pid);
std::string readyLine(const std::string& hotkeyName);

// Starts the bundle's daemon with the environment (usually a desktop's), its output
// captured so that a test can check that it printed nothing.
std::unique_ptr<Process> launchDaemon(const std::string& bundle, const Environment& environment);

// Waits until the log is that of this pid (an earlier run's log stays until the new
// run empties it) and holds the ready line of whichever hotkey.
bool waitUntilReady(pid_t pid, double timeoutSeconds = 30);

}  // namespace zelvo::test
