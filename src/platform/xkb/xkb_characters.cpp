#include "platform/xkb/xkb_characters.h"

#include <cstdint>

namespace zelvo::linux_platform {

namespace {

bool isKeypad(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout) {
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &syms);
    return count > 0 && syms[0] >= XKB_KEY_KP_Space && syms[0] <= XKB_KEY_KP_Equal;
}

// A keypad key is known by what it types with Num Lock on (its digit, not KP_Home).
xkb_level_index_t numLockLevel(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout) {
    const xkb_mod_index_t numLock = xkb_keymap_mod_get_index(keymap, "NumLock");
    if (numLock == XKB_MOD_INVALID) return 0;
    xkb_state* state = xkb_state_new(keymap);
    if (!state) return 0;
    xkb_state_update_mask(state, 0, 0, xkb_mod_mask_t{1} << numLock, 0, 0, layout);
    const xkb_level_index_t level = xkb_state_key_get_level(state, key, layout);
    xkb_state_unref(state);
    return level == XKB_LEVEL_INVALID ? 0 : level;
}

}  // namespace

std::optional<std::string> keyCharacters(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t layout) {
    const xkb_level_index_t level = isKeypad(keymap, key, layout) ? numLockLevel(keymap, key, layout) : 0;
    const xkb_keysym_t* syms = nullptr;
    const int count = xkb_keymap_key_get_syms_by_level(keymap, key, layout, level, &syms);
    std::string typed;
    for (int i = 0; i < count; ++i) {
        // Keypad Enter "types" a carriage return: no name.
        const std::uint32_t codePoint = xkb_keysym_to_utf32(syms[i]);
        if (codePoint < 0x20 || codePoint == 0x7f) continue;
        char utf8[16];
        const int size = xkb_keysym_to_utf8(syms[i], utf8, sizeof utf8);
        if (size > 1) typed.append(utf8, static_cast<std::size_t>(size - 1));
    }
    if (typed.empty()) return std::nullopt;
    return typed;
}

}  // namespace zelvo::linux_platform
