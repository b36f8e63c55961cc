// The recognition server's answer on its way to the paste: its text, trimmed, and the
// check for the phrases a model invents on silence.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "core/text.h"
#include "dictation/delivery.h"
#include "dictation/transcription.h"

using zelvo::fuzz::require;

namespace {

// UTF-8 as the standard defines it: no overlong form, no surrogate, nothing above U+10FFFF.
bool wellFormed(const std::string& bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                           : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                            : 0;
        if (length == 0 || i + length > bytes.size()) return false;
        std::uint32_t c = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = c << 6 | (next & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

bool trimmable(UChar32 c) {
    const auto type = u_charType(c);
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR ||
           type == U_PARAGRAPH_SEPARATOR;
}

bool allTrimmable(const std::string& text) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !trimmable(c)) return false;
    }
    return true;
}

// The answer is white space, the transcript, white space; the transcript starts and
// ends with something else.
void checkTrimmed(const std::string& answer, const std::string& text) {
    const auto at = text.empty() ? answer.size() : answer.find(text);
    require(at != std::string::npos, "the transcript is a piece of the answer");
    require(allTrimmable(answer.substr(0, at)) && allTrimmable(answer.substr(at + text.size())),
            "only white space is trimmed");
    if (text.empty()) return;
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0, end = length;
    UChar32 first, last;
    U8_NEXT(s, i, length, first);
    U8_PREV(s, 0, end, last);
    require(!trimmable(first) && !trimmable(last), "the transcript has no white space around it");
}

void checkNormalised(const std::string& text) {
    const std::string normalised = zelvo::normalisedForHallucinationCheck(text);
    require(wellFormed(normalised), "the normalised text is UTF-8");
    require(normalised.empty() || (normalised.front() != ' ' && normalised.back() != ' '),
            "the normalised text has no space at either end");
    require(normalised.find("  ") == std::string::npos, "the normalised text has single spaces");
    const auto* s = reinterpret_cast<const std::uint8_t*>(normalised.data());
    const auto length = static_cast<std::int32_t>(normalised.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        require(!u_ispunct(c), "the normalised text holds no punctuation");
    }
    require(zelvo::normalisedForHallucinationCheck(normalised) == normalised, "normalising twice changes nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes are the recording's loudness, the rest the answer.
    float peak = -60.0f;
    if (size >= sizeof peak) {
        std::memcpy(&peak, data, sizeof peak);
        data += sizeof peak;
        size -= sizeof peak;
    }
    const std::string answer(reinterpret_cast<const char*>(data), size);
    require(zelvo::isValidUtf8(answer) == wellFormed(answer), "valid UTF-8 is told from the rest");

    const std::string transcript = zelvo::transcriptFromAnswer(answer);
    if (!zelvo::isValidUtf8(answer))
        require(transcript.empty(), "an answer that is no UTF-8 gives no transcript");
    else
        checkTrimmed(answer, transcript);

    checkNormalised(answer);
    checkNormalised(transcript);
    const bool dropped = zelvo::isLikelyHallucination(transcript, peak);
    require(!dropped || peak < -16.0f, "only a quiet recording's transcript is dropped");
    require(dropped == zelvo::isLikelyHallucination(zelvo::normalisedForHallucinationCheck(transcript), peak),
            "a transcript and its normalised text are dropped alike");
    return 0;
}
