#include "support/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace zelvo::test {

namespace {

std::vector<std::string> mergedEnvironment(const Environment& changes) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const auto eq = text.find('=');
        if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            merged[name] = *value;
        else
            merged.erase(name);
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : merged) result.push_back(name + "=" + value);
    return result;
}

std::string privateFile(const char* what) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/zelvo-" + what + "-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed: " + std::string(std::strerror(errno)));
    ::close(fd);
    return pattern;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& s : strings) result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

std::string ExitStatus::describe() const {
    return signal ? "killed by signal " + std::to_string(signal) : "exit status " + std::to_string(code);
}

Process::Process(std::vector<std::string> argv, SpawnOptions options) {
    for (const auto& arg : argv) commandLine_ += (commandLine_.empty() ? "" : " ") + arg;
    stdoutPath_ = options.stdoutPath.empty() ? privateFile("stdout") : options.stdoutPath;
    stderrPath_ = options.stderrPath.empty() ? privateFile("stderr") : options.stderrPath;
    if (options.stdoutPath.empty()) ownedFiles_.push_back(stdoutPath_);
    if (options.stderrPath.empty()) ownedFiles_.push_back(stderrPath_);

    // Lift the passed descriptors out of the way first, so that moving one to 3 + i
    // can never overwrite another still to be moved.
    std::vector<int> lifted;
    for (int fd : options.passFds) lifted.push_back(::fcntl(fd, F_DUPFD_CLOEXEC, 100));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (std::size_t i = 0; i < lifted.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, lifted[i], 3 + static_cast<int>(i));
    posix_spawn_file_actions_addclosefrom_np(&actions, 3 + static_cast<int>(lifted.size()));

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    auto env = mergedEnvironment(options.environment);
    auto envp = pointers(env);
    auto args = pointers(argv);
    const int error = ::posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    for (int fd : lifted) ::close(fd);
    if (error != 0) {
        pid_ = -1;
        for (const auto& file : ownedFiles_) ::unlink(file.c_str());
        throw std::runtime_error("cannot start " + commandLine_ + ": " + std::strerror(error));
    }
}

Process::~Process() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (const auto& file : ownedFiles_) ::unlink(file.c_str());
}

void Process::signal(int signo) const { ::kill(pid_, signo); }

std::optional<ExitStatus> Process::waitExit(double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!status_) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
            ExitStatus status;
            if (info.si_code == CLD_EXITED)
                status.code = info.si_status;
            else
                status.signal = info.si_status;
            status_ = status;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

std::optional<ExitStatus> Process::stop(double graceSeconds) {
    if (waitExit(0)) return status_;
    signal(SIGTERM);
    if (waitExit(graceSeconds)) return status_;
    ::kill(-pid_, SIGKILL);
    return waitExit(10);
}

std::string Process::standardOutput() const { return readFile(stdoutPath_); }
std::string Process::standardError() const { return readFile(stderrPath_); }

RunResult run(std::vector<std::string> argv, const Environment& environment, double timeoutSeconds) {
    Process process(std::move(argv), SpawnOptions{environment, {}, {}, {}});
    RunResult result;
    result.status = process.waitExit(timeoutSeconds);
    result.out = process.standardOutput();
    result.err = process.standardError();
    return result;
}

std::size_t threadsNamed(const std::string& name) {
    std::size_t count = 0;
    std::error_code gone;  // a thread that ends meanwhile takes its entry along
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", gone))
        if (readFile(task.path() / "comm") == name + "\n") ++count;
    return count;
}

pid_t deadPid() {
    Process child({"true"});
    child.waitExit(30);
    return child.pid();
}

char processState(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself hold blanks or parentheses.
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

}  // namespace zelvo::test
