#include "platform/xkb/xkb_keycodes.h"

#include <array>
#include <utility>

namespace zelvo::linux_platform {

namespace {

constexpr std::int64_t kUnmappedBase = 256;
constexpr std::uint32_t kMinKeycode = 8, kMaxKeycode = 255;

// {X keycode, macOS virtual key code}
constexpr std::pair<std::uint8_t, std::uint8_t> kPositions[] = {
    // letters
    {38, 0}, {39, 1}, {40, 2}, {41, 3}, {43, 4}, {42, 5}, {52, 6}, {53, 7}, {54, 8}, {55, 9}, {56, 11},
    {24, 12}, {25, 13}, {26, 14}, {27, 15}, {29, 16}, {28, 17}, {30, 32}, {31, 34}, {32, 31}, {33, 35},
    {44, 38}, {45, 40}, {46, 37}, {57, 45}, {58, 46},
    // digits 1..9, 0
    {10, 18}, {11, 19}, {12, 20}, {13, 21}, {14, 23}, {15, 22}, {16, 26}, {17, 28}, {18, 25}, {19, 29},
    // punctuation; 94 is the ISO key between Left Shift and Z
    {20, 27}, {21, 24}, {34, 33}, {35, 30}, {47, 41}, {48, 39}, {49, 50}, {51, 42}, {59, 43}, {60, 47},
    {61, 44}, {94, 10},
    // Return, Tab, Space, BackSpace, Escape
    {36, 36}, {23, 48}, {65, 49}, {22, 51}, {9, 53},
    // modifiers: Control_L, Shift_L, Shift_R, Alt_L, Alt_R, Super_L, Super_R, Control_R, Caps_Lock
    {37, 59}, {50, 56}, {62, 60}, {64, 58}, {108, 61}, {133, 55}, {134, 54}, {105, 62}, {66, 57},
    // F1..F12
    {67, 122}, {68, 120}, {69, 99}, {70, 118}, {71, 96}, {72, 97}, {73, 98}, {74, 100}, {75, 101},
    {76, 109}, {95, 103}, {96, 111},
    // F13..F20
    {191, 105}, {192, 107}, {193, 113}, {194, 106}, {195, 64}, {196, 79}, {197, 80}, {198, 90},
    // arrows: left, right, up, down
    {113, 123}, {114, 124}, {111, 126}, {116, 125},
    // Home, End, Prior, Next, Insert (Help), Delete (Forward Delete)
    {110, 115}, {115, 119}, {112, 116}, {117, 121}, {118, 114}, {119, 117},
    // keypad 0..9, decimal, divide, multiply, subtract, add, enter, Num Lock (Clear)
    {90, 82}, {87, 83}, {88, 84}, {89, 85}, {83, 86}, {84, 87}, {85, 88}, {79, 89}, {80, 91}, {81, 92},
    {91, 65}, {106, 75}, {63, 67}, {82, 78}, {86, 69}, {104, 76}, {77, 71},
};

struct Tables {
    std::array<std::int16_t, 256> virtualOfX{};  // -1: not in the table
    std::array<std::int16_t, 256> xOfVirtual{};  // -1: no X key at that position
};

constexpr Tables makeTables() {
    Tables t;
    t.virtualOfX.fill(-1);
    t.xOfVirtual.fill(-1);
    for (auto [x, mac] : kPositions) {
        t.virtualOfX[x] = mac;
        t.xOfVirtual[mac] = x;
    }
    return t;
}

constexpr bool eachKeyOnce() {
    std::array<bool, 256> seenX{}, seenVirtual{};
    for (auto [x, mac] : kPositions) {
        if (x < kMinKeycode || seenX[x] || seenVirtual[mac]) return false;
        seenX[x] = seenVirtual[mac] = true;
    }
    return true;
}
static_assert(eachKeyOnce(), "a position or a virtual key code appears twice");

constexpr Tables kTables = makeTables();

}  // namespace

std::int64_t virtualKeyForX(std::uint32_t xKeycode) {
    if (xKeycode < kTables.virtualOfX.size() && kTables.virtualOfX[xKeycode] >= 0)
        return kTables.virtualOfX[xKeycode];
    return kUnmappedBase + xKeycode;
}

std::optional<std::uint8_t> xKeycodeForVirtual(std::int64_t virtualKey) {
    if (virtualKey >= 0 && virtualKey < kUnmappedBase) {
        const auto x = kTables.xOfVirtual[static_cast<std::size_t>(virtualKey)];
        if (x < 0) return std::nullopt;
        return static_cast<std::uint8_t>(x);
    }
    const std::int64_t x = virtualKey - kUnmappedBase;
    if (x < kMinKeycode || x > kMaxKeycode || kTables.virtualOfX[static_cast<std::size_t>(x)] >= 0)
        return std::nullopt;
    return static_cast<std::uint8_t>(x);
}

std::optional<xkb_keysym_t> usKeysymForVirtual(std::int64_t virtualKey) {
    const auto xKeycode = xKeycodeForVirtual(virtualKey);
    if (!xKeycode) return std::nullopt;
    // Compiled once; a keymap is not changed after that, so threads may share it.
    static xkb_keymap* const us = [] {
        xkb_keymap* keymap = nullptr;
        if (auto* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES)) {
            const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
            keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
            xkb_context_unref(context);
        }
        return keymap;
    }();
    const xkb_keysym_t* syms = nullptr;
    if (!us || xkb_keymap_key_get_syms_by_level(us, *xKeycode, 0, 0, &syms) <= 0) return std::nullopt;
    return syms[0];
}

}  // namespace zelvo::linux_platform
