#pragma once
#include <bitset>
#include <cstdint>
#include <optional>

#include "platform/keyboard.h"
#include "platform/x11/x11_modifier_map.h"

namespace zelvo::linux_platform {

// Turns raw key presses and releases (XInput 2 raw events carry neither modifier state
// nor a repeat marker) into the logic's key events, from which keys are down. Which
// keys give which combination flags, and which key is Caps Lock, the modifier map says
// (the tap's own, which its grabs use too); the device-dependent bit of a modifier key
// belongs to its position.
class KeyStateTracker {
public:
    explicit KeyStateTracker(const ModifierMap& modifiers) : modifiers_(modifiers) {}

    // None when the event changes nothing: a second press of a modifier already down,
    // a release of a key never seen down. A second press of another key is a repeat.
    std::optional<platform::KeyEvent> press(std::uint32_t xKeycode);
    std::optional<platform::KeyEvent> release(std::uint32_t xKeycode);

    // For the keys found down, and the Caps Lock state found, when the tap starts; and
    // for the server's word on Caps Lock, which is the truth once its key is released.
    void setDown(std::uint32_t xKeycode) {
        if (xKeycode < down_.size()) down_.set(xKeycode);
    }
    void setCapsLock(bool on) { capsLock_ = on; }

    // The event-flag bits of the modifiers down and of Caps Lock.
    std::uint64_t flags() const;

private:
    bool isModifier(std::uint32_t xKeycode) const;

    const ModifierMap& modifiers_;
    std::bitset<256> down_;
    bool capsLock_ = false;
};

}  // namespace zelvo::linux_platform
