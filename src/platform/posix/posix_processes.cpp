#include "platform/posix/posix_processes.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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

std::string cannotRun(const std::string& executable, int error) {
    return "The file \u201C" + executable + "\u201D could not be run: " + std::strerror(error) + " (error " +
           std::to_string(error) + ")";
}

// The child, or why there is none.
struct Spawned {
    pid_t pid = -1;
    int error = 0;
};

Spawned spawn(const std::string& executable, char* const argv[], int outputFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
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

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return {-1, rc};
    return {pid, 0};
}

[[noreturn]] void reportAndExit(int reportFd, int error) {
    [[maybe_unused]] auto written = ::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

// In the child between fork and exec: system calls only, no allocation, no lock.
[[noreturn]] void becomeTiedChild(pid_t parent, const char* executable, const char* folder, char* const argv[],
                                  int outputFd, int reportFd) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) reportAndExit(reportFd, errno);
    // A parent that died before the line above sends nothing: the child was handed to
    // another process already.
    if (::getppid() != parent) ::_exit(127);

    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signo = 1; signo < NSIG; ++signo) ::sigaction(signo, &byDefault, nullptr);  // fails harmlessly for some

    if (outputFd >= 0) {
        for (int standard : {STDOUT_FILENO, STDERR_FILENO}) {
            if (outputFd == standard)
                ::fcntl(standard, F_SETFD, 0);
            else if (::dup2(outputFd, standard) < 0)
                reportAndExit(reportFd, errno);
        }
    }
    // Everything past standard error, but the report descriptor until exec closes it.
    if (reportFd > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, reportFd - 1, 0);
    ::close_range(reportFd + 1, ~0U, 0);

    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // In its own folder: whisper-server loads every ggml backend library it finds in its
    // working folder as well as beside itself, and the daemon's may be anyone's (/tmp).
    if (*folder && ::chdir(folder) != 0) reportAndExit(reportFd, errno);
    ::execve(executable, argv, environ);
    reportAndExit(reportFd, errno);
}

// posix_spawn cannot ask for a parent-death signal: fork, ask for it, then exec. A pipe
// that exec closes tells the parent whether the program could be run.
Spawned spawnTied(const std::string& executable, char* const argv[], int outputFd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {-1, errno};
    // Above the standard descriptors, which the child replaces.
    int error = 0;
    for (int& fd : fds) {
        if (fd > STDERR_FILENO) continue;
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0) error = errno;
        ::close(fd);
        fd = moved;
    }
    if (error != 0) {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
        return {-1, error};
    }

    // No handler may run in the child before its dispositions are reset.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const auto slash = executable.rfind('/');
    // A relative name stays relative to the daemon's own folder.
    const std::string folder = executable.empty() || executable[0] != '/' ? "" : slash == 0 ? "/" : executable.substr(0, slash);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) becomeTiedChild(parent, executable.c_str(), folder.c_str(), argv, outputFd, fds[1]);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return {-1, forkError};
    }

    int childError = 0;
    ssize_t n;
    do {
        n = ::read(fds[0], &childError, sizeof childError);
    } while (n < 0 && errno == EINTR);
    ::close(fds[0]);
    if (n != static_cast<ssize_t>(sizeof childError)) return {pid, 0};
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return {-1, childError};
}

}  // namespace

Result<std::shared_ptr<platform::ChildProcess>> PosixProcesses::launch(platform::LaunchRequest request) {
    std::vector<char*> argv;
    argv.push_back(request.executable.data());
    for (auto& argument : request.arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const auto spawned = request.diesWithParent ? spawnTied(request.executable, argv.data(), request.outputFd)
                                                : spawn(request.executable, argv.data(), request.outputFd);
    if (spawned.pid < 0) return fail(cannotRun(request.executable, spawned.error));
    auto child = std::make_shared<PosixChild>(spawned.pid);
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

std::optional<unsigned> PosixProcesses::ownerOf(int pid) {
    struct stat st {};
    if (pid <= 0 || ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

bool PosixProcesses::sendSignal(int pid, int signo) { return pid > 0 && ::kill(pid, signo) == 0; }

}  // namespace zelvo::linux_platform
