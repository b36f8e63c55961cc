/*
 * Validates and trims UTF-8 with ICU, prints fixed-point numbers and percent-encodes bytes,
 * sharing no state between calls. Trimming expects valid input, so bytes of unknown origin go
 * through isValidUtf8 first.
 */
#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <charconv>
#include <cmath>

namespace zelvo {

namespace {

bool isTrimmed(UChar32 c) {
    // These controls are listed by hand because u_charType puts them in the control category, not
    // among the separators.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::int32_t length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        // U8_NEXT moves i past the character itself, so the loop has no increment, and sets c
        // negative for an ill-formed sequence. Empty input counts as valid.
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string trimWhitespaceAndNewlines(std::string_view text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int32_t length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !isTrimmed(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    // Stops at begin, so text of white space alone comes out empty. The bytes C2 A0 'h' 'i' 0A
    // give begin 2 and end 4, which leaves "hi".
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (c < 0 || !isTrimmed(c)) break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string formatFixed(double value, int decimals) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::string percentEncoded(std::string_view bytes, std::string_view alsoKept) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up: C3 becomes %C3.
    for (const unsigned char c : bytes) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || alsoKept.find(static_cast<char>(c)) != std::string_view::npos) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 0xF];
        }
    }
    return encoded;
}

}  // namespace zelvo
