#include "hotkey/key_tables.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/fake/fake_platform.h"

namespace zelvo {
namespace {

TEST(KeyTables, HoldTheModifierKeysAndTheFixedKeyNames) {
    using Masks = std::map<std::int64_t, std::uint64_t>;
    using Names = std::map<std::int64_t, std::string>;
    // Left and right Control, Shift, Command, Option, then Fn; Caps Lock (57) is no modifier here.
    EXPECT_EQ(modifierMaskTable(), (Masks{{59, 0x1}, {62, 0x2000}, {56, 0x2}, {60, 0x4}, {55, 0x8}, {54, 0x10},
                                          {58, 0x20}, {61, 0x40}, {63, 0x800000}}));
    EXPECT_EQ(specialKeyNameTable(),
              (Names{{61, "Right Alt"},     {58, "Left Alt"},     {54, "Right Super"},   {55, "Left Super"},
                     {62, "Right Control"}, {59, "Left Control"}, {60, "Right Shift"},   {56, "Left Shift"},
                     {63, "Fn"},            {122, "F1"},          {120, "F2"},           {99, "F3"},
                     {118, "F4"},           {96, "F5"},           {97, "F6"},            {98, "F7"},
                     {100, "F8"},           {101, "F9"},          {109, "F10"},          {103, "F11"},
                     {111, "F12"},          {105, "F13"},         {107, "F14"},          {113, "F15"},
                     {106, "F16"},          {64, "F17"},          {79, "F18"},           {80, "F19"},
                     {90, "F20"},           {49, "Space"},        {36, "Return"},        {48, "Tab"},
                     {53, "Escape"},        {51, "Backspace"},    {117, "Delete"},       {114, "Insert"},
                     {115, "Home"},         {119, "End"},         {116, "Page Up"},      {121, "Page Down"},
                     {123, "\u2190"},       {124, "\u2192"},      {126, "\u2191"},       {125, "\u2193"}}));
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
        {61, 0, "Right Alt"},
        {61, 0x80000, "Alt+Right Alt"},
        {58, 0, "Left Alt"},
        {54, 0, "Right Super"},
        {55, 0x100000, "Super+Left Super"},
        {51, 0, "Backspace"},
        {117, 0, "Delete"},
        {114, 0, "Insert"},
        {59, 0x40000, "Ctrl+Left Control"},
        {0, 0x120000, "Shift+Super+A"},
        {0, 0x1E0000 | 0x40 | 0x800000, "Ctrl+Alt+Shift+Super+A"},
        {0, 0xC0000, "Ctrl+Alt+A"},
        {96, 0x20000, "Shift+F5"},
        {97, 0x20000, "Shift+F6"},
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
