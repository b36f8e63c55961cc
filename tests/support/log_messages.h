#pragma once
// The one reader of the daemon's log for tests, the logic tests' and the desktop tests'.
#include <string>
#include <vector>

namespace zelvo::test {

// The messages of a log of lines "YYYY-MM-DD hh:mm:ss +0000: message". A line without
// that stamp continues the message before it (a message may hold line feeds); a last
// line without its line feed is left out, as it may be half written.
std::vector<std::string> logMessages(const std::string& path);

// How many messages contain the text.
std::size_t countMessages(const std::vector<std::string>& messages, const std::string& substring);

// Waits until some message of the log contains the text.
bool waitForLogLine(const std::string& path, const std::string& substring, double timeoutSeconds);

// Waits until the messages from index `from` on include these, whole and in this order
// (others may come between them).
bool waitForLogMessages(const std::string& path, std::size_t from, const std::vector<std::string>& expected,
                        double timeoutSeconds);

}  // namespace zelvo::test
