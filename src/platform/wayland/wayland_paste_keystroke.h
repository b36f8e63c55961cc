#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "platform/keyboard.h"

namespace zelvo::linux_platform {

// The name of the paste keyboard's keymap's keycodes section: the keymap clients see
// for a moment after each paste is not the user's.
inline constexpr const char* kPasteKeymapName = "zelvo-paste";

// Control+V, or Control+Shift+V into a terminal, through a virtual keyboard of its own
// (zwp_virtual_keyboard_v1) on its own connection. The keyboard and its keymap are
// made once and kept for the whole run: the compositor may drop the first key after a
// new keymap, so the keymap is followed by a round trip before any key. The focused
// application's app id comes from the foreign-toplevel protocol. Without a display or a
// virtual keyboard, post() logs why once and sends nothing; a broken connection is made
// again on the next post. Empty display name: $WAYLAND_DISPLAY.
class WaylandPasteKeystroke : public platform::PasteKeystroke {
public:
    explicit WaylandPasteKeystroke(std::string display = {});
    ~WaylandPasteKeystroke() override;
    WaylandPasteKeystroke(const WaylandPasteKeystroke&) = delete;
    WaylandPasteKeystroke& operator=(const WaylandPasteKeystroke&) = delete;

    bool post() override;
    std::string via() const override { return "virtual keyboard"; }

    struct Connection;

private:
    void report(const std::string& problem);

    const std::string display_;
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    std::string reported_;  // the problem last logged, so that it is logged once
};

}  // namespace zelvo::linux_platform
