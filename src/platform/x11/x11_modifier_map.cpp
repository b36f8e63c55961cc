#include "platform/x11/x11_modifier_map.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <initializer_list>

#include "platform/key_codes.h"

namespace zelvo::linux_platform {

namespace {

constexpr int kShift = 0, kLock = 1, kControl = 2, kFirstMod = 3, kModifierCount = 8;

bool isAny(std::uint32_t keysym, std::initializer_list<std::uint32_t> wanted) {
    return std::find(wanted.begin(), wanted.end(), keysym) != wanted.end();
}

// Alt is Option and Super is Command. The level-3 shift (AltGr) is Option as well: it
// sits where the Mac has Right Option, the key that types third-level characters there.
std::uint64_t flagOfModifier(int modifier, const std::vector<std::uint32_t>& keysyms) {
    if (modifier == kShift) return platform::kShiftFlag;
    if (modifier == kControl) return platform::kControlFlag;
    if (modifier < kFirstMod) return 0;
    for (std::uint32_t sym : keysyms)
        if (isAny(sym, {XKB_KEY_Alt_L, XKB_KEY_Alt_R, XKB_KEY_Meta_L, XKB_KEY_Meta_R, XKB_KEY_ISO_Level3_Shift}))
            return platform::kOptionFlag;
    for (std::uint32_t sym : keysyms)
        if (isAny(sym, {XKB_KEY_Super_L, XKB_KEY_Super_R, XKB_KEY_Hyper_L, XKB_KEY_Hyper_R}))
            return platform::kCommandFlag;
    return 0;
}

}  // namespace

ModifierMap::ModifierMap(const std::vector<Key>& keys) {
    std::array<std::vector<std::uint32_t>, kModifierCount> keysymsOn;
    for (const auto& key : keys)
        for (int m = 0; m < kModifierCount; ++m)
            if (key.modifiers & (1u << m))
                keysymsOn[m].insert(keysymsOn[m].end(), key.keysyms.begin(), key.keysyms.end());
    for (int m = 0; m < kModifierCount; ++m) modifierFlags_[m] = flagOfModifier(m, keysymsOn[m]);

    for (const auto& key : keys) {
        std::uint16_t bits = key.modifiers;
        const std::uint32_t first = key.keysyms.empty() ? 0 : key.keysyms.front();
        if (first == XKB_KEY_ISO_Level3_Shift || first == XKB_KEY_ISO_Level5_Shift)
            for (int m = kFirstMod; m < kModifierCount; ++m)
                if (std::find(keysymsOn[m].begin(), keysymsOn[m].end(), first) != keysymsOn[m].end()) bits |= 1u << m;
        usedModifiers_ |= bits;
        for (int m = 0; m < kModifierCount; ++m)
            if (bits & (1u << m)) keyFlags_[key.keycode] |= modifierFlags_[m];
        if (bits & (1u << kLock)) capsKeys_.set(key.keycode);
    }
}

std::uint64_t ModifierMap::flagsOf(std::uint32_t xKeycode) const {
    return xKeycode < keyFlags_.size() ? keyFlags_[xKeycode] : 0;
}

bool ModifierMap::locksCaps(std::uint32_t xKeycode) const {
    return xKeycode < capsKeys_.size() && capsKeys_.test(xKeycode);
}

std::vector<std::uint16_t> ModifierMap::statesFor(std::uint64_t flags) const {
    flags &= platform::kComboModifiers;
    std::vector<std::uint16_t> states;
    for (std::uint16_t state = 0; state < (1u << kModifierCount); ++state) {
        if (state & ~usedModifiers_) continue;
        std::uint64_t given = 0;
        for (int m = 0; m < kModifierCount; ++m)
            if (state & (1u << m)) given |= modifierFlags_[m];
        if (given == flags) states.push_back(state);
    }
    return states;
}

}  // namespace zelvo::linux_platform
