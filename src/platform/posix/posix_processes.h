#pragma once
#include <optional>
#include <string>

#include "platform/process.h"

namespace zelvo::linux_platform {

// Children started with posix_spawn (or fork and exec, for one that dies with its
// parent), with a clean signal mask and default dispositions (the daemon blocks its
// signals, and a child inherits that), and with no descriptor but the three standard
// ones. A waiter thread per child reaps it, so no zombie stays behind, and then runs
// its termination handler.
// The executable a /proc/PID/exe link names, without the " (deleted)" the kernel adds
// once the file has been replaced; none when the link cannot be read.
std::optional<std::string> readExecutableLink(const std::string& link);

class PosixProcesses : public platform::Processes {
public:
    Result<std::shared_ptr<platform::ChildProcess>> launch(platform::LaunchRequest request) override;
    std::optional<std::string> executablePath(int pid) override;
    bool exists(int pid) override;
    std::optional<unsigned> ownerOf(int pid) override;
    bool sendSignal(int pid, int signo) override;
};

}  // namespace zelvo::linux_platform
