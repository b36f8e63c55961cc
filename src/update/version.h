#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

// The bundle's short version string, when it is non-empty text.
std::optional<std::string> installedVersion();

// Whether version a orders after b: runs of decimal digits compare by their value,
// every other character as itself, so 1.10 is newer than 1.9.
bool isNewer(std::string_view a, std::string_view b);

}  // namespace zelvo
