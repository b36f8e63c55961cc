#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/event_loop.h"

namespace zelvo::fake {

// An event loop on a virtual clock: queued work runs when the test says so, and
// timers fire when the test advances time. Work posted from real threads lands on
// the same queue, safely.
class FakeEventLoop : public platform::EventLoop {
public:
    FakeEventLoop();
    ~FakeEventLoop() override;

    void async(platform::Task task) override;
    void asyncAfter(double seconds, platform::Task task) override;
    std::unique_ptr<platform::Timer> scheduleRepeating(double firstDelay, double interval,
                                                       platform::Task task) override;
    std::unique_ptr<platform::SignalSource> makeSignalSource(int signo) override;
    // Records the wait and returns at once. The clock stays where it is: the sleeper may
    // be another thread, and deadlines must not depend on when it gets there.
    void sleepFor(double seconds) override;
    // Runs what is queued now; with a fake clock there is nothing to wait for.
    void run() override;

    // Test controls.
    double now() const;
    // Runs queued work, including work it queues, until the queue is empty.
    void runPending();
    // Moves the clock forward, firing due timers in deadline order.
    void advance(double seconds);
    // Runs work posted from other threads until done() holds or realSeconds pass.
    bool waitFor(const std::function<bool()>& done, double realSeconds);
    // A signal arriving as the kernel would deliver it while it is blocked: it stays
    // pending until a resumed source for it exists.
    void deliverSignal(int signo);
    bool defaultActionIgnored(int signo) const;
    // Deadlines (virtual seconds) of timers still to fire.
    std::multiset<double> pendingDeadlines() const;
    // Every sleepFor so far, in the order they were made, from any thread.
    std::vector<double> sleeps() const;
    void clearSleeps();

private:
    struct Scheduled {
        double deadline;
        double interval;  // 0 for one-shot
        std::uint64_t id;
        platform::Task task;
    };
    class TimerHandle;
    class Signal;

    bool runOne();
    void cancelTimer(std::uint64_t id);

    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<platform::Task> queue_;
    std::map<std::uint64_t, Scheduled> timers_;
    std::uint64_t nextTimerId_ = 1;
    double now_ = 0.0;
    std::map<int, Signal*> signals_;  // resumed sources
    std::set<int> pendingSignals_;     // delivered, no resumed source yet
    std::set<int> ignored_;
    std::vector<double> sleeps_;
    std::shared_ptr<bool> alive_;
};

}  // namespace zelvo::fake
