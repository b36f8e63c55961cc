#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <vector>

namespace zelvo::linux_platform {

// One keyboard mapping, two uses: which keys give the logic's Shift, Control, Option
// and Command flags while down, and which core modifier states of X a grab of a key
// combination must cover. Both come from the server's modifier map and the keysyms on
// its keys, so the keys the tap reports as a combination are exactly those its grabs
// keep from other clients, whatever the layout or its options move around.
//
// A key sets the core modifiers the map puts on it. A level-3 or level-5 shift sets,
// through XKB, also those of the one key the map names for its keysym: under "de" only
// that key is on Mod5, yet Right Alt, an ISO_Level3_Shift too, sets Mod5.
class ModifierMap {
public:
    // One X keycode: its bits in the core modifier map (Shift, Lock, Control, Mod1 …
    // Mod5 as bits 0 … 7) and its keysyms, the first group's first level first.
    struct Key {
        std::uint8_t keycode;
        std::uint8_t modifiers;
        std::vector<std::uint32_t> keysyms;
    };

    ModifierMap() = default;  // no modifiers at all
    explicit ModifierMap(const std::vector<Key>& keys);

    // The combination flags the key gives while it is down.
    std::uint64_t flagsOf(std::uint32_t xKeycode) const;
    // A Caps Lock key: it toggles the Caps Lock flag.
    bool locksCaps(std::uint32_t xKeycode) const;
    // Every core modifier state of which the combination flags are exactly these (with
    // Caps Lock, Num Lock or any other modifier that is no combination flag on or off).
    std::vector<std::uint16_t> statesFor(std::uint64_t flags) const;

private:
    std::array<std::uint64_t, 256> keyFlags_{};
    std::bitset<256> capsKeys_;
    std::array<std::uint64_t, 8> modifierFlags_{};
    // The bits some key sets, and Lock: another client may lock Caps Lock without a key.
    std::uint16_t usedModifiers_ = 0x2;
};

}  // namespace zelvo::linux_platform
