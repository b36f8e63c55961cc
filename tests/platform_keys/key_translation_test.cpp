// The key code table and the key state, without a display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "platform/linux/x11_key_state.h"
#include "platform/linux/x11_keycodes.h"
#include "platform_keys/key_event_text.h"

namespace zelvo::linux_platform {
namespace {

using test::describe;

// One row serves both directions of the table: x must map to virtualKey, and virtualKey back to x.
// The key name only labels failures.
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

// Walks the 248 keycodes X allows, 8 to 255. A failed insert means that two keys share a code, and
// the way back catches a code that leads to another key. Together they cover the keys that
// kPositions leaves out.
TEST(KeyCodeTable, EveryXKeycodeHasItsOwnVirtualCode) {
    std::set<std::int64_t> seen;
    for (std::uint32_t x = 8; x < 256; ++x) {
        const auto code = virtualKeyForX(x);
        EXPECT_TRUE(seen.insert(code).second) << "X keycode " << x << " shares code " << code;
        EXPECT_EQ(xKeycodeForVirtual(code), x) << "X keycode " << x;
    }
}

// Codes made as 256 + keycode can run from 264 to 511, so 263 and 512 lie just outside on either
// side. The lookup must answer nullopt there and not a keycode X does not have.
TEST(KeyCodeTable, CodesNoXKeyGivesHaveNone) {
    // 52, 66, 102, 127: gaps of the macOS codes; 256 + 38: the key of "a" has code 0.
    for (std::int64_t code : {-1LL, 52LL, 66LL, 102LL, 127LL, 255LL, 256LL + 7, 256LL + 38, 512LL, 100000LL})
        EXPECT_EQ(xKeycodeForVirtual(code), std::nullopt) << code;
}

struct TrackCase {
    const char* name;
    std::vector<int> keys;  // +k: X keycode k pressed, -k: released
    // As describe writes them: the kind, the virtual code and the flags, so "down 0 0x20002" is X
    // keycode 38 going down while keycode 50 is held.
    std::vector<std::string> events;
};

// Flags are those after the change. With both Shifts down they are 0x20006; letting the left go
// leaves 0x20004, so the 0x20000 the two share stays until the second is released. Caps Lock
// differs: its release repeats the flags its press set, and only the next press clears 0x10000.
const TrackCase kTrackCases[] = {
    {"Right Alt", {+108, -108}, {"flags 61 0x80040", "flags 61 0x0"}},
    {"Left Alt", {+64, -64}, {"flags 58 0x80020", "flags 58 0x0"}},
    {"Left Control", {+37, -37}, {"flags 59 0x40001", "flags 59 0x0"}},
    {"Right Control", {+105, -105}, {"flags 62 0x42000", "flags 62 0x0"}},
    {"Left Super", {+133, -133}, {"flags 55 0x100008", "flags 55 0x0"}},
    {"Right Super", {+134, -134}, {"flags 54 0x100010", "flags 54 0x0"}},
    {"Shift+A", {+50, +38, -38, -50}, {"flags 56 0x20002", "down 0 0x20002", "up 0 0x20002", "flags 56 0x0"}},
    {"both Shifts, left let go first",
     {+50, +62, -50, -62},
     {"flags 56 0x20002", "flags 60 0x20006", "flags 56 0x20004", "flags 60 0x0"}},
    {"a held key repeats", {+71, +71, +71, -71}, {"down 96 0x0", "repeat 96 0x0", "repeat 96 0x0", "up 96 0x0"}},
    {"a modifier pressed twice is one press", {+108, +108, -108}, {"flags 61 0x80040", "flags 61 0x0"}},
    {"releases of keys not down are dropped", {-38, -50, +38, -38, -38}, {"down 0 0x0", "up 0 0x0"}},
    {"Caps Lock toggles at its press",
     {+66, -66, +38, -38, +66, -66, +38},
     {"flags 57 0x10000", "flags 57 0x10000", "down 0 0x10000", "up 0 0x10000", "flags 57 0x0", "flags 57 0x0",
      "down 0 0x0"}},
    {"a key a Mac lacks", {+107, -107}, {"down 363 0x0", "up 363 0x0"}},
};

TEST(KeyStateTracker, TurnsRawPressesAndReleasesIntoKeyEvents) {
    for (const auto& c : kTrackCases) {
        SCOPED_TRACE(c.name);
        // A new tracker per row, because held keys and Caps Lock carry over: the Caps Lock row
        // ends with keycode 38 still down.
        KeyStateTracker tracker;
        std::vector<platform::KeyEvent> events;
        for (int key : c.keys) {
            const auto x = static_cast<std::uint32_t>(std::abs(key));
            // The sign picks press or release. An empty result adds nothing, so +108, +108, -108
            // gives two events from three calls.
            if (auto event = key > 0 ? tracker.press(x) : tracker.release(x)) events.push_back(*event);
        }
        EXPECT_EQ(describe(events), c.events);
    }
}

// Seeds the tracker as if keycode 50 was held and Caps Lock was on before the first event. The
// flags then combine both: 0x20002 + 0x10000 = 0x30002.
TEST(KeyStateTracker, StartsFromTheKeysAndCapsLockFoundAtStart) {
    KeyStateTracker tracker;
    tracker.setDown(50);
    tracker.setCapsLock(true);
    EXPECT_EQ(describe(*tracker.press(38)), "down 0 0x30002");
    // The seeded key counts as down, so its release is not dropped, and only the Caps Lock flag is
    // left.
    EXPECT_EQ(describe(*tracker.release(50)), "flags 56 0x10000");
    // Caps Lock was seeded on, so this press turns it off.
    EXPECT_EQ(describe(*tracker.press(66)), "flags 57 0x0");
}

}  // namespace
}  // namespace zelvo::linux_platform
