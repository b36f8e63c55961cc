#include <QApplication>
#include <cstdio>
#include <cstring>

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

    // The command line is not read; Qt is given only what the daemon needs: its platform.
    static int qtArgc = 3;
    static char arg0[] = "zelvo", arg1[] = "-platform", arg2[16];
    std::strncpy(arg2, desktop.qtPlatform, sizeof arg2 - 1);
    static char* qtArgv[] = {arg0, arg1, arg2, nullptr};
    QApplication qtApp(qtArgc, qtArgv);
    desktop.afterQtStarted();
    QApplication::setQuitOnLastWindowClosed(false);

    desktop.installServices();
    return runDaemon();
}
