#pragma once
#include <xkbcommon/xkbcommon.h>

#include <optional>
#include <string>

namespace zelvo::linux_platform {

// What the key types in this layout of the keymap with no modifier held (a keypad key:
// with Num Lock on), UTF-8; none when it types nothing printable.
std::optional<std::string> keyCharacters(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout);

}  // namespace zelvo::linux_platform
