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

// The bundle's daemon with the stand-in recognition server at standIn in place of its own,
// told through the control directory (made here, with the answer when one is given),
// once the daemon is ready and the stand-in listens; null, with a test failure, if not.
std::unique_ptr<Process> launchWithStandIn(const std::string& bundle, const std::string& standIn,
                                           const std::string& control, Environment environment,
                                           const std::string& answer = "");

// Waits until the log is that of this pid (an earlier run's log stays until the new
// run empties it) and holds the ready line of whichever hotkey.
bool waitUntilReady(pid_t pid, double timeoutSeconds = 30);

}  // namespace zelvo::test
