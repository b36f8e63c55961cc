/*
 * Checks how settings are read from the preference store and how setHotkey writes them. The
 * reading functions take no store argument; they see whatever the fake platform of the current
 * test holds, so a FakePlatform has to be constructed before they are called. The tests cover an
 * empty store, stored values of right and wrong types, the language table, and a hotkey change
 * followed through store, active hotkey and log.
 */
#include "core/preferences.h"

#include <gtest/gtest.h>

#include "core/log.h"
#include "hotkey/push_to_talk.h"
#include "hotkey/key_tables.h"
#include "platform/fake/fake_platform.h"
#include "support/temp_dir.h"

namespace zelvo {
namespace {

using nlohmann::json;

TEST(Preferences, EmptyStoreGivesTheDefaults) {
    fake::FakePlatform fakes;
    EXPECT_EQ(selectedHotkey(), 61);
    EXPECT_EQ(selectedHotkeyModifiers(), 0u);
    EXPECT_EQ(selectedLanguageCode(), "auto");
    EXPECT_TRUE(showLanguageCodeEnabled());
    EXPECT_FALSE(fakes.preferences.boolean(kLoginItemConfiguredKey));
    EXPECT_FALSE(fakes.preferences.text(kUpdateDismissedKey).has_value());
}

// A stored 0 hotkey must come back as 0 and not as the default 61, so absence cannot be judged by
// the value. Unusable values are handled per key: modifiers of -5 read as 0 and a numeric language
// reads as "auto", while an unknown code such as "xx" is returned unchanged. For the show-language
// flag a stored 0 counts as false, although the default is true.
TEST(Preferences, StoredValuesAreToldApartFromAbsentOnes) {
    struct Case {
        const char* key;
        json stored;
        std::int64_t hotkey;
        std::uint64_t modifiers;
        std::string language;
        bool showLanguage;
    };
    // Each row stores one value; the others keep their defaults.
    const std::vector<Case> cases = {
        {kHotkeyKey, 0, 0, 0, "auto", true},
        {kHotkeyKey, -1, -1, 0, "auto", true},
        {kHotkeyKey, 96, 96, 0, "auto", true},
        {kHotkeyModifiersKey, 0x120000, 61, 0x120000, "auto", true},
        {kHotkeyModifiersKey, -5, 61, 0, "auto", true},
        {kLanguageKey, "de", 61, 0, "de", true},
        {kLanguageKey, "xx", 61, 0, "xx", true},
        {kLanguageKey, "AUTO", 61, 0, "AUTO", true},
        {kLanguageKey, 7, 61, 0, "auto", true},
        {kShowLanguageKey, false, 61, 0, "auto", false},
        {kShowLanguageKey, 0, 61, 0, "auto", false},
        {kShowLanguageKey, true, 61, 0, "auto", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.dump());
        // A new fake for each row keeps the value stored by one row from reaching the next.
        fake::FakePlatform fakes;
        fakes.preferences.setRaw(c.key, c.stored);
        EXPECT_EQ(selectedHotkey(), c.hotkey);
        EXPECT_EQ(selectedHotkeyModifiers(), c.modifiers);
        EXPECT_EQ(selectedLanguageCode(), c.language);
        EXPECT_EQ(showLanguageCodeEnabled(), c.showLanguage);
    }
}

TEST(Preferences, LanguageTableHasTwentyOneRowsAutoFirst) {
    const auto& table = languageTable();
    ASSERT_EQ(table.size(), 21u);
    EXPECT_EQ(table.front().code, "auto");
    EXPECT_EQ(table.front().name, "Auto");
    EXPECT_EQ(table[3].name, "Deutsch");
    EXPECT_EQ(table[8].name, "日本語");
    EXPECT_EQ(table.back().code, "uk");
    EXPECT_EQ(table.back().name, "Українська");
}

TEST(Preferences, SetHotkeyStoresBothKeysAndIsReadBackAtOnce) {
    fake::FakePlatform fakes;
    // Gives key code 0 the name "a", which the log line below shows as "A".
    fakes.keyboard.layout[0] = "a";
    test::TempDir dir;
    ASSERT_TRUE(openLog(dir.file("helper.log")));
    setHotkey(0, 0x120000);
    // The detour over hotkeyNone produces the "None" log line; the third call then sets the first
    // hotkey again, so the final state differs from the defaults.
    setHotkey(hotkeyNone, 0);
    setHotkey(0, 0x120000);
    closeLog();

    EXPECT_EQ(selectedHotkey(), 0);
    EXPECT_EQ(selectedHotkeyModifiers(), 0x120000u);
    EXPECT_EQ(fakes.preferences.snapshot()[kHotkeyKey], 0);
    EXPECT_EQ(fakes.preferences.snapshot()[kHotkeyModifiersKey], 0x120000);
    {
        // The active code and modifiers are read together under hotkeyLock, so the pair belongs to
        // one change.
        std::lock_guard lock(hotkeyLock);
        EXPECT_EQ(activeHotkey, 0);
        EXPECT_EQ(activeHotkeyModifiers, 0x120000u);
    }
    const auto content = test::readFile(dir.file("helper.log"));
    // 1179648 is 0x120000 in decimal. The leading ": " and the closing line feed tie the match to
    // the complete message after the timestamp.
    EXPECT_NE(content.find(": Hotkey set to: Shift+Super+A (code 0, modifiers 1179648)\n"), std::string::npos) << content;
    EXPECT_NE(content.find(": Hotkey set to: None (code -1, modifiers 0)\n"), std::string::npos) << content;
}

}  // namespace
}  // namespace zelvo
