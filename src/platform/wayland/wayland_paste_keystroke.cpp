#include "platform/wayland/wayland_paste_keystroke.h"

#include <linux/input-event-codes.h>
#include <protocols/wlr-foreign-toplevel-management-unstable-v1.h>
#include <time.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <list>
#include <optional>

#include "core/log.h"
#include "platform/desktop/terminal_names.h"
#include "platform/wayland/wayland_virtual_keyboard.h"

namespace zelvo::linux_platform {

namespace {

// The keymap of the virtual keyboard: XKB's "us" layout, whatever the user's is. A keymap
// of just the three keys pastes into foot but not into GTK. Its keycodes section is named
// for the keyboard (see kPasteKeymapName), which the compositor passes on to clients.
std::optional<std::string> pasteKeymap() {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (!context) return std::nullopt;
    xkb_context_set_log_fn(context, [](xkb_context*, xkb_log_level, const char*, va_list) {});
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    std::optional<std::string> text;
    if (keymap) {
        if (char* serialised = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1)) {
            text = serialised;
            std::free(serialised);
        }
        xkb_keymap_unref(keymap);
    }
    xkb_context_unref(context);
    const std::string section = "xkb_keycodes \"";
    const auto at = text ? text->find(section) : std::string::npos;
    if (at == std::string::npos) return std::nullopt;
    const auto nameAt = at + section.size(), end = text->find('"', nameAt);
    if (end == std::string::npos) return std::nullopt;
    return text->replace(nameAt, end - nameAt, kPasteKeymapName);
}

// The masks of the real modifiers, whose order XKB fixes.
constexpr std::uint32_t kShiftMask = 1u << 0, kControlMask = 1u << 2;

std::uint32_t milliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

struct Toplevel {
    std::list<Toplevel>* list = nullptr;  // the one it lives in, left when it closes
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    std::string appId, pendingAppId;
    bool activated = false, pendingActivated = false;
};

}  // namespace

struct WaylandPasteKeystroke::Connection {
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    zwlr_foreign_toplevel_manager_v1* toplevels = nullptr;
    std::list<Toplevel> windows;

    ~Connection() {
        if (!display) return;
        for (auto& window : windows) zwlr_foreign_toplevel_handle_v1_destroy(window.handle);
        if (toplevels) zwlr_foreign_toplevel_manager_v1_destroy(toplevels);
        if (keyboard) zwp_virtual_keyboard_v1_destroy(keyboard);
        if (keyboardManager) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        wl_display_flush(display);
        wl_display_disconnect(display);
    }

    bool broken() const { return wl_display_get_error(display) != 0; }

