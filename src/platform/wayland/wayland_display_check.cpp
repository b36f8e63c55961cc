#include "platform/wayland/wayland_display_check.h"

#include <wayland-client.h>

#include <cstdlib>
#include <string>

namespace zelvo::linux_platform {

bool waylandSession() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name && *name;
}

Outcome waylandDisplayReachable() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return fail("no Wayland display: WAYLAND_DISPLAY is not set");
    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        return fail("cannot connect to the Wayland display " + std::string(name) +
                    "; Zelvo needs a running Wayland compositor");
    wl_display_disconnect(display);
    return {};
}

}  // namespace zelvo::linux_platform
