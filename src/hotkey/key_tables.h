#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace zelvo {

// Key code of a modifier key -> the device-dependent flag bit set while it is down.
const std::map<std::int64_t, std::uint64_t>& modifierMaskTable();
const std::map<std::int64_t, std::string>& specialKeyNameTable();

std::string keyName(std::int64_t code);
std::string hotkeyName(std::int64_t code, std::uint64_t modifiers);

}  // namespace zelvo
