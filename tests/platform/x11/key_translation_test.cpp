// The key code table and the key state, without a display.
#include <gtest/gtest.h>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <cstdlib>
#include <map>
#include <set>

#include "platform/x11/x11_key_state.h"
#include "platform/xkb/xkb_keycodes.h"
#include "platform/x11/x11_modifier_map.h"
#include "platform/x11/key_event_text.h"

namespace zelvo::linux_platform {
namespace {

using test::describe;

struct Position {
    const char* key;
    std::uint32_t x;
    std::int64_t virtualKey;
};

// Positions by their US keysym, each with the macOS code of the same position.
constexpr Position kPositions[] = {
    {"a", 38, 0}, {"s", 39, 1}, {"h", 43, 4}, {"g", 42, 5}, {"z", 52, 6}, {"b", 56, 11}, {"y", 29, 16},
    {"t", 28, 17}, {"o", 32, 31}, {"i", 31, 34}, {"l", 46, 37}, {"n", 57, 45}, {"m", 58, 46},
    {"1", 10, 18}, {"5", 14, 23}, {"6", 15, 22}, {"9", 18, 25}, {"0", 19, 29},
    {"minus", 20, 27}, {"grave", 49, 50}, {"backslash", 51, 42}, {"slash", 61, 44}, {"less (ISO)", 94, 10},
    {"Return", 36, 36}, {"Tab", 23, 48}, {"space", 65, 49}, {"BackSpace", 22, 51}, {"Escape", 9, 53},
    {"Control_L", 37, 59}, {"Shift_L", 50, 56}, {"Shift_R", 62, 60}, {"Alt_L", 64, 58}, {"Alt_R", 108, 61},
    {"Super_L", 133, 55}, {"Super_R", 134, 54}, {"Control_R", 105, 62}, {"Caps_Lock", 66, 57},
    {"F1", 67, 122}, {"F5", 71, 96}, {"F10", 76, 109}, {"F11", 95, 103}, {"F12", 96, 111},
    {"F13", 191, 105}, {"F17", 195, 64}, {"F20", 198, 90},
    {"Left", 113, 123}, {"Right", 114, 124}, {"Up", 111, 126}, {"Down", 116, 125},
    {"Home", 110, 115}, {"End", 115, 119}, {"Prior", 112, 116}, {"Next", 117, 121}, {"Insert", 118, 114},
    {"Delete", 119, 117},
    {"KP_0", 90, 82}, {"KP_5", 84, 87}, {"KP_9", 81, 92}, {"KP_Decimal", 91, 65}, {"KP_Multiply", 63, 67},
    {"KP_Add", 86, 69}, {"KP_Subtract", 82, 78}, {"KP_Divide", 106, 75}, {"KP_Enter", 104, 76},
    {"Num_Lock", 77, 71},
    // no macOS code: 256 + the X keycode
    {"Print", 107, 363}, {"Pause", 127, 383}, {"Menu", 135, 391}, {"XF86AudioMute", 121, 377},
};

TEST(KeyCodeTable, MapsPositionsBothWays) {
    for (const auto& p : kPositions) {
        SCOPED_TRACE(p.key);
        EXPECT_EQ(virtualKeyForX(p.x), p.virtualKey);
        EXPECT_EQ(xKeycodeForVirtual(p.virtualKey), p.x);
    }
}

TEST(KeyCodeTable, EveryXKeycodeHasItsOwnVirtualCode) {
    std::set<std::int64_t> seen;
    for (std::uint32_t x = 8; x < 256; ++x) {
        const auto code = virtualKeyForX(x);
        EXPECT_TRUE(seen.insert(code).second) << "X keycode " << x << " shares code " << code;
        EXPECT_EQ(xKeycodeForVirtual(code), x) << "X keycode " << x;
    }
}

TEST(KeyCodeTable, CodesNoXKeyGivesHaveNone) {
    // 52, 66, 102, 127: gaps of the macOS codes; 256 + 38: the key of "a" has code 0.
    for (std::int64_t code : {-1LL, 52LL, 66LL, 102LL, 127LL, 255LL, 256LL + 7, 256LL + 38, 512LL, 100000LL})
        EXPECT_EQ(xKeycodeForVirtual(code), std::nullopt) << code;
}

// The server's maps (xmodmap -pm, -pke) on Xvfb: its "us" default and the keys that
// "de" and two options change. Bits: Shift 0x1, Lock 0x2, Control 0x4, Mod1 0x8 … Mod5 0x80.
using Key = ModifierMap::Key;
constexpr std::uint16_t kShiftBit = 0x1, kLockBit = 0x2, kControlBit = 0x4, kMod1 = 0x8, kMod2 = 0x10, kMod4 = 0x40,
                       kMod5 = 0x80;

const std::vector<Key> kUsKeys = {
    {50, kShiftBit, {XKB_KEY_Shift_L}},
    {62, kShiftBit, {XKB_KEY_Shift_R}},
    {66, kLockBit, {XKB_KEY_Caps_Lock}},
    {37, kControlBit, {XKB_KEY_Control_L}},
    {105, kControlBit, {XKB_KEY_Control_R}},
    {64, kMod1, {XKB_KEY_Alt_L, XKB_KEY_Meta_L}},
    {108, kMod1, {XKB_KEY_Alt_R, XKB_KEY_Meta_R}},
    {205, kMod1, {XKB_KEY_NoSymbol, XKB_KEY_Meta_L}},
    {77, kMod2, {XKB_KEY_Num_Lock}},
    {133, kMod4, {XKB_KEY_Super_L}},
    {134, kMod4, {XKB_KEY_Super_R}},
    {206, kMod4, {XKB_KEY_NoSymbol, XKB_KEY_Super_L}},
    {207, kMod4, {XKB_KEY_NoSymbol, XKB_KEY_Hyper_L}},
    {92, kMod5, {XKB_KEY_ISO_Level3_Shift}},
    {203, kMod5, {XKB_KEY_Mode_switch}},
    {71, 0, {XKB_KEY_F5}},
};

ModifierMap mapOf(const std::string& layout) {
    const std::map<std::string, std::vector<Key>> changes = {
        {"us", {}},
        // Right Alt is AltGr, and only the level-3 key named for it is on Mod5.
        {"de", {{108, 0, {XKB_KEY_ISO_Level3_Shift}}}},
        {"ctrl:nocaps", {{66, kControlBit, {XKB_KEY_Control_L}}}},
        {"altwin:swap_lalt_lwin", {{64, kMod4, {XKB_KEY_Super_L}}, {133, kMod1, {XKB_KEY_Alt_L, XKB_KEY_Meta_L}}}},
    };
    auto keys = kUsKeys;
    for (const auto& changed : changes.at(layout))
        for (auto& key : keys)
            if (key.keycode == changed.keycode) key = changed;
    return ModifierMap(keys);
}

struct TrackCase {
    const char* name;
    const char* layout;
    std::vector<int> keys;  // +k: X keycode k pressed, -k: released
    std::vector<std::string> events;
};

const TrackCase kTrackCases[] = {
    {"Right Alt", "us", {+108, -108}, {"flags 61 0x80040", "flags 61 0x0"}},
    {"Left Alt", "us", {+64, -64}, {"flags 58 0x80020", "flags 58 0x0"}},
    {"Left Control", "us", {+37, -37}, {"flags 59 0x40001", "flags 59 0x0"}},
    {"Right Control", "us", {+105, -105}, {"flags 62 0x42000", "flags 62 0x0"}},
    {"Left Super", "us", {+133, -133}, {"flags 55 0x100008", "flags 55 0x0"}},
    {"Right Super", "us", {+134, -134}, {"flags 54 0x100010", "flags 54 0x0"}},
    {"Shift+A", "us", {+50, +38, -38, -50}, {"flags 56 0x20002", "down 0 0x20002", "up 0 0x20002", "flags 56 0x0"}},
    {"both Shifts, left let go first",
     "us",
     {+50, +62, -50, -62},
     {"flags 56 0x20002", "flags 60 0x20006", "flags 56 0x20004", "flags 60 0x0"}},
    {"a held key repeats", "us", {+71, +71, +71, -71}, {"down 96 0x0", "repeat 96 0x0", "repeat 96 0x0", "up 96 0x0"}},
    {"a modifier pressed twice is one press", "us", {+108, +108, -108}, {"flags 61 0x80040", "flags 61 0x0"}},
    {"releases of keys not down are dropped", "us", {-38, -50, +38, -38, -38}, {"down 0 0x0", "up 0 0x0"}},
    {"Caps Lock toggles at its press",
     "us",
     {+66, -66, +38, -38, +66, -66, +38},
     {"flags 57 0x10000", "flags 57 0x10000", "down 0 0x10000", "up 0 0x10000", "flags 57 0x0", "flags 57 0x0",
      "down 0 0x0"}},
    {"a key a Mac lacks", "us", {+107, -107}, {"down 363 0x0", "up 363 0x0"}},
    {"Num Lock is no modifier", "us", {+77, -77}, {"down 71 0x0", "up 71 0x0"}},
    {"AltGr is Right Option", "de", {+108, +71, -71, -108},
     {"flags 61 0x80040", "down 96 0x80040", "up 96 0x80040", "flags 61 0x0"}},
    {"Caps Lock as Control", "ctrl:nocaps", {+66, +71, -71, -66, +38, -38},
     {"flags 57 0x40000", "down 96 0x40000", "up 96 0x40000", "flags 57 0x0", "down 0 0x0", "up 0 0x0"}},
    {"Left Alt as Super, Left Super as Alt", "altwin:swap_lalt_lwin", {+64, -64, +133, -133},
     {"flags 58 0x100020", "flags 58 0x0", "flags 55 0x80008", "flags 55 0x0"}},
};

TEST(KeyStateTracker, TurnsRawPressesAndReleasesIntoKeyEvents) {
    for (const auto& c : kTrackCases) {
        SCOPED_TRACE(std::string(c.name) + " (" + c.layout + ")");
        const ModifierMap modifiers = mapOf(c.layout);
        KeyStateTracker tracker(modifiers);
        std::vector<platform::KeyEvent> events;
        for (int key : c.keys) {
            const auto x = static_cast<std::uint32_t>(std::abs(key));
            if (auto event = key > 0 ? tracker.press(x) : tracker.release(x)) events.push_back(*event);
        }
        EXPECT_EQ(describe(events), c.events);
    }
}

TEST(KeyStateTracker, StartsFromTheKeysAndCapsLockFoundAtStart) {
    const ModifierMap modifiers = mapOf("us");
    KeyStateTracker tracker(modifiers);
    tracker.setDown(50);
    tracker.setCapsLock(true);
    EXPECT_EQ(describe(*tracker.press(38)), "down 0 0x30002");
    EXPECT_EQ(describe(*tracker.release(50)), "flags 56 0x10000");
    EXPECT_EQ(describe(*tracker.press(66)), "flags 57 0x0");
}

struct StatesCase {
    const char* layout;
    std::uint64_t flags;
    std::set<std::uint16_t> states;  // core modifier states a grab of the combination covers
};

// Caps Lock (0x2) and Num Lock (0x10) on or off give four variants of each state.
std::set<std::uint16_t> withLocks(std::initializer_list<std::uint16_t> states) {
    std::set<std::uint16_t> all;
    for (std::uint16_t state : states)
        for (std::uint16_t locks : std::initializer_list<std::uint16_t>{0, kLockBit, kMod2, kLockBit | kMod2})
            all.insert(state | locks);
    return all;
}

const StatesCase kStatesCases[] = {
    {"us", 0, withLocks({0})},
    {"us", 0x20000, withLocks({kShiftBit})},
    {"us", 0x60000, withLocks({kShiftBit | kControlBit})},
    // Alt or AltGr, or both
    {"us", 0x80000, withLocks({kMod1, kMod5, kMod1 | kMod5})},
    {"us", 0x100000, withLocks({kMod4})},
    {"us", 0x1E0000, withLocks({kShiftBit | kControlBit | kMod4 | kMod1, kShiftBit | kControlBit | kMod4 | kMod5,
                                kShiftBit | kControlBit | kMod4 | kMod1 | kMod5})},
    // flags other than the four never stop a grab
    {"us", 0x800000 | 0x10000 | 0x40, withLocks({0})},
    {"de", 0x80000, withLocks({kMod1, kMod5, kMod1 | kMod5})},
    {"ctrl:nocaps", 0x40000, withLocks({kControlBit})},
    {"altwin:swap_lalt_lwin", 0x100000, withLocks({kMod4})},
};

TEST(ModifierMap, GrabsCoverEveryStateOfTheCombinationAndNoOther) {
    for (const auto& c : kStatesCases) {
        SCOPED_TRACE(std::string(c.layout) + ", flags " + std::to_string(c.flags));
        const auto states = mapOf(c.layout).statesFor(c.flags);
        EXPECT_EQ(std::set<std::uint16_t>(states.begin(), states.end()), c.states);
        EXPECT_EQ(states.size(), c.states.size()) << "each state once";
    }
}

TEST(ModifierMap, ACombinationNoKeyCanGiveIsNeverGrabbed) {
    std::vector<Key> keys = kUsKeys;
    std::erase_if(keys, [](const Key& key) { return key.modifiers & kMod4; });
    EXPECT_TRUE(ModifierMap(keys).statesFor(0x100000).empty());
    EXPECT_TRUE(ModifierMap().statesFor(0x20000).empty());
    EXPECT_EQ(ModifierMap().statesFor(0), (std::vector<std::uint16_t>{0, kLockBit}));
}

}  // namespace
}  // namespace zelvo::linux_platform
