#include "support/daemon_run.h"

#include "support/log_messages.h"
#include "support/wait.h"

namespace zelvo::test {

std::string startLine(pid_t pid) { return "=== Zelvo daemon starting (PID:" + std::to_string(pid) + ") ==="; }

std::string readyLine(const std::string& hotkeyName) {
    return "Daemon ready \u2014 hotkey: " + hotkeyName +
           ", also accepting SIGUSR1 (start) / SIGUSR2 (stop+transcribe)";
}

std::unique_ptr<Process> launchDaemon(const std::string& bundle, const Environment& environment) {
    SpawnOptions options;
    options.environment = environment;
    return std::make_unique<Process>(std::vector<std::string>{bundle + "/bin/zelvo"}, options);
}

bool waitUntilReady(pid_t pid, double timeoutSeconds) {
    return waitUntil(
        [&] {
            const auto messages = logMessages(kLogPath);
            return !messages.empty() && messages.front() == startLine(pid) &&
                   countMessages(messages, "Daemon ready \u2014 hotkey: ") > 0;
        },
        timeoutSeconds);
}

}  // namespace zelvo::test
