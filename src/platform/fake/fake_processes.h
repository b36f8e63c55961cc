#pragma once
// Child processes a test ends by hand, and the process table they live in.
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/services.h"

namespace zelvo::fake {

// Children that exist only as records: a test ends one with exit().
class FakeChild : public platform::ChildProcess {
public:
    FakeChild(int pid, platform::LaunchRequest request) : request(std::move(request)), pid_(pid) {}
    int pid() const override { return pid_; }
    void terminate() override;
    void kill() override;
    bool waitUntilExit(double timeoutSeconds) override;
    int terminationStatus() const override { return status_; }
    // Ends the child as if it had exited with status; runs its handler on a thread.
    void exit(int status);

    bool ignoresTerminate = false;
    std::vector<std::string> received;  // "TERM", "KILL"
    platform::LaunchRequest request;

private:
    const int pid_;
    std::atomic<bool> exited_{false};
    int status_ = 0;
    std::weak_ptr<FakeChild> self_;
    friend class FakeProcesses;
};

class FakeProcesses : public platform::Processes {
public:
    Result<std::shared_ptr<platform::ChildProcess>> launch(platform::LaunchRequest request) override;
    std::optional<std::string> executablePath(int pid) override;
    bool exists(int pid) override;
    std::optional<unsigned> ownerOf(int pid) override;
    bool sendSignal(int pid, int signo) override;

    std::optional<std::string> launchError;  // set: every launch fails with it
    std::vector<std::shared_ptr<FakeChild>> children;
    // Other processes of the machine: pid -> executable path.
    std::map<int, std::string> running;
    // The owners of those that are not the test's user's.
    std::map<int, unsigned> owners;
    std::set<int> ignoresSigterm;
    std::vector<std::pair<int, int>> sentSignals;
    int nextPid = 5000;
};

}  // namespace zelvo::fake
