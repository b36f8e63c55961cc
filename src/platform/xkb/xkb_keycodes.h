#pragma once
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <optional>

namespace zelvo::linux_platform {

// X keycodes are evdev positions plus 8 on every current X server; the logic speaks
// macOS virtual key codes, which also name positions (of the ANSI layout). Keys are
// matched by position, never by keysym: the keysym of a position changes with the
// layout (Right Alt becomes ISO_Level3_Shift under "de").

// The virtual key code of the key at this X keycode; 256 + the X keycode for a key
// that has no macOS code.
std::int64_t virtualKeyForX(std::uint32_t xKeycode);

// The X keycode of the key with this virtual code; none for a code no X key gives.
std::optional<std::uint8_t> xKeycodeForVirtual(std::int64_t virtualKey);

// The keysym of the key with this virtual code on a US layout with no modifier held, for
// desktops that name shortcuts by keysym; none for a key that has none there.
std::optional<xkb_keysym_t> usKeysymForVirtual(std::int64_t virtualKey);

}  // namespace zelvo::linux_platform
