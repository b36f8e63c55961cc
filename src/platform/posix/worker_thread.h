#pragma once
#include <poll.h>

#include <atomic>
#include <functional>
#include <thread>

namespace zelvo::linux_platform {

// The shell of a loop that waits in poll() on its connection and must also wake for other
// threads: a descriptor that wakes it, the request to stop, and the thread it runs on when
// it has one of its own (a tap's loop runs on its caller's thread instead).
class WorkerThread {
public:
    WorkerThread();
    // Stops; the loop's own thread must not be the one that destroys it.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // False when the wake descriptor could not be made; error() is the errno then.
    bool ok() const { return wakeFd_ >= 0; }
    int error() const { return error_; }

    // Runs the loop on a thread of its own, under this name.
    void start(const char* name, std::function<void()> loop);
    // Any thread: the loop's poll returns at once, or its next one does.
    void wake();
    // Any thread but the loop's: asks the loop to end, wakes it, and waits for its own
    // thread, when it was started here, to end.
    void stop();
    bool stopping() const { return stopping_; }

    // For the loop: the wake descriptor's entry in its poll, and after the poll, taking the
    // wakes it announced, so that the next poll waits again.
    pollfd wakeEntry() const { return {wakeFd_, POLLIN, 0}; }
    void takeWakes(const pollfd& entry);

private:
    int wakeFd_ = -1;
    int error_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace zelvo::linux_platform
