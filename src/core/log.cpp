#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "core/runtime_paths.h"

namespace zelvo {

int logFile = -1;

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
    const int fd = logFile;
    if (fd < 0) return;
    const std::string line = formatLogLine(static_cast<long long>(std::time(nullptr)), message);
    // O_APPEND makes each write land whole at the end, so lines from several threads
    // never interleave without a lock. A failed write loses the line, by design.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
}

Outcome openLog(const std::string& path) {
    // The log holds what the user dictated: owner-only, and never through a link.
    auto created = createRuntimeFile(path, O_WRONLY | O_APPEND);
    if (!created) return fail(created.error());
    logFile = *created;
    return {};
}

void closeLog() {
    const int fd = logFile;
    logFile = -1;
    if (fd >= 0) ::close(fd);
}

}  // namespace zelvo
