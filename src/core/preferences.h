#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace zelvo {

inline constexpr const char* kHotkeyKey = "zelvo-hotkey";
inline constexpr const char* kHotkeyModifiersKey = "zelvo-hotkey-modifiers";
inline constexpr const char* kLanguageKey = "zelvo-language";
inline constexpr const char* kShowLanguageKey = "zelvo-show-lang";
inline constexpr const char* kLoginItemConfiguredKey = "zelvo-login-item-configured";
inline constexpr const char* kUpdateDismissedKey = "zelvo-update-dismissed";

inline constexpr std::int64_t hotkeyNone = -1;
inline constexpr std::int64_t defaultHotkey = 61;  // Right Alt

struct Language {
    std::string name;
    std::string code;
};

// The recognition languages, "auto" first.
const std::vector<Language>& languageTable();

std::int64_t selectedHotkey();
std::uint64_t selectedHotkeyModifiers();
std::string selectedLanguageCode();
bool showLanguageCodeEnabled();

}  // namespace zelvo
