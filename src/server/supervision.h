#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/runtime_paths.h"
#include "platform/process.h"

namespace zelvo {

// The loopback port the recognition server is launched on and the requests go to.
inline constexpr std::int64_t kServerPort = 8178;

extern std::string serverLogPath;
extern std::string serverPidPath;
extern std::shared_ptr<platform::ChildProcess> serverProcess;

// Sets serverLogPath and serverPidPath from the paths.
void initServer(const RuntimePaths& paths);

// Main thread, like every start: the server dies with the thread that launched it.
void startWhisperServer();
void stopWhisperServer();
void restartWhisperServer();
void stopStaleWhisperServer();

// The server's command line after the executable, with this many recognition threads.
std::vector<std::string> whisperServerArguments(int threads);

// A PID file's text as a signed 32-bit decimal number: blanks and line ends around
// it allowed, an optional sign, digits only.
std::optional<std::int32_t> parsePidText(const std::string& text);
// The PID a PID file's bytes name: valid UTF-8 that parsePidText reads.
std::optional<std::int32_t> pidFromFile(const std::string& bytes);

}  // namespace zelvo
