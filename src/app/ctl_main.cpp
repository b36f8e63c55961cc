// zelvo-ctl start|stop|toggle: the daemon's SIGUSR1, SIGUSR2 and SIGRTMIN for a key
// binding of the desktop, aimed through the daemon's PID file. It signals only a live
// process of this user whose executable is the daemon's, so a stale PID file hits
// nothing else.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/runtime_paths.h"
#include "server/supervision.h"

using namespace zelvo;

namespace {

constexpr char kRuntimeDir[] = "/tmp/zelvo";
constexpr char kPidPath[] = "/tmp/zelvo/helper-pid";

int refuse(const std::string& why) {
    std::fprintf(stderr, "zelvo-ctl: %s\n", why.c_str());
    return 1;
}

bool absent(const char* path) {
    struct stat st {};
    return ::lstat(path, &st) != 0 && errno == ENOENT;
}

// The executable's file name, as the kernel shows it; a daemon whose bundle was
// replaced under it still runs the old, now deleted, file.
std::string executableName(const std::string& proc) {
    char target[4096];
    const ssize_t n = ::readlink((proc + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    std::string path(target, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path.substr(path.rfind('/') + 1);
}

int signalDaemon(int signo) {
    if (absent(kRuntimeDir) || absent(kPidPath)) return refuse("Zelvo is not running");
    if (auto usable = prepareRuntimeDirectory(kRuntimeDir); !usable) return refuse(usable.error());
    const auto text = readRuntimeFile(kPidPath);
    if (!text) return refuse(text.error());
    const auto pid = pidFromFile(*text);
    // Zero and negative numbers would reach a whole process group, or every process.
    if (!pid || *pid <= 0) return refuse(std::string(kPidPath) + " holds no process ID");

    const std::string number = std::to_string(*pid);
    const std::string proc = "/proc/" + number;
    struct stat st {};
    if (::stat(proc.c_str(), &st) != 0)
        return refuse("Zelvo is not running (stale PID file: no process " + number + ")");
    if (st.st_uid != ::geteuid() || executableName(proc) != "zelvo")
        return refuse("process " + number + " is not Zelvo (stale PID file); not signalling it");
    if (::kill(*pid, signo) != 0)
        return refuse("could not signal Zelvo (PID " + number + "): " + std::strerror(errno));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc == 2 ? argv[1] : "";
    if (command == "start") return signalDaemon(SIGUSR1);
    if (command == "stop") return signalDaemon(SIGUSR2);
    if (command == "toggle") return signalDaemon(SIGRTMIN);
    std::fprintf(stderr, "usage: zelvo-ctl start|stop|toggle\n");
    return 2;
}
