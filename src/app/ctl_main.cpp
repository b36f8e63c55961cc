// zelvo-ctl start|stop|toggle|settings: the daemon's SIGUSR1, SIGUSR2, SIGRTMIN and
// SIGRTMIN + 1 for a key binding of the desktop, aimed through the daemon's PID file.
// It signals only the running daemon as runningDaemon() finds it, so a stale PID file
// hits nothing else.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/running_daemon.h"
#include "platform/posix/posix_processes.h"

using namespace zelvo;

namespace {

int refuse(const std::string& why) {
    std::fprintf(stderr, "zelvo-ctl: %s\n", why.c_str());
    return 1;
}

int signalDaemon(int signo) {
    linux_platform::PosixProcesses processes;
    const auto pid = runningDaemon(daemonRuntimePaths(), processes);
    if (!pid) return refuse(pid.error());
    if (!processes.sendSignal(*pid, signo))
        return refuse("could not signal Zelvo (PID " + std::to_string(*pid) + "): " + std::strerror(errno));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc == 2 ? argv[1] : "";
    if (command == "start") return signalDaemon(SIGUSR1);
    if (command == "stop") return signalDaemon(SIGUSR2);
    if (command == "toggle") return signalDaemon(SIGRTMIN);
    if (command == "settings") return signalDaemon(showSettingsSignal());
    std::fprintf(stderr, "usage: zelvo-ctl start|stop|toggle|settings\n");
    return 2;
}
