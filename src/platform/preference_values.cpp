/*
 * Converts a stored JSON value to an integer, a boolean or text by testing its type case by case.
 * A value that fits no case, such as null, an array or an object, reads as 0, false or none
 * instead of throwing. When text is read as a number or boolean, only its leading part counts and
 * the rest is ignored.
 */
#include "platform/preference_values.h"

#include <cctype>
#include <cmath>
#include <limits>

namespace zelvo::platform {

namespace {

// Leading optional sign and digits, after leading blanks; 0 when there are none.
std::int64_t leadingInteger(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    std::int64_t value = 0;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        const int digit = s[i] - '0';
        // Tested before multiplying, because signed overflow is undefined. After
        // 922337203685477580 a 7 still fits and gives the maximum, while an 8 returns the limit
        // for the sign.
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

}  // namespace

std::int64_t integerFromValue(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isnan(d)) return 0;
        // The bounds lie just inside the 64-bit range (about 9.22e18), since casting a double
        // beyond it is undefined; infinities end here too. Otherwise the cast drops the fraction:
        // -2.9 gives -2.
        if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    if (value.is_string()) return leadingInteger(value.get<std::string>());
    return 0;
}

bool booleanFromValue(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number()) return value.get<double>() != 0.0;
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        std::size_t i = 0;
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        // Skipping sign and zeros leaves the deciding character: "007" is true by its 7, "000"
        // runs out and is false, and "0.5" stops at the point and is false, although the number
        // 0.5 is true.
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        while (i < s.size() && s[i] == '0') ++i;
        if (i == s.size()) return false;
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        return c == 'y' || c == 't' || (c >= '1' && c <= '9');
    }
    return false;
}

std::optional<std::string> textFromValue(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

}  // namespace zelvo::platform
