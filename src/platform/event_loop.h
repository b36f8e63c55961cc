#pragma once
#include <functional>
#include <memory>
#include <semaphore>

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
    // Main thread: waits for an answer another thread gives. start, called at once, is
    // handed the function that gives it (once, from any thread); then runs on the main
    // thread once it has been given. Nothing else meant for the main thread (queued work,
    // timers, signals, menu and window actions) runs in between: what comes in meanwhile
    // runs after then, in the order it came. Here the main thread blocks for it; a loop
    // that draws the tray icon may instead keep drawing meanwhile and hold the rest back.
    virtual void awaitAnswer(std::function<void(Task answered)> start, Task then) {
        auto given = std::make_shared<std::binary_semaphore>(0);
        start([given] { given->release(); });
        given->acquire();
        then();
    }
    // Runs the loop; does not return in normal operation.
    virtual void run() = 0;
};

}  // namespace zelvo::platform
