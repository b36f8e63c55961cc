#include "platform/x11/x11_key_state.h"

#include "platform/key_codes.h"
#include "platform/xkb/xkb_keycodes.h"

namespace zelvo::linux_platform {

namespace {

using platform::KeyEvent;

std::uint64_t deviceBitOf(std::int64_t virtualKey) {
    for (const auto& key : platform::kModifierKeys)
        if (key.keyCode == virtualKey) return key.deviceBit;
    return 0;
}

}  // namespace

// A modifier by position keeps reporting flag changes whatever the layout makes of it,
// as does a key the layout makes a modifier (Caps Lock as Control).
bool KeyStateTracker::isModifier(std::uint32_t xKeycode) const {
    const std::int64_t code = virtualKeyForX(xKeycode);
    return deviceBitOf(code) != 0 || code == platform::kCapsLockKey || modifiers_.flagsOf(xKeycode) != 0 ||
           modifiers_.locksCaps(xKeycode);
}

std::uint64_t KeyStateTracker::flags() const {
    std::uint64_t flags = capsLock_ ? platform::kCapsLockFlag : 0;
    for (std::uint32_t x = 0; x < down_.size(); ++x)
        if (down_.test(x)) flags |= modifiers_.flagsOf(x) | deviceBitOf(virtualKeyForX(x));
    return flags;
}

std::optional<KeyEvent> KeyStateTracker::press(std::uint32_t xKeycode) {
    if (xKeycode >= down_.size()) return std::nullopt;
    const std::int64_t code = virtualKeyForX(xKeycode);
    const bool wasDown = down_.test(xKeycode);
    if (isModifier(xKeycode)) {
        if (wasDown) return std::nullopt;
        down_.set(xKeycode);
        if (modifiers_.locksCaps(xKeycode)) capsLock_ = !capsLock_;
        return KeyEvent{KeyEvent::flagsChanged, code, 0, flags()};
    }
    down_.set(xKeycode);
    return KeyEvent{KeyEvent::keyDown, code, wasDown ? 1 : 0, flags()};
}

std::optional<KeyEvent> KeyStateTracker::release(std::uint32_t xKeycode) {
    if (xKeycode >= down_.size() || !down_.test(xKeycode)) return std::nullopt;
    down_.reset(xKeycode);
    const std::int64_t code = virtualKeyForX(xKeycode);
    return KeyEvent{isModifier(xKeycode) ? KeyEvent::flagsChanged : KeyEvent::keyUp, code, 0, flags()};
}

}  // namespace zelvo::linux_platform
