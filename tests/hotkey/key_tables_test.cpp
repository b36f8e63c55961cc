#include "hotkey/key_tables.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"

namespace zelvo {
namespace {

TEST(KeyTables, HoldNineModifierKeysAndFortyFourNames) {
    EXPECT_EQ(modifierMaskTable().size(), 9u);
    EXPECT_EQ(modifierMaskTable().at(61), 0x40u);
    EXPECT_EQ(modifierMaskTable().at(62), 0x2000u);
    EXPECT_EQ(modifierMaskTable().count(57), 0u) << "Caps Lock is no modifier here";
    EXPECT_EQ(specialKeyNameTable().size(), 44u);
}

TEST(KeyTables, HotkeyNames) {
    fake::FakePlatform fakes;
    fakes.keyboard.layout = {{0, "a"}, {41, "ö"}, {27, "ß"}, {50, ""}};
    struct Case {
        std::int64_t code;
        std::uint64_t modifiers;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {-1, 0, "None"},
        {-1, 0x1E0000, "None"},
        {61, 0, "Right Option"},
        {61, 0x80000, "\u2325Right Option"},
        {0, 0x120000, "\u21E7\u2318A"},
        {0, 0x1E0000 | 0x40 | 0x800000, "\u2303\u2325\u21E7\u2318A"},
        {96, 0x20000, "\u21E7F5"},
        {123, 0, "\u2190"},
        {41, 0, "Ö"},       // upper-cased by Unicode rules, not ASCII
        {27, 0, "SS"},
        {50, 0, "Key 50"},  // a key that types nothing
        {10, 0, "Key 10"},  // no layout entry
        {57, 0, "Key 57"},  // Caps Lock has no fixed name
        {70000, 0, "Key 70000"},
        {-7, 0, "Key -7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hotkeyName(c.code, c.modifiers), c.expected) << c.code << " / " << c.modifiers;
}

}  // namespace
}  // namespace zelvo
