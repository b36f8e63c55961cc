#include "platform/shortcut_events.h"

#include <utility>

#include "platform/key_codes.h"

namespace zelvo::platform {
namespace {

bool pressedFlagsOf(std::int64_t modifierKey, std::uint64_t& flags) {
    // By position, as on a US layout: the combination flag each modifier key gives there.
    static constexpr std::pair<std::int64_t, std::uint64_t> kComboFlags[] = {
        {59, kControlFlag}, {62, kControlFlag}, {56, kShiftFlag},   {60, kShiftFlag}, {58, kOptionFlag},
        {61, kOptionFlag},  {55, kCommandFlag}, {54, kCommandFlag}, {63, kFnFlag},
    };
    for (const auto& key : kModifierKeys) {
        if (key.keyCode != modifierKey) continue;
        flags = key.deviceBit;
        for (auto [code, combo] : kComboFlags)
            if (code == modifierKey) flags |= combo;
        return true;
    }
    return false;
}

}  // namespace

std::optional<KeyEvent> hotkeyPress(const GrabPolicy& policy) {
    KeyEvent event;
    if (policy.keyCode) {
        event.type = KeyEvent::keyDown;
        event.keyCode = *policy.keyCode;
        event.flags = policy.modifiers;
        return event;
    }
    if (policy.modifierKey && pressedFlagsOf(*policy.modifierKey, event.flags)) {
        event.type = KeyEvent::flagsChanged;
        event.keyCode = *policy.modifierKey;
        return event;
    }
    return std::nullopt;
}

KeyEvent hotkeyRelease(KeyEvent press) {
    if (press.type == KeyEvent::keyDown)
        press.type = KeyEvent::keyUp;
    else
        press.flags = 0;
    return press;
}

}  // namespace zelvo::platform
