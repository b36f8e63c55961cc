#include "update/version.h"

#include "core/text.h"
#include "platform/services.h"

namespace zelvo {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isVersionCharacter(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
}

// The end of the run of digits that starts at from.
std::size_t digitRunEnd(std::string_view text, std::size_t from) {
    while (from < text.size() && isDigit(text[from])) ++from;
    return from;
}

// A run's digits without its leading zeros, so that any length compares by value.
std::string_view significant(std::string_view run) {
    const auto first = run.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view{} : run.substr(first);
}

// Negative, zero or positive as a orders before, with or after b.
int compareNumerically(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::size_t endA = digitRunEnd(a, i), endB = digitRunEnd(b, j);
            const auto valueA = significant(a.substr(i, endA - i)), valueB = significant(b.substr(j, endB - j));
            if (valueA.size() != valueB.size()) return valueA.size() < valueB.size() ? -1 : 1;
            if (const int order = valueA.compare(valueB); order != 0) return order;
            i = endA;
            j = endB;
            continue;
        }
        // UTF-8 bytes order as the code points they encode.
        const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[j]);
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

std::optional<std::string> installedVersion() {
    auto version = platform::bundle().infoString("CFBundleShortVersionString");
    if (!version || version->empty()) return std::nullopt;
    return version;
}

std::optional<std::string> versionFromFile(std::string_view body) {
    if (body.size() > kMaxVersionFileBytes || !isValidUtf8(body)) return std::nullopt;
    auto version = trimWhitespaceAndNewlines(body);
    if (version.empty() || version.size() > kMaxVersionLength) return std::nullopt;
    for (const char c : version)
        if (!isVersionCharacter(c)) return std::nullopt;
    return version;
}

bool isNewer(std::string_view a, std::string_view b) { return compareNumerically(a, b) > 0; }

}  // namespace zelvo
