#include "platform/wayland/wayland_display_check.h"

#include <wayland-client.h>

#include <cstdlib>
#include <cstdint>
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

bool waylandGlobalOffered(const std::string& interface, const std::string& display) {
    wl_display* connection = wl_display_connect(display.empty() ? nullptr : display.c_str());
    if (!connection) return false;
    struct Search {
        const std::string& interface;
        bool found = false;
    } search{interface};
    static constexpr wl_registry_listener kListener = {
        [](void* data, wl_registry*, std::uint32_t, const char* name, std::uint32_t) {
            auto* self = static_cast<Search*>(data);
            if (self->interface == name) self->found = true;
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry* registry = wl_display_get_registry(connection);
    wl_registry_add_listener(registry, &kListener, &search);
    wl_display_roundtrip(connection);
    wl_registry_destroy(registry);
    wl_display_disconnect(connection);
    return search.found;
}

}  // namespace zelvo::linux_platform
