#include "core/preferences.h"

#include "platform/services.h"

namespace zelvo {

const std::vector<Language>& languageTable() {
    static const std::vector<Language> table = {
        {"Auto", "auto"},         {"English", "en"},     {"Nederlands", "nl"}, {"Deutsch", "de"},
        {"Français", "fr"},       {"Español", "es"},     {"Italiano", "it"},   {"Português", "pt"},
        {"日本語", "ja"},         {"中文", "zh"},        {"한국어", "ko"},     {"Русский", "ru"},
        {"Polski", "pl"},         {"Svenska", "sv"},     {"Dansk", "da"},      {"Norsk", "no"},
        {"Suomi", "fi"},          {"Türkçe", "tr"},      {"العربية", "ar"},    {"हिन्दी", "hi"},
        {"Українська", "uk"},
    };
    return table;
}

std::int64_t selectedHotkey() {
    auto& store = platform::preferences();
    if (!store.hasValue(kHotkeyKey)) return defaultHotkey;
    return store.integer(kHotkeyKey);
}

std::uint64_t selectedHotkeyModifiers() {
    const std::int64_t stored = platform::preferences().integer(kHotkeyModifiersKey);
    // A negative number is no valid mask (the daemon never stores one); reading it as
    // its bit pattern would demand every high flag, so it reads as no modifiers.
    return stored < 0 ? 0 : static_cast<std::uint64_t>(stored);
}

std::string selectedLanguageCode() {
    auto code = platform::preferences().text(kLanguageKey);
    return code ? *code : std::string("auto");
}

bool showLanguageCodeEnabled() {
    auto& store = platform::preferences();
    if (!store.hasValue(kShowLanguageKey)) return true;
    return store.boolean(kShowLanguageKey);
}

}  // namespace zelvo
