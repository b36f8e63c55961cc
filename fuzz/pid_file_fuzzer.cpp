// The whisper-server PID file a previous run left, whatever its bytes.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "check.h"
#include "core/text.h"
#include "server/supervision.h"

using zelvo::fuzz::require;

namespace {

// What the file names by its description: an optional sign and decimal digits that fit
// a signed 32-bit number, with white space around them.
std::optional<std::int32_t> described(const std::string& bytes) {
    if (!zelvo::isValidUtf8(bytes)) return std::nullopt;
    const std::string text = zelvo::trimWhitespaceAndNewlines(bytes);
    const std::size_t digits = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (digits == text.size() ||
        !std::all_of(text.begin() + digits, text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const char* from = text.data() + (text[0] == '+' ? 1 : 0);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(from, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto pid = zelvo::pidFromFile(bytes);
    require(pid == described(bytes), "the PID read is the number the file holds, or none");
    return 0;
}
