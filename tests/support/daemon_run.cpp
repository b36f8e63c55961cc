#include "support/daemon_run.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/log_messages.h"
#include "support/temp_dir.h"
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

std::unique_ptr<Process> launchWithStandIn(const std::string& bundle, const std::string& standIn,
                                           const std::string& control, Environment environment,
                                           const std::string& answer) {
    namespace fs = std::filesystem;
    fs::copy_file(standIn, bundle + "/bin/whisper-server", fs::copy_options::overwrite_existing);
    fs::create_directories(control);
    if (!answer.empty()) writeFile(control + "/answer.txt", answer);
    environment["ZELVO_STAND_IN_DIR"] = control;
    auto daemon = launchDaemon(bundle, environment);
    const bool ready = waitUntilReady(daemon->pid()) &&
                       waitUntil([] { return readFile("/tmp/zelvo/server.log").find("listening") != std::string::npos; },
                                 30);
    EXPECT_TRUE(ready) << readFile(kLogPath) << daemon->standardError();
    return ready ? std::move(daemon) : nullptr;
}

}  // namespace zelvo::test
