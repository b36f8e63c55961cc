#include "platform/wayland/wayland_keyboard.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "platform/wayland/wayland_paste_keystroke.h"
#include "platform/xkb/xkb_keycodes.h"
#include "platform/xkb/xkb_characters.h"

namespace zelvo::linux_platform {

namespace {

// XKB keycode of the A key.
constexpr xkb_keycode_t kKeyA = 38;

bool isPasteKeymap(std::string_view text) {
    const auto section = text.find("xkb_keycodes");
    return section != std::string_view::npos &&
           text.substr(section, 64).find(std::string("\"") + kPasteKeymapName + "\"") != std::string_view::npos;
}

}  // namespace

struct WaylandKeyboard::Seat {
    xkb_context* context = nullptr;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_layout_index_t group = 0;

    explicit Seat(xkb_context* context) : context(context) {}

    ~Seat() {
        if (keymap) xkb_keymap_unref(keymap);
        if (!display) return;
        if (keyboard) wl_keyboard_destroy(keyboard);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        wl_display_disconnect(display);
    }

    bool open(const std::string& name) {
        display = wl_display_connect(name.empty() ? nullptr : name.c_str());
        if (!display) return false;
        registry = wl_display_get_registry(display);
        wl_registry_add_listener(registry, &kRegistryListener, this);
        // The globals, then the seat's capabilities, then the keyboard's keymap.
        return wl_display_roundtrip(display) >= 0 && refresh();
    }

    // False once the connection is lost.
    bool refresh() { return wl_display_roundtrip(display) >= 0 && wl_display_roundtrip(display) >= 0; }

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
        auto* self = static_cast<Seat*>(data);
        if (std::strcmp(interface, wl_seat_interface.name) || self->seat) return;
        self->seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, std::min<std::uint32_t>(version, 4)));
        wl_seat_add_listener(self->seat, &kSeatListener, self);
    }
    static void globalRemove(void*, wl_registry*, std::uint32_t) {}
    static constexpr wl_registry_listener kRegistryListener = {global, globalRemove};

    static void capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
        auto* self = static_cast<Seat*>(data);
        const bool has = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
        if (has && !self->keyboard) {
            self->keyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self->keyboard, &kKeyboardListener, self);
        } else if (!has && self->keyboard) {
            wl_keyboard_destroy(self->keyboard);
            self->keyboard = nullptr;
        }
    }
    static void seatName(void*, wl_seat*, const char*) {}
    static constexpr wl_seat_listener kSeatListener = {capabilities, seatName};

    static void keymapEvent(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
        auto* self = static_cast<Seat*>(data);
        xkb_keymap* fresh = nullptr;
        if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                const char* bytes = static_cast<const char*>(map);
                const std::string_view text(bytes, strnlen(bytes, size));
                if (!isPasteKeymap(text))
                    fresh = xkb_keymap_new_from_buffer(self->context, text.data(), text.size(),
                                                       XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
                munmap(map, size);
            }
        }
        close(fd);
        if (!fresh) return;
        // The paste keystroke's keymap, or one with nothing on the A key (another virtual
        // keyboard's, such as wtype's) is not the user's layout: the one before stays.
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(fresh, kKeyA, 0, 0, &syms) <= 0) {
            xkb_keymap_unref(fresh);
            return;
        }
        if (self->keymap) xkb_keymap_unref(self->keymap);
        self->keymap = fresh;
        self->group = 0;
    }
    static void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
    static void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
    static void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
    static void modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t group) {
        static_cast<Seat*>(data)->group = group;
    }
    static void repeatInfo(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
    static constexpr wl_keyboard_listener kKeyboardListener = {keymapEvent, enter, leave, key, modifiers, repeatInfo};
};

WaylandKeyboard::WaylandKeyboard(MakeTap makeTap, std::string display)
    : makeTap_(std::move(makeTap)), display_(std::move(display)) {
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    // Nothing on standard error in normal running.
    if (context_) xkb_context_set_log_fn(context_, [](xkb_context*, xkb_log_level, const char*, va_list) {});
}

WaylandKeyboard::~WaylandKeyboard() {
    seat_.reset();
    if (default_) xkb_keymap_unref(default_);
    if (context_) xkb_context_unref(context_);
}

xkb_keymap* WaylandKeyboard::defaultKeymap() {
    if (!defaultTried_ && context_)
        default_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    defaultTried_ = true;
    return default_;
}

std::optional<std::string> WaylandKeyboard::layoutCharacters(std::int64_t code) {
    const auto key = xKeycodeForVirtual(code);
    if (!key || !context_) return std::nullopt;
    std::lock_guard lock(mutex_);
    if (seat_ && !seat_->refresh()) seat_.reset();
    if (!seat_) {
        seat_ = std::make_unique<Seat>(context_);
        if (!seat_->open(display_)) seat_.reset();
    }
    xkb_keymap* keymap = seat_ && seat_->keymap ? seat_->keymap : defaultKeymap();
    if (!keymap) return std::nullopt;
    xkb_layout_index_t layout = seat_ && seat_->keymap ? seat_->group : 0;
    if (layout >= xkb_keymap_num_layouts_for_key(keymap, *key)) layout = 0;
    return keyCharacters(keymap, *key, layout);
}

}  // namespace zelvo::linux_platform
