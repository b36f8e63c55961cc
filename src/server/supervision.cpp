#include "server/supervision.h"

namespace zelvo {

std::int64_t serverPort = 8178;
std::string serverLogPath;
std::string serverPidPath;

void startWhisperServer() {}
void stopWhisperServer() {}

void restartWhisperServer() {
    stopWhisperServer();
    startWhisperServer();
}

void stopStaleWhisperServer() {}

}  // namespace zelvo
