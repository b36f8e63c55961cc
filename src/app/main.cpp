#include <cstdio>

#include "app/daemon.h"
#include "app/desktop_platform.h"
#include "platform/qt/qt_application.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/wayland/wayland_display_check.h"

using namespace zelvo;

int main(int, char**) {
    // Before any thread exists, so that every thread inherits the blocked signals.
    linux_platform::blockDaemonSignals();
    const DesktopPlatform& desktop = linux_platform::waylandSession() ? waylandPlatform() : x11Platform();
    if (auto reachable = desktop.displayReachable(); !reachable) {
        std::fprintf(stderr, "zelvo: %s\n", reachable.error().c_str());
        return 1;
    }
    linux_platform::silenceQtMessages();

    linux_platform::QtStart qt(desktop.qtPlatform);
    desktop.afterQtStarted();

    desktop.installServices();
    return runDaemon();
}
