/*
 * Checks percentEncoded against a table of inputs, from plain ASCII to UTF-8 and control bytes,
 * with and without extra characters that the caller wants kept.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

using namespace std::string_literals;

TEST(PercentEncoded, KeepsTheUnreservedAndWhatTheCallerKeepsAndEncodesEveryOtherByte) {
    struct Case {
        std::string bytes;
        std::string alsoKept;
        std::string encoded;
    };
    // The s suffix makes std::string literals that carry their length, so "byte" after the \0 is
    // still part of the input. Keeping "/+@" leaves those three alone, while the space and '#' in
    // the same row are still encoded.
    const std::vector<Case> cases = {
        {"", "", ""},
        {"AZaz09-._~", "", "AZaz09-._~"},
        {"a b/c", "", "a%20b%2Fc"},
        {"100%", "", "100%25"},  // a '%' is literal, never the start of an escape
        {"?#[]@!$&'()*+,;=:", "", "%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%3A"},
        {"\u00e9\u00ff", "", "%C3%A9%C3%BF"},  // UTF-8 bytes, upper-case hexadecimal
        {"\x01\x7f\xff"s, "", "%01%7F%FF"},
        {"nul\0byte"s, "", "nul%00byte"},
        {"/a b/c+d@e#f", "/+@", "/a%20b/c+d@e%23f"},
        {"%", "%", "%"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes + " keeping " + c.alsoKept);
        EXPECT_EQ(percentEncoded(c.bytes, c.alsoKept), c.encoded);
    }
}

}  // namespace
}  // namespace zelvo
