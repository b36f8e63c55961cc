#include "platform/x11/x11_keyboard.h"

#include <xcb/xcb.h>
// xcb/xkb.h names a structure member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdarg>
#include <cstdlib>

#include "platform/x11/x11_event_tap.h"
#include "platform/xkb/xkb_keycodes.h"
#include "platform/x11/x11_xcb.h"
#include "platform/xkb/xkb_characters.h"

namespace zelvo::linux_platform {

// The keymap is compiled again only once the server announces a new one.
struct X11Keyboard::Layout {
    std::unique_ptr<x11::Connection> connection;
    xcb_connection_t* c = nullptr;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    std::int32_t device = -1;
    std::uint8_t xkbEventBase = 0;
    bool stale = true;

    ~Layout() {
        if (keymap) xkb_keymap_unref(keymap);
        if (context) xkb_context_unref(context);
    }

    bool open(const std::string& display) {
        connection = std::make_unique<x11::Connection>(display);
        if (!connection->ok()) return false;
        c = connection->get();
        if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEventBase,
                                         nullptr))
            return false;
        const std::uint16_t changes = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        const xcb_xkb_select_events_details_t noDetails{};
        xcb_xkb_select_events_aux(c, XCB_XKB_ID_USE_CORE_KBD, changes, 0, changes, 0xff, 0xff, &noDetails);
        xcb_flush(c);
        context = xkb_context_new(
            static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
        if (!context) return false;
        // Nothing on standard error in normal running.
        xkb_context_set_log_fn(context, [](xkb_context*, xkb_log_level, const char*, va_list) {});
        return true;
    }

    // False once the connection is lost.
    bool refresh() {
        // After a round trip every notice of a change made before this call is in.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        while (x11::Event event{xcb_poll_for_event(c)}) {
            if ((event->response_type & 0x7f) != xkbEventBase) continue;
            const auto type = reinterpret_cast<const xcb_xkb_new_keyboard_notify_event_t*>(event.get())->xkbType;
            if (type == XCB_XKB_NEW_KEYBOARD_NOTIFY || type == XCB_XKB_MAP_NOTIFY) stale = true;
        }
        if (xcb_connection_has_error(c)) return false;
        if (stale) {
            device = xkb_x11_get_core_keyboard_device_id(c);
            xkb_keymap* fresh =
                device < 0 ? nullptr : xkb_x11_keymap_new_from_device(context, c, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
            if (keymap) xkb_keymap_unref(keymap);
            keymap = fresh;
            stale = !fresh;
        }
        return !xcb_connection_has_error(c);
    }

    std::optional<std::string> characters(xkb_keycode_t key) {
        if (!keymap) return std::nullopt;
        // The state says which layout (XKB group) is current; its modifiers are not used.
        xkb_state* state = xkb_x11_state_new_from_device(keymap, c, device);
        if (!state) return std::nullopt;
        const xkb_layout_index_t layout = xkb_state_key_get_layout(state, key);
        xkb_state_unref(state);
        if (layout == XKB_LAYOUT_INVALID) return std::nullopt;
        return keyCharacters(keymap, key, layout);
    }
};

X11Keyboard::X11Keyboard(std::string display, X11InjectedKeys* injected)
    : display_(std::move(display)), injected_(injected), screenLock_(display_, cover_) {}

X11Keyboard::~X11Keyboard() = default;

std::optional<std::string> X11Keyboard::layoutCharacters(std::int64_t code) {
    const auto key = xKeycodeForVirtual(code);
    if (!key) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (!layout_) {
        layout_ = std::make_unique<Layout>();
        if (!layout_->open(display_)) {
            layout_.reset();
            return std::nullopt;
        }
    }
    if (!layout_->refresh()) {
        layout_.reset();
        return std::nullopt;
    }
    return layout_->characters(*key);
}

Result<std::unique_ptr<platform::EventTap>> X11Keyboard::createEventTap() {
    auto tap = X11EventTap::open(display_, injected_, cover_);
    if (!tap) return fail(tap.error());
    return std::unique_ptr<platform::EventTap>(std::move(tap.value()));
}

}  // namespace zelvo::linux_platform
