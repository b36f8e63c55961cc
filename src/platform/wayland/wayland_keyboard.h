#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyboard.h"

struct xkb_context;
struct xkb_keymap;

namespace zelvo::linux_platform {

// The keyboard as a Wayland client sees it: the characters of the seat keyboard's layout
// (its wl_keyboard keymap, kept up to date on a connection of its own), else of XKB's
// default layout ($XKB_DEFAULT_LAYOUT and the like). A client cannot watch the keyboard,
// so the tap is whatever `makeTap` makes (none where nothing stands in for one). Empty
// display name: $WAYLAND_DISPLAY.
class WaylandKeyboard : public platform::Keyboard {
public:
    using MakeTap = std::function<Result<std::unique_ptr<platform::EventTap>>()>;
    explicit WaylandKeyboard(MakeTap makeTap, std::string display = {});
    ~WaylandKeyboard() override;
    WaylandKeyboard(const WaylandKeyboard&) = delete;
    WaylandKeyboard& operator=(const WaylandKeyboard&) = delete;

    std::optional<std::string> layoutCharacters(std::int64_t code) override;
    Result<std::unique_ptr<platform::EventTap>> createEventTap() override {
        if (!makeTap_) return fail("nothing on this desktop tells Zelvo of the keys");
        return makeTap_();
    }
    // A session lock (ext-session-lock) is known only to the compositor and the locker;
    // no client can see one, and the compositor sends a locked session no keys anyway.
    bool screenLocked() override { return false; }

    struct Seat;

private:
    xkb_keymap* defaultKeymap();

    const MakeTap makeTap_;
    const std::string display_;
    std::mutex mutex_;
    xkb_context* context_ = nullptr;
    xkb_keymap* default_ = nullptr;  // compiled on first use
    bool defaultTried_ = false;
    std::unique_ptr<Seat> seat_;  // opened on first use, again after the display was lost
};

}  // namespace zelvo::linux_platform
