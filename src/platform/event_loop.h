#pragma once
#include <functional>
#include <memory>

namespace zelvo::platform {

using Task = std::function<void()>;

// A repeating timer on the main queue. Destroying it cancels it.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void cancel() = 0;
};

// A POSIX signal turned into main-queue events. Deliveries that arrive before the
// handler runs are merged into one call.
class SignalSource {
public:
    virtual ~SignalSource() = default;
    // Keeps the signal's default action from ever running, without discarding it.
    virtual void ignoreDefaultAction() = 0;
    virtual void setHandler(Task handler) = 0;
    virtual void resume() = 0;
};

// The main thread's event loop and its queue.
class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Thread-safe: queue work for the main thread; never waits for it.
    virtual void async(Task task) = 0;
    // Thread-safe: queue work for the main thread after a delay in seconds.
    virtual void asyncAfter(double seconds, Task task) = 0;
    // Main thread: a timer first firing after firstDelay, then every interval seconds.
    virtual std::unique_ptr<Timer> scheduleRepeating(double firstDelay, double interval, Task task) = 0;
    // Main thread.
    virtual std::unique_ptr<SignalSource> makeSignalSource(int signo) = 0;
    // Thread-safe: blocks the calling thread; on the main thread nothing queued runs meanwhile.
    virtual void sleepFor(double seconds) = 0;
    // Runs the loop; does not return in normal operation.
    virtual void run() = 0;
};

}  // namespace zelvo::platform
