#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace zelvo::platform {

// A launched child process. Its termination handler runs once, on a thread of the
// process machinery, after the child has exited and been reaped.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual int pid() const = 0;
    // SIGTERM.
    virtual void terminate() = 0;
    // SIGKILL.
    virtual void kill() = 0;
    // Whether it exited within the time limit.
    virtual bool waitUntilExit(double timeoutSeconds) = 0;
    // The exit status, or the number of the signal that ended it.
    virtual int terminationStatus() const = 0;
};

struct LaunchRequest {
    std::string executable;
    std::vector<std::string> arguments;
    int outputFd = -1;  // both standard output and standard error; -1 inherits them
    std::function<void(const std::shared_ptr<ChildProcess>&)> terminationHandler;
    // Killed by the system when the launching thread ends, which for the main thread is
    // however the process ends, even by SIGKILL. Launch such a child from the main thread.
    bool diesWithParent = false;
};

class Processes {
public:
    virtual ~Processes() = default;
    // The reason when the program cannot be started.
    virtual Result<std::shared_ptr<ChildProcess>> launch(LaunchRequest request) = 0;
    // The executable of a running process, or none (no such process, no access).
    virtual std::optional<std::string> executablePath(int pid) = 0;
    // Whether a process with that id exists (signal 0).
    virtual bool exists(int pid) = 0;
    // The user a running process belongs to, or none (no such process).
    virtual std::optional<unsigned> ownerOf(int pid) = 0;
    virtual bool sendSignal(int pid, int signo) = 0;
};

}  // namespace zelvo::platform
