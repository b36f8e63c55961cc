/*
 * Prepares what an X11 or Wayland selection offers and sorts out what another owner offers. Text
 * becomes a list of type and bytes pairs, with latin1 supplying the bytes of one of them; offered
 * types are filtered down to those that carry data; several items are merged into one list. The
 * functions work only on their arguments and a constant set, so they need no order of calls.
 */
#include "platform/desktop/clipboard_types.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace zelvo::linux_platform {

std::string latin1(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that can't start one,
        // such as a stray continuation byte.
        const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : lead >> 3 == 30 ? 4 : 0;
        if (length == 0 || i + length > utf8.size()) {
            out += '?';
            ++i;
            continue;
        }
        // The mask strips the length bits. For C3 A9, C3 & 1f is 3, then 3 << 6 | 29 gives e9,
        // which fits one byte.
        std::uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
        bool valid = true;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            valid = valid && (next & 0xc0) == 0x80;
            code = code << 6 | (next & 0x3f);
        }
        out += valid && code <= 0xff ? static_cast<char>(code) : '?';
        // A broken sequence advances by one byte only, so a character right after the bad lead
        // isn't swallowed.
        i += valid ? length : 1;
    }
    return out;
}

bool isMetaType(const std::string& type) {
    static const std::set<std::string> meta = {"TARGETS", "MULTIPLE",         "TIMESTAMP",      "SAVE_TARGETS",
                                               "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY"};
    return meta.count(type) != 0;
}

std::vector<std::string> selectionDataTypes(const std::vector<std::string>& offered) {
    std::vector<std::string> result;
    for (const auto& type : offered)
        if (!type.empty() && !isMetaType(type) && std::find(result.begin(), result.end(), type) == result.end())
            result.push_back(type);
    return result;
}

std::vector<std::pair<std::string, std::string>> plainTextRepresentations(const std::string& text) {
    return {{"UTF8_STRING", text},
            {"text/plain;charset=utf-8", text},
            {"text/plain", text},
            {"STRING", latin1(text)},
            {"TEXT", text},
            // KDE's and other clipboard managers keep no history of a "secret".
            {kManagerHintType, "secret"}};
}

std::vector<std::pair<std::string, std::string>> oneItem(const std::vector<platform::ClipboardItem>& items) {
    std::vector<std::pair<std::string, std::string>> merged;
    for (const auto& item : items)
        for (const auto& representation : item.representations)
            if (std::none_of(merged.begin(), merged.end(),
                             [&](const auto& kept) { return kept.first == representation.first; }))
                merged.push_back(representation);
    return merged;
}

}  // namespace zelvo::linux_platform
