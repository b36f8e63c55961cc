#pragma once
#include "platform/event_loop.h"

namespace zelvo::linux_platform {

// Blocks the daemon's signals in the calling thread and every thread it starts
// later. Must run first in main, before any thread exists: Linux discards a signal
// whose disposition is "ignore", so the signals are kept pending instead and read
// from a signal descriptor; their default action then never runs.
void blockDaemonSignals();

// Main thread. While the loop awaits an answer, the work of every platform event for
// the daemon (queued work, timers, signals, menu and window actions) is held and runs
// after the answer, in the order it came; otherwise it runs at once. Qt's own events
// (drawing, the tray host's reads over D-Bus) go on meanwhile.
void runOrHold(platform::Task work);
// Main thread: whether an answer is awaited now.
bool holdingForAnswer();

// The main queue on Qt's event loop; a QCoreApplication (or QApplication) must exist.
class QtEventLoop : public platform::EventLoop {
public:
    void async(platform::Task task) override;
    void asyncAfter(double seconds, platform::Task task) override;
    std::unique_ptr<platform::Timer> scheduleRepeating(double firstDelay, double interval,
                                                       platform::Task task) override;
    std::unique_ptr<platform::SignalSource> makeSignalSource(int signo) override;
    void sleepFor(double seconds) override;
    // Returns to the loop while the answer is out, so that the tray icon is drawn; never
    // runs the loop inside the call.
    void awaitAnswer(std::function<void(platform::Task answered)> start, platform::Task then) override;
    void run() override;
};

}  // namespace zelvo::linux_platform
