#include "platform/linux/x11_key_state.h"

#include "platform/key_codes.h"
#include "platform/linux/x11_keycodes.h"

namespace zelvo::linux_platform {

namespace {

using platform::KeyEvent;

using platform::kCapsLockFlag;
using platform::kCapsLockKey;
using platform::kModifierKeys;

bool isModifier(std::int64_t virtualKey) {
    for (const auto& key : kModifierKeys)
        if (key.keyCode == virtualKey) return true;
    return virtualKey == kCapsLockKey;
}

}  // namespace

std::uint64_t KeyStateTracker::flags() const {
    std::uint64_t flags = capsLock_ ? kCapsLockFlag : 0;
    for (const auto& key : kModifierKeys) {
        const auto x = xKeycodeForVirtual(key.keyCode);
        if (x && down_.test(*x)) flags |= key.deviceBit | key.flag;
    }
    return flags;
}

std::optional<KeyEvent> KeyStateTracker::press(std::uint32_t xKeycode) {
    if (xKeycode >= down_.size()) return std::nullopt;
    const std::int64_t code = virtualKeyForX(xKeycode);
    const bool wasDown = down_.test(xKeycode);
    if (isModifier(code)) {
        if (wasDown) return std::nullopt;
        down_.set(xKeycode);
        if (code == kCapsLockKey) capsLock_ = !capsLock_;
        return KeyEvent{KeyEvent::flagsChanged, code, 0, flags()};
    }
    down_.set(xKeycode);
    return KeyEvent{KeyEvent::keyDown, code, wasDown ? 1 : 0, flags()};
}

std::optional<KeyEvent> KeyStateTracker::release(std::uint32_t xKeycode) {
    if (xKeycode >= down_.size() || !down_.test(xKeycode)) return std::nullopt;
    down_.reset(xKeycode);
    const std::int64_t code = virtualKeyForX(xKeycode);
    return KeyEvent{isModifier(code) ? KeyEvent::flagsChanged : KeyEvent::keyUp, code, 0, flags()};
}

}  // namespace zelvo::linux_platform
