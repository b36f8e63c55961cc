#pragma once
#include <atomic>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace zelvo {

// The daemon log's one open write handle; -1 while closed.
extern std::atomic<int> logFile;

// Appends one timestamped line to the daemon log, from any thread.
void log(std::string_view message);

// "YYYY-MM-DD hh:mm:ss +0000: " + message + "\n" for a UTC time in seconds.
std::string formatLogLine(long long unixSeconds, std::string_view message);

// Creates the log file empty (replacing an earlier one) and opens it for appending,
// under the refusals of createRuntimeFile; the reason when it cannot. A first line given
// is written before any other, whatever other threads log meanwhile, and after it the lines
// logged while the log was closed (the session's platform is chosen before the daemon
// starts); without one those are dropped.
Outcome openLog(const std::string& path, std::string_view firstLine = {});

// Closes the log once no line is being written to it; later lines go nowhere but to the
// next opening with a first line. A last line given is written just before the close,
// after every line already on its way and before none: threads still running at exit
// cannot add to the log after it.
void closeLog(std::string_view lastLine = {});

}  // namespace zelvo
