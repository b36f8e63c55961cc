#include <malloc.h>

#include <cstdio>

#include "app/daemon.h"
#include "app/desktop_platform.h"
#include "app/running_daemon.h"
#include "platform/services.h"
#include "platform/posix/posix_processes.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/wayland/wayland_display_check.h"

using namespace zelvo;

int main(int, char**) {
    // glibc gives each allocating thread an arena of its own, up to eight per processor,
    // each with pages that stay resident; the daemon's threads allocate little and seldom
    // at the same time, so two arenas serve them all.
    ::mallopt(M_ARENA_MAX, 2);
    // Before any thread exists, so that every thread inherits the blocked signals.
    linux_platform::blockDaemonSignals();
    const DesktopPlatform& desktop = linux_platform::waylandSession() ? waylandPlatform() : x11Platform();
    if (auto reachable = desktop.displayReachable(); !reachable) {
        std::fprintf(stderr, "zelvo: %s\n", reachable.error().c_str());
        return 1;
    }

    // Before the session's services, which would open a portal session of their own, and
    // before the runtime files: a second start leaves the running daemon's alone.
    linux_platform::PosixProcesses processes;
    auto claim = claimTheDaemon(daemonRuntimePaths(), processes);
    if (!claim) {
        std::fprintf(stderr, "zelvo: %s\n", claim.error().c_str());
        return 1;
    }
    if (const int running = claim->runningElsewhere) {
        std::printf("Zelvo is already running (PID %d): showing its Settings\n", running);
        return 0;
    }
    linux_platform::silenceQtMessages();

    linux_platform::QtStart qt(desktop.qtPlatform);
    desktop.afterQtStarted();

    desktop.installServices();
    // Once start-up is done and the loop first runs: what start-up freed goes back to the
    // system, not kept for the rest of the day.
    platform::loop().async([] { ::malloc_trim(0); });
    return runDaemon();
}
