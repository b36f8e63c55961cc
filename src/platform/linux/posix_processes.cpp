#include "platform/linux/posix_processes.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace zelvo::linux_platform {

namespace {

class PosixChild : public platform::ChildProcess, public std::enable_shared_from_this<PosixChild> {
public:
    explicit PosixChild(pid_t pid) : pid_(pid) {}

    int pid() const override { return pid_; }

    void terminate() override {
        std::lock_guard lock(mutex_);
        if (!exited_) ::kill(pid_, SIGTERM);  // never signal a reaped, possibly reused, id
    }

    void kill() override {
        std::lock_guard lock(mutex_);
        if (!exited_) ::kill(pid_, SIGKILL);
    }

    bool waitUntilExit(double timeoutSeconds) override {
        std::unique_lock lock(mutex_);
        return exitedCondition_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), [this] { return exited_; });
    }

    int terminationStatus() const override {
        std::lock_guard lock(mutex_);
        return status_;
    }

    void startWaiter(std::function<void(const std::shared_ptr<platform::ChildProcess>&)> handler) {
        std::thread([self = shared_from_this(), handler = std::move(handler)] {
            pthread_setname_np(pthread_self(), "ChildWaiter");
            int raw = 0;
            pid_t result;
            do {
                result = ::waitpid(self->pid_, &raw, 0);
            } while (result < 0 && errno == EINTR);
            {
                std::lock_guard lock(self->mutex_);
                self->status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? WTERMSIG(raw) : raw;
                self->exited_ = true;
            }
            self->exitedCondition_.notify_all();
            if (handler) handler(self);
        }).detach();
    }

private:
    const pid_t pid_;
    mutable std::mutex mutex_;
    std::condition_variable exitedCondition_;
    bool exited_ = false;
    int status_ = 0;
};

}  // namespace

Result<std::shared_ptr<platform::ChildProcess>> PosixProcesses::launch(platform::LaunchRequest request) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (request.outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, request.outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, request.outputFd, STDERR_FILENO);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(request.executable.data());
    for (auto& argument : request.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, request.executable.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        return fail("The file \u201C" + request.executable + "\u201D could not be run: " + std::strerror(rc) +
                    " (error " + std::to_string(rc) + ")");
    }
    auto child = std::make_shared<PosixChild>(pid);
    child->startWaiter(std::move(request.terminationHandler));
    return std::shared_ptr<platform::ChildProcess>(child);
}

std::optional<std::string> readExecutableLink(const std::string& link) {
    char buffer[4096] = {0};
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 1) return std::nullopt;
    std::string path(buffer, static_cast<std::size_t>(n));
    static const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::optional<std::string> PosixProcesses::executablePath(int pid) {
    if (pid <= 0) return std::nullopt;
    return readExecutableLink("/proc/" + std::to_string(pid) + "/exe");
}

bool PosixProcesses::exists(int pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

bool PosixProcesses::sendSignal(int pid, int signo) { return pid > 0 && ::kill(pid, signo) == 0; }

}  // namespace zelvo::linux_platform
