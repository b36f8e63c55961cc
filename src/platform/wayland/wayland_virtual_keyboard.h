#pragma once
// Client side of the virtual-keyboard protocol (zwp_virtual_keyboard_unstable_v1),
// written out by hand in the manner of wayland-scanner's output: no Debian package
// ships its description.
#include <wayland-client.h>

#include <cstdint>
#include <string>

struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

extern const struct wl_interface zwp_virtual_keyboard_manager_v1_interface;
extern const struct wl_interface zwp_virtual_keyboard_v1_interface;

inline zwp_virtual_keyboard_v1* zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
    zwp_virtual_keyboard_manager_v1* manager, wl_seat* seat) {
    auto* proxy = reinterpret_cast<wl_proxy*>(manager);
    return reinterpret_cast<zwp_virtual_keyboard_v1*>(wl_proxy_marshal_flags(
        proxy, 0, &zwp_virtual_keyboard_v1_interface, wl_proxy_get_version(proxy), 0, seat, nullptr));
}

// The manager has no destructor request: the proxy is only forgotten.
inline void zwp_virtual_keyboard_manager_v1_destroy(zwp_virtual_keyboard_manager_v1* manager) {
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
}

inline void zwp_virtual_keyboard_v1_keymap(zwp_virtual_keyboard_v1* keyboard, std::uint32_t format, std::int32_t fd,
                                           std::uint32_t size) {
    auto* proxy = reinterpret_cast<wl_proxy*>(keyboard);
    wl_proxy_marshal_flags(proxy, 0, nullptr, wl_proxy_get_version(proxy), 0, format, fd, size);
}

inline void zwp_virtual_keyboard_v1_key(zwp_virtual_keyboard_v1* keyboard, std::uint32_t time, std::uint32_t key,
                                        std::uint32_t state) {
    auto* proxy = reinterpret_cast<wl_proxy*>(keyboard);
    wl_proxy_marshal_flags(proxy, 1, nullptr, wl_proxy_get_version(proxy), 0, time, key, state);
}

inline void zwp_virtual_keyboard_v1_modifiers(zwp_virtual_keyboard_v1* keyboard, std::uint32_t depressed,
                                              std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
    auto* proxy = reinterpret_cast<wl_proxy*>(keyboard);
    wl_proxy_marshal_flags(proxy, 2, nullptr, wl_proxy_get_version(proxy), 0, depressed, latched, locked, group);
}

inline void zwp_virtual_keyboard_v1_destroy(zwp_virtual_keyboard_v1* keyboard) {
    auto* proxy = reinterpret_cast<wl_proxy*>(keyboard);
    wl_proxy_marshal_flags(proxy, 3, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

namespace zelvo::linux_platform {

// Hands the compositor an XKB keymap (text format v1) through a memfd; false when the
// file cannot be made.
bool uploadKeymap(zwp_virtual_keyboard_v1* keyboard, const std::string& keymap);

}  // namespace zelvo::linux_platform
