#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelvo {

// The bundle's short version string, when it is non-empty text.
std::optional<std::string> installedVersion();

// A version file larger than this is no version file: the request for it fails.
inline constexpr std::size_t kMaxVersionFileBytes = 64 * 1024;

// The longest version text a version file may name.
inline constexpr std::size_t kMaxVersionLength = 32;

// The version text of a version file's body: valid UTF-8 of at most kMaxVersionFileBytes, trimmed,
// and then a plain version of ASCII letters, digits, '.', '-' and '+', at most kMaxVersionLength
// long; none otherwise. The text reaches the alert, the menu and the log, so nothing else passes.
std::optional<std::string> versionFromFile(std::string_view body);

// Whether version a orders after b: runs of decimal digits compare by their value,
// every other character as itself, so 1.10 is newer than 1.9.
bool isNewer(std::string_view a, std::string_view b);

}  // namespace zelvo
