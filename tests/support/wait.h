#pragma once
#include <functional>
#include <string>
#include <vector>

namespace zelvo::test {

// Polls the condition about every 20 ms; true as soon as it holds, false at the timeout.
bool waitUntil(const std::function<bool()>& condition, double timeoutSeconds);

// The messages of a log of lines "YYYY-MM-DD hh:mm:ss +0000: message". A line without
// that stamp continues the message before it (a message may hold line feeds); a last
// line without its line feed is left out, as it may be half written.
std::vector<std::string> logMessages(const std::string& path);

// Waits until some message of the log contains the text.
bool waitForLogLine(const std::string& path, const std::string& substring, double timeoutSeconds);

// Waits until the messages from index `from` on include these, whole and in this order
// (others may come between them).
bool waitForLogMessages(const std::string& path, std::size_t from, const std::vector<std::string>& expected,
                        double timeoutSeconds);

// How many messages contain the text.
std::size_t countMessages(const std::vector<std::string>& messages, const std::string& substring);

}  // namespace zelvo::test
