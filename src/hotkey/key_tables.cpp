#include "hotkey/key_tables.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/preferences.h"
#include "platform/key_codes.h"
#include "platform/services.h"

namespace zelvo {

const std::map<std::int64_t, std::uint64_t>& modifierMaskTable() {
    static const std::map<std::int64_t, std::uint64_t> table = [] {
        std::map<std::int64_t, std::uint64_t> masks;
        for (const auto& key : platform::kModifierKeys) masks[key.keyCode] = key.deviceBit;
        return masks;
    }();
    return table;
}

const std::map<std::int64_t, std::string>& specialKeyNameTable() {
    // As a PC keyboard labels its keys: Alt where the Mac has Option, Super for Command.
    static const std::map<std::int64_t, std::string> table = {
        {61, "Right Alt"},     {58, "Left Alt"},     {54, "Right Super"},   {55, "Left Super"},
        {62, "Right Control"}, {59, "Left Control"}, {60, "Right Shift"},   {56, "Left Shift"},
        {63, "Fn"},            {122, "F1"},          {120, "F2"},           {99, "F3"},
        {118, "F4"},           {96, "F5"},           {97, "F6"},            {98, "F7"},
        {100, "F8"},           {101, "F9"},          {109, "F10"},          {103, "F11"},
        {111, "F12"},          {105, "F13"},         {107, "F14"},          {113, "F15"},
        {106, "F16"},          {64, "F17"},          {79, "F18"},           {80, "F19"},
        {90, "F20"},           {49, "Space"},        {36, "Return"},        {48, "Tab"},
        {53, "Escape"},        {51, "Backspace"},    {117, "Delete"},       {114, "Insert"},
        {115, "Home"},         {119, "End"},         {116, "Page Up"},      {121, "Page Down"},
        {123, "\u2190"},       {124, "\u2192"},      {126, "\u2191"},       {125, "\u2193"},
    };
    return table;
}

std::string keyName(std::int64_t code) {
    if (code == hotkeyNone) return "None";
    const auto& names = specialKeyNameTable();
    if (auto it = names.find(code); it != names.end()) return it->second;
    if (code >= 0 && code <= 65535 && platform::services().keyboard) {
        if (auto typed = platform::keyboard().layoutCharacters(code); typed && !typed->empty()) {
            std::string upper;
            icu::UnicodeString::fromUTF8(*typed).toUpper(icu::Locale::getRoot()).toUTF8String(upper);
            return upper;
        }
    }
    return "Key " + std::to_string(code);
}

std::string hotkeyName(std::int64_t code, std::uint64_t modifiers) {
    if (code == hotkeyNone) return "None";
    std::string name;
    if (modifiers & platform::kControlFlag) name += "Ctrl+";
    if (modifiers & platform::kOptionFlag) name += "Alt+";
    if (modifiers & platform::kShiftFlag) name += "Shift+";
    if (modifiers & platform::kCommandFlag) name += "Super+";
    return name + keyName(code);
}

}  // namespace zelvo
