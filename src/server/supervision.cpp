#include "server/supervision.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <limits>

#include "core/files.h"
#include "core/log.h"
#include "core/runtime_paths.h"
#include "core/text.h"
#include "models/store.h"
#include "platform/services.h"
#include "server/recognition_threads.h"

namespace zelvo {

std::string serverLogPath;
std::string serverPidPath;
std::shared_ptr<platform::ChildProcess> serverProcess;

void initServer(const RuntimePaths& paths) {
    serverLogPath = paths.serverLog;
    serverPidPath = paths.serverPid;
}

namespace {

bool fileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Runs on the process machinery's thread: touches nothing, only queues.
void onServerExit(const std::shared_ptr<platform::ChildProcess>& child) {
    platform::loop().async([child] {
        if (!serverProcess || serverProcess != child) return;  // stopped by us, or replaced
        serverProcess.reset();
        log("whisper-server exited unexpectedly (status " + std::to_string(child->terminationStatus()) +
            "), restarting in 3s");
        platform::loop().asyncAfter(3.0, startWhisperServer);
    });
}

}  // namespace

std::vector<std::string> whisperServerArguments(int threads) {
    return {"--host",    "127.0.0.1", "--port", std::to_string(kServerPort), "--model", activeModelLinkPath(),
            "--threads", std::to_string(threads), "--no-timestamps", "--language", "auto"};
}

void startWhisperServer() {
    if (serverProcess) return;
    const auto executable = platform::bundle().auxiliaryExecutable("whisper-server");
    if (!executable) {
        log("ERROR: whisper-server is missing from the app bundle");
        return;
    }
    if (!activeModel() || !fileExists(activeModelLinkPath())) {
        log("No model selected yet, whisper-server not started");
        return;
    }
    // One handle, both streams, a fresh log for each child.
    auto created = createRuntimeFile(serverLogPath, O_WRONLY | O_APPEND);
    if (!created) log("ERROR: " + created.error());
    // Never onto the daemon's own streams.
    int output = created ? *created : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Read at each start: the process's affinity or its cgroup's quota may have changed.
    const auto threads = recognitionThreadsFor(systemProcessorFacts());
    // Even a daemon killed outright must not leave the model in memory and the port taken.
    platform::LaunchRequest request{*executable, whisperServerArguments(threads.count), output, onServerExit, true};
    auto launched = platform::processes().launch(std::move(request));
    if (output >= 0) ::close(output);
    if (!launched) {
        log("ERROR: could not start whisper-server: " + launched.error());
        return;
    }
    auto child = launched.value();
    serverProcess = child;
    writeFileAtomically(serverPidPath, std::to_string(child->pid()));
    log("whisper-server started (PID " + std::to_string(child->pid()) + ")");
    log(describeRecognitionThreads(threads));
}

void stopWhisperServer() {
    if (!serverProcess) return;
    // Cleared first, so the exit is not taken for a crash.
    auto child = std::move(serverProcess);
    serverProcess.reset();
    child->terminate();
    // A server that ignores SIGTERM must not hold the daemon (and its quit) forever.
    if (!child->waitUntilExit(5.0)) {
        log("whisper-server did not stop within 5 s, killing it");
        child->kill();
        child->waitUntilExit(60.0);
    }
    ::unlink(serverPidPath.c_str());
    log("whisper-server stopped");
}

void restartWhisperServer() {
    stopWhisperServer();
    startWhisperServer();
}

std::optional<std::int32_t> parsePidText(const std::string& raw) {
    const std::string text = trimWhitespaceAndNewlines(raw);
    if (text.empty()) return std::nullopt;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size()) return std::nullopt;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> pidFromFile(const std::string& bytes) {
    return isValidUtf8(bytes) ? parsePidText(bytes) : std::nullopt;
}

void stopStaleWhisperServer() {
    auto& processes = platform::processes();
    if (auto read = readRuntimeFile(serverPidPath)) {
        const auto pid = pidFromFile(*read);
        const auto path = pid ? processes.executablePath(*pid) : std::nullopt;
        if (path && lastPathComponent(*path) == "whisper-server") {
            processes.sendSignal(*pid, SIGTERM);
            for (int check = 0; check < 20; ++check)
                if (processes.exists(*pid)) platform::loop().sleepFor(0.1);
            log("Stopped stale whisper-server (PID " + std::to_string(*pid) + ")");
        }
    }
    ::unlink(serverPidPath.c_str());
}

}  // namespace zelvo
