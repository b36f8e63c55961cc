#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "core/runtime_paths.h"

namespace zelvo {

std::atomic<int> logFile{-1};

namespace {

std::string stamped(std::string_view message) {
    return formatLogLine(static_cast<long long>(std::time(nullptr)), message);
}

// Lines being written right now. A descriptor is closed only when none is left that
// may have read it: closed earlier, its number could be reused by the next file
// opened, and a late line would land in that file.
std::atomic<int> writersInside{0};

// Takes the handle out of use and closes it once the writers that may hold it are done,
// the last line written in between.
void retire(int fd, std::string_view lastLine = {}) {
    if (fd < 0) return;
    while (writersInside.load() != 0) std::this_thread::yield();
    if (!lastLine.empty()) {
        const std::string line = stamped(lastLine);
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    }
    ::close(fd);
}

// Lines logged while the log is closed, kept for the next opening with a first line; a few,
// as only start-up makes them.
constexpr std::size_t kEarlyLinesKept = 64;
std::mutex earlyMutex;
std::vector<std::string> earlyLines;

// Keeps the line for the log, found closed; false when it has opened meanwhile.
bool keepEarly(const std::string& line) {
    std::lock_guard lock(earlyMutex);
    if (logFile.load() >= 0) return false;
    if (earlyLines.size() < kEarlyLinesKept) earlyLines.push_back(line);
    return true;
}

}  // namespace

std::string formatLogLine(long long unixSeconds, std::string_view message) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char stamp[40];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S +0000: ", &utc);
    std::string line;
    line.reserve(n + message.size() + 1);
    line.append(stamp, n);
    line.append(message);
    line.push_back('\n');
    return line;
}

void log(std::string_view message) {
    const std::string line = stamped(message);
    if (logFile.load() < 0 && keepEarly(line)) return;
    // Counted in before the handle is read (both sequentially consistent), so that
    // retire, which reads the count after taking the handle away, cannot miss us.
    writersInside.fetch_add(1);
    const int fd = logFile.load();
    // O_APPEND makes each write land whole at the end, so lines from several threads
    // never interleave without a lock. A failed write loses the line, by design.
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    }
    writersInside.fetch_sub(1);
}

Outcome openLog(const std::string& path, std::string_view firstLine) {
    // The log holds what the user dictated: owner-only, and never through a link.
    auto created = createRuntimeFile(path, O_WRONLY | O_APPEND);
    if (!created) return fail(created.error());
    // Closed first: while the handle is -1 no new writer joins, so the wait is short.
    closeLog();
    std::lock_guard lock(earlyMutex);
    if (!firstLine.empty()) {
        std::string head = stamped(firstLine);
        for (const auto& line : earlyLines) head += line;
        [[maybe_unused]] const ssize_t written = ::write(*created, head.data(), head.size());
    }
    earlyLines.clear();
    logFile.store(*created);
    return {};
}

void closeLog(std::string_view lastLine) { retire(logFile.exchange(-1), lastLine); }

}  // namespace zelvo
