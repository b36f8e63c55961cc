#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace zelvo {

inline constexpr std::int64_t hotkeyNone = -1;
inline constexpr std::int64_t defaultHotkey = 61;  // Right Option
inline constexpr std::uint64_t comboModifiers = 0x1E0000;

inline constexpr std::uint64_t kShiftFlag = 0x20000;
inline constexpr std::uint64_t kControlFlag = 0x40000;
inline constexpr std::uint64_t kOptionFlag = 0x80000;
inline constexpr std::uint64_t kCommandFlag = 0x100000;
inline constexpr std::uint64_t kFnFlag = 0x800000;

// Key code of a modifier key -> the device-dependent flag bit set while it is down.
extern std::map<std::int64_t, std::uint64_t> modifierMasks;
extern std::map<std::int64_t, std::string> specialKeyNames;

const std::map<std::int64_t, std::uint64_t>& modifierMaskTable();
const std::map<std::int64_t, std::string>& specialKeyNameTable();

std::string keyName(std::int64_t code);
std::string hotkeyName(std::int64_t code, std::uint64_t modifiers);

}  // namespace zelvo
