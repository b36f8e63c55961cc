#pragma once
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::test {

// Changes to the inherited environment: a value sets a variable, nullopt removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

struct ExitStatus {
    int code = -1;   // the exit code, when the process exited
    int signal = 0;  // the signal that ended it, else 0
    bool exitedWith(int expected) const { return signal == 0 && code == expected; }
    std::string describe() const;
};

struct SpawnOptions {
    Environment environment;
    // Empty: captured into a private file, read back with standardOutput()/standardError().
    std::string stdoutPath;
    std::string stderrPath;
    // Handed to the child as descriptors 3, 4, ... in this order; nothing else is inherited.
    std::vector<int> passFds;
};

// A child in its own process group, with default signal handling and an empty signal
// mask whatever the test process blocks. The destructor kills the whole group.
class Process {
public:
    Process(std::vector<std::string> argv, SpawnOptions options = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signo) const;
    // The exit status once the child has ended within the time, else nullopt. The child
    // is reaped only by the destructor, so its pid and group stay reserved until then.
    std::optional<ExitStatus> waitExit(double timeoutSeconds);
    bool running() { return !waitExit(0); }
    // Asks with SIGTERM, then SIGKILLs the group after the grace time.
    std::optional<ExitStatus> stop(double graceSeconds = 5);

    std::string standardOutput() const;
    std::string standardError() const;
    const std::string& commandLine() const { return commandLine_; }

private:
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    std::string stdoutPath_, stderrPath_;
    std::vector<std::string> ownedFiles_;
    std::string commandLine_;
};

// Runs a command to its end (killing it after the timeout) and returns its status.
struct RunResult {
    std::optional<ExitStatus> status;
    std::string out, err;
    bool ok() const { return status && status->exitedWith(0); }
};
RunResult run(std::vector<std::string> argv, const Environment& environment = {}, double timeoutSeconds = 30);

// How many of this process's threads have the name (as pthread_setname_np gives it).
std::size_t threadsNamed(const std::string& name);

// A PID that no process has: one of a child that has ended and been reaped.
pid_t deadPid();

// The process's state letter from /proc/PID/stat ('R', 'S', 'T', 'Z', ...), or 0.
char processState(pid_t pid);

}  // namespace zelvo::test
