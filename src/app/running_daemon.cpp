#include "app/running_daemon.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <thread>

#include "core/files.h"
#include "server/supervision.h"

namespace zelvo {

namespace {

bool absent(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

int showSettingsSignal() { return SIGRTMIN + 1; }

Result<int> runningDaemon(const RuntimePaths& paths, platform::Processes& processes) {
    if (absent(paths.directory) || absent(paths.pid)) return fail("Zelvo is not running");
    if (auto usable = prepareRuntimeDirectory(paths.directory); !usable) return fail(usable.error());
    const auto text = readRuntimeFile(paths.pid);
    if (!text) return fail(text.error());
    const auto pid = pidFromFile(*text);
    // Zero and negative numbers would reach a whole process group, or every process.
    if (!pid || *pid <= 0) return fail(paths.pid + " holds no process ID");

    const std::string number = std::to_string(*pid);
    const auto owner = processes.ownerOf(*pid);
    if (!owner) return fail("Zelvo is not running (stale PID file: no process " + number + ")");
    // The path without the kernel's " (deleted)": a daemon whose bundle was replaced under
    // it runs on from the old file.
    const auto executable = processes.executablePath(*pid);
    if (*owner != ::geteuid() || !executable || lastPathComponent(*executable) != "zelvo")
        return fail("process " + number + " is not Zelvo (stale PID file); not signalling it");
    return *pid;
}

Result<std::optional<RuntimeLock>> RuntimeLock::tryTake(const std::string& path) {
    // Emptying it harms no holder: a lock file holds nothing.
    auto opened = createRuntimeFile(path, O_RDWR);
    if (!opened) return fail(opened.error());
    if (::flock(*opened, LOCK_EX | LOCK_NB) == 0) return std::optional<RuntimeLock>(RuntimeLock(*opened));
    const int error = errno;
    ::close(*opened);
    if (error == EWOULDBLOCK) return std::optional<RuntimeLock>();
    return fail("could not lock " + path + ": " + std::strerror(error));
}

RuntimeLock::~RuntimeLock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<DaemonClaim> claimTheDaemon(const RuntimePaths& paths, platform::Processes& processes,
                                   double patienceSeconds) {
    if (auto prepared = prepareRuntimeDirectory(paths.directory); !prepared) return fail(prepared.error());
    auto lock = RuntimeLock::tryTake(paths.lock);
    if (!lock) return fail(lock.error());
    if (*lock) return DaemonClaim{std::move(*lock), 0};

    // The holder writes its PID file a moment after it takes the lock; one that is ending
    // has removed it already, and once it has ended, the lock is this start's.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(patienceSeconds);
    auto running = runningDaemon(paths, processes);
    while (!running && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        lock = RuntimeLock::tryTake(paths.lock);
        if (!lock) return fail(lock.error());
        if (*lock) return DaemonClaim{std::move(*lock), 0};
        running = runningDaemon(paths, processes);
    }
    if (!running) return fail("another Zelvo holds " + paths.lock + " but cannot be found: " + running.error());
    if (!processes.sendSignal(*running, showSettingsSignal()))
        return fail("could not signal Zelvo (PID " + std::to_string(*running) + "): " + std::strerror(errno));
    return DaemonClaim{std::nullopt, *running};
}

}  // namespace zelvo
