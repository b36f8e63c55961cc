#pragma once
#include <optional>

#include "platform/keyboard.h"

namespace zelvo::platform {

// Where the desktop reports a shortcut's press and release instead of keys, the events
// the hotkey of the policy would itself have made, so that the logic cannot tell such a
// tap from one that watches keys.

// The hotkey's press; none without a hotkey.
std::optional<KeyEvent> hotkeyPress(const GrabPolicy& policy);
// The release that ends this press.
KeyEvent hotkeyRelease(KeyEvent press);

}  // namespace zelvo::platform
