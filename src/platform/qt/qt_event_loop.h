#pragma once
#include "platform/event_loop.h"

namespace zelvo::linux_platform {

// Blocks the daemon's signals in the calling thread and every thread it starts
// later. Must run first in main, before any thread exists: Linux discards a signal
// whose disposition is "ignore", so the signals are kept pending instead and read
// from a signal descriptor; their default action then never runs.
void blockDaemonSignals();

// The main queue on Qt's event loop; a QCoreApplication (or QApplication) must exist.
class QtEventLoop : public platform::EventLoop {
public:
    void async(platform::Task task) override;
    void asyncAfter(double seconds, platform::Task task) override;
    std::unique_ptr<platform::Timer> scheduleRepeating(double firstDelay, double interval,
                                                       platform::Task task) override;
    std::unique_ptr<platform::SignalSource> makeSignalSource(int signo) override;
    void sleepFor(double seconds) override;
    void run() override;
};

}  // namespace zelvo::linux_platform
