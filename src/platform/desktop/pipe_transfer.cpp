/*
 * Reads a clipboard answer from a pipe under two time limits, and keeps SIGPIPE from ending the
 * process when the reader of a write has gone. A writing thread calls blockBrokenPipe first and
 * takeBackBrokenPipe after a write that may have failed.
 */
#include "platform/desktop/pipe_transfer.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zelvo::linux_platform {

std::optional<std::string> readWholePipe(int fd, std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) return std::nullopt;
        const auto wait = std::min<Clock::duration>(kPipeAnswerTime, deadline - now);
        pollfd readable{fd, POLLIN, 0};
        // Rounded up, so that a remainder below a millisecond still waits 1 ms rather than 0.
        const int ready =
            ::poll(&readable, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            bytes.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return bytes;
        } else if (errno != EINTR && errno != EAGAIN) {
            return std::nullopt;
        }
    }
}

void takeBackBrokenPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec none{};
    // The zero timeout makes this a poll: it consumes a pending SIGPIPE and ends once none is
    // left.
    while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
}

void blockBrokenPipe() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace zelvo::linux_platform
