// Kept apart from the Qt sources: Xlib's macros (Status, Bool) break Qt's headers.
#include <X11/Xlib.h>

#include <cstdlib>

#include "platform/x11/x11_display_check.h"

namespace zelvo::linux_platform {

Outcome displayReachable() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name)
        return fail("no display: neither WAYLAND_DISPLAY nor DISPLAY is set; Zelvo needs a Wayland or X11 desktop session");
    Display* display = XOpenDisplay(nullptr);
    if (!display) return fail("cannot open the X display " + std::string(name) + "; Zelvo needs an X11 desktop session");
    XCloseDisplay(display);
    return {};
}

void quietLostDisplayConnections() {
    XSetIOErrorHandler([](Display*) -> int { std::exit(1); });
}

}  // namespace zelvo::linux_platform