    // The problem, or none once the keyboard has its keymap.
    std::optional<std::string> open(const std::string& name) {
        display = wl_display_connect(name.empty() ? nullptr : name.c_str());
        if (!display) return "cannot connect to the Wayland display";
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &kRegistryListener, this);
        if (wl_display_roundtrip(display) < 0) return "lost the connection to the Wayland display";
        if (!keyboardManager) return "the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)";
        if (!seat) return "the compositor offers no seat";
        const auto keymap = pasteKeymap();
        if (!keymap) return "cannot make the keymap (XKB's \"us\" layout)";
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboardManager, seat);
        if (!uploadKeymap(keyboard, *keymap)) return "cannot hand the keymap to the compositor";
        // The toplevels announced so far, and the keymap in place before the first key.
        if (wl_display_roundtrip(display) < 0 || broken())
            return "the compositor refused the virtual keyboard (error " +
                   std::to_string(wl_display_get_error(display)) + ")";
        return std::nullopt;
    }

    // The app id of the activated toplevel, after every change the compositor has sent.
    std::optional<std::string> focusedAppId() {
        if (wl_display_roundtrip(display) < 0) return std::nullopt;
        for (const auto& window : windows)
            if (window.activated) return window.appId;
        return std::nullopt;
    }

    void key(std::uint32_t code, bool down) {
        zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), code,
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    void modifiers(std::uint32_t depressed) { zwp_virtual_keyboard_v1_modifiers(keyboard, depressed, 0, 0, 0); }

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<Connection*>(data);
        if (!std::strcmp(interface, wl_seat_interface.name) && !self->seat) {
            self->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        } else if (!std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name)) {
            self->keyboardManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
        } else if (!std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name)) {
            self->toplevels = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
                registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min<std::uint32_t>(version, 3)));
            zwlr_foreign_toplevel_manager_v1_add_listener(self->toplevels, &kManagerListener, self);
        }
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener kRegistryListener = {global, globalRemove};

    static void toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<Connection*>(data);
        Toplevel& window = self->windows.emplace_back();
        window.list = &self->windows;
        window.handle = handle;
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, &window);
    }
    static void finished(void* data, zwlr_foreign_toplevel_manager_v1* manager) {
        auto* self = static_cast<Connection*>(data);
        zwlr_foreign_toplevel_manager_v1_destroy(manager);
        self->toplevels = nullptr;
    }
    static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {toplevel, finished};

    static void title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void appId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* id) {
        static_cast<Toplevel*>(data)->pendingAppId = id ? id : "";
    }
    static void outputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void outputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
        auto* window = static_cast<Toplevel*>(data);
        window->pendingActivated = false;
        const auto* values = static_cast<const std::uint32_t*>(states->data);
        for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
            if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) window->pendingActivated = true;
    }
    static void done(void* data, zwlr_foreign_toplevel_handle_v1*) {
        auto* window = static_cast<Toplevel*>(data);
        window->appId = window->pendingAppId;
        window->activated = window->pendingActivated;
    }
    static void closed(void* data, zwlr_foreign_toplevel_handle_v1* handle);
    static void parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
    static const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener;
};

void WaylandPasteKeystroke::Connection::closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* window = static_cast<Toplevel*>(data);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
    window->list->remove_if([&](const Toplevel& each) { return &each == window; });
}

const zwlr_foreign_toplevel_handle_v1_listener WaylandPasteKeystroke::Connection::kToplevelListener = {
    title, appId, outputEnter, outputLeave, state, done, closed, parent};

WaylandPasteKeystroke::WaylandPasteKeystroke(std::string display) : display_(std::move(display)) {}

WaylandPasteKeystroke::~WaylandPasteKeystroke() = default;

void WaylandPasteKeystroke::report(const std::string& problem) {
    if (problem == reported_) return;
    reported_ = problem;
    log("ERROR: paste keystroke: " + problem);
}

bool WaylandPasteKeystroke::post() {
    std::lock_guard lock(mutex_);
    if (connection_ && connection_->broken()) {
        report("lost the connection to the Wayland display");
        connection_.reset();
    }
    if (!connection_) {
        auto fresh = std::make_unique<Connection>();
        if (const auto problem = fresh->open(display_)) {
            report(*problem);
            return false;
        }
        if (!fresh->toplevels) log("No foreign-toplevel manager on this compositor: pasting with Control+V everywhere");
        connection_ = std::move(fresh);
    }
    Connection& c = *connection_;
    const auto appId = c.focusedAppId();
    const bool terminal = appId && isTerminalName(*appId);
    std::uint32_t held = kControlMask;
    c.key(KEY_LEFTCTRL, true);
    c.modifiers(held);
    if (terminal) {
        c.key(KEY_LEFTSHIFT, true);
        c.modifiers(held |= kShiftMask);
    }
    c.key(KEY_V, true);
    c.key(KEY_V, false);
    if (terminal) {
        c.key(KEY_LEFTSHIFT, false);
        c.modifiers(held &= ~kShiftMask);
    }
    c.key(KEY_LEFTCTRL, false);
    c.modifiers(0);
    // Once the compositor has handled every key.
    if (wl_display_roundtrip(c.display) < 0 || c.broken()) {
        report("lost the connection to the Wayland display");
        connection_.reset();
        return false;
    }
    reported_.clear();
    return true;
}

}  // namespace zelvo::linux_platform
