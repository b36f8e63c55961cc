#include "support/log_messages.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "support/temp_dir.h"
#include "support/wait.h"

namespace zelvo::test {

namespace {

// "YYYY-MM-DD hh:mm:ss +0000: ", with d for a digit.
constexpr std::string_view kStampShape = "dddd-dd-dd dd:dd:dd +0000: ";

bool hasStamp(std::string_view line) {
    if (line.size() < kStampShape.size()) return false;
    for (std::size_t i = 0; i < kStampShape.size(); ++i) {
        const bool ok = kStampShape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0
                                              : line[i] == kStampShape[i];
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> logMessages(const std::string& path) {
    const std::string text = readFile(path);
    std::vector<std::string> messages;
    for (std::size_t start = 0; start < text.size();) {
        const auto end = text.find('\n', start);
        if (end == std::string::npos) break;
        const std::string_view line(text.data() + start, end - start);
        if (hasStamp(line))
            messages.emplace_back(line.substr(kStampShape.size()));
        else if (!messages.empty())
            messages.back().append("\n").append(line);
        start = end + 1;
    }
    return messages;
}

std::size_t countMessages(const std::vector<std::string>& messages, const std::string& substring) {
    return static_cast<std::size_t>(std::count_if(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.find(substring) != std::string::npos;
    }));
}

bool waitForLogLine(const std::string& path, const std::string& substring, double timeoutSeconds) {
    return waitUntil([&] { return countMessages(logMessages(path), substring) > 0; }, timeoutSeconds);
}

bool waitForLogMessages(const std::string& path, std::size_t from, const std::vector<std::string>& expected,
                        double timeoutSeconds) {
    return waitUntil(
        [&] {
            const auto messages = logMessages(path);
            std::size_t next = from;
            for (const auto& message : expected) {
                while (next < messages.size() && messages[next] != message) ++next;
                if (next >= messages.size()) return false;
                ++next;
            }
            return true;
        },
        timeoutSeconds);
}

}  // namespace zelvo::test
