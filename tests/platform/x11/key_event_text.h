#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace zelvo::test {

// "down 0 0x20002", "repeat 96 0x0", "up 53 0x100008", "flags 61 0x80040": what a
// failing comparison shows.
inline std::string describe(const platform::KeyEvent& event) {
    using platform::KeyEvent;
    const char* type = event.type == KeyEvent::flagsChanged ? "flags"
                       : event.type == KeyEvent::keyUp      ? "up"
                       : event.type != KeyEvent::keyDown    ? "other"
                       : event.autorepeat                   ? "repeat"
                                                            : "down";
    char text[64];
    std::snprintf(text, sizeof text, "%s %lld 0x%llx", type, static_cast<long long>(event.keyCode),
                  static_cast<unsigned long long>(event.flags));
    return text;
}

inline std::vector<std::string> describe(const std::vector<platform::KeyEvent>& events) {
    std::vector<std::string> texts;
    for (const auto& event : events) texts.push_back(describe(event));
    return texts;
}

}  // namespace zelvo::test
