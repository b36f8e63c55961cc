#pragma once
#include <cstdint>
#include <string>

namespace zelvo {

extern std::int64_t serverPort;
extern std::string serverLogPath;
extern std::string serverPidPath;

void startWhisperServer();
void stopWhisperServer();
void restartWhisperServer();
void stopStaleWhisperServer();

}  // namespace zelvo
