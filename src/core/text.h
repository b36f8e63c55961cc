#pragma once
#include <string>
#include <string_view>

namespace zelvo {

bool isValidUtf8(std::string_view bytes);

// Removes white space and line ends from both ends: Unicode general category Z,
// U+0009 to U+000D and U+0085. Expects valid UTF-8.
std::string trimWhitespaceAndNewlines(std::string_view text);

// printf-style fixed-point formatting ("%.2f", "%.1f"), independent of the locale.
std::string formatFixed(double value, int decimals);

// Every byte but the unreserved ones of a URL (letters, digits, "-._~") and those in
// alsoKept as %XX, upper-case hexadecimal.
std::string percentEncoded(std::string_view bytes, std::string_view alsoKept = {});

}  // namespace zelvo
