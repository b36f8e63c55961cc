#pragma once
#include <chrono>
#include <optional>
#include <string>

namespace zelvo::linux_platform {

// How long a clipboard owner may take to start answering, or between two parts of its
// answer, and to answer in all.
inline constexpr auto kPipeAnswerTime = std::chrono::seconds(1);
inline constexpr auto kPipeWholeTransferTime = std::chrono::seconds(5);

// The whole of what the writer puts into the pipe until it closes it; none when it stops
// short of that by the deadline or pauses longer than kPipeAnswerTime.
std::optional<std::string> readWholePipe(int fd, std::chrono::steady_clock::time_point deadline);

// A write to a reader that has gone fails with EPIPE, not ending the process, on a thread
// that blocks SIGPIPE; this takes back the signal left pending on it.
void takeBackBrokenPipe();
// Blocks SIGPIPE on the calling thread.
void blockBrokenPipe();

}  // namespace zelvo::linux_platform
