#pragma once
// One daemon at a time, and how the other programs find the one that runs.
#include <optional>
#include <string>
#include <utility>

#include "core/runtime_paths.h"
#include "platform/process.h"
#include "platform/result.h"

namespace zelvo {

// Asks the running daemon to show its Settings window (SIGRTMIN is the toggle).
int showSettingsSignal();

// The daemon that the runtime directory's PID file names: a live process of this user
// whose executable is named "zelvo". Otherwise why not, in words for the user: a stale
// PID file names no process, or one that is not Zelvo; a runtime directory that is a
// link or another user's is not read.
Result<int> runningDaemon(const RuntimePaths& paths, platform::Processes& processes);

// An exclusive lock on a runtime file, held until it is destroyed or the process ends.
class RuntimeLock {
public:
    // None while another open file holds it; refuses what createRuntimeFile refuses.
    static Result<std::optional<RuntimeLock>> tryTake(const std::string& path);

    RuntimeLock(RuntimeLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RuntimeLock& operator=(RuntimeLock&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~RuntimeLock();

private:
    explicit RuntimeLock(int fd) : fd_(fd) {}
    int fd_;
};

// What a start found: the lock, and with it the daemon's part, or the daemon that holds
// the lock, which has been asked to show its Settings window.
struct DaemonClaim {
    std::optional<RuntimeLock> lock;
    int runningElsewhere = 0;
};

// Prepares the runtime directory and touches nothing else in it but the lock. A holder
// of the lock whose PID file does not lead to it is starting or ending: it is waited for
// up to patienceSeconds, to be found or to let go. Fails with why neither part can be had.
Result<DaemonClaim> claimTheDaemon(const RuntimePaths& paths, platform::Processes& processes,
                                   double patienceSeconds = 30);

}  // namespace zelvo
