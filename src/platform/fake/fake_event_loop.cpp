#include "platform/fake/fake_event_loop.h"

#include <algorithm>

#include <chrono>

namespace zelvo::fake {

class FakeEventLoop::TimerHandle : public platform::Timer {
public:
    TimerHandle(FakeEventLoop* loop, std::uint64_t id, std::shared_ptr<bool> alive)
        : loop_(loop), id_(id), alive_(std::move(alive)) {}
    ~TimerHandle() override { cancel(); }
    void cancel() override {
        if (*alive_) loop_->cancelTimer(id_);
    }

private:
    FakeEventLoop* loop_;
    std::uint64_t id_;
    std::shared_ptr<bool> alive_;
};

class FakeEventLoop::Signal : public platform::SignalSource {
public:
    Signal(FakeEventLoop* loop, int signo, std::shared_ptr<bool> alive)
        : loop_(loop), signo_(signo), alive_(std::move(alive)) {}
    ~Signal() override {
        if (!*alive_) return;
        std::lock_guard lock(loop_->mutex_);
        *exists_ = false;
        if (auto it = loop_->signals_.find(signo_); it != loop_->signals_.end() && it->second == this)
            loop_->signals_.erase(it);
        // Not read yet, so still pending for whichever source comes next.
        if (pending_) loop_->pendingSignals_.insert(signo_);
    }
    void ignoreDefaultAction() override {
        std::lock_guard lock(loop_->mutex_);
        loop_->ignored_.insert(signo_);
    }
    void setHandler(platform::Task handler) override { handler_ = std::move(handler); }
    void resume() override {
        {
            std::lock_guard lock(loop_->mutex_);
            loop_->signals_[signo_] = this;
            if (loop_->pendingSignals_.erase(signo_)) deliver();
        }
        loop_->posted_.notify_all();
    }

    // Called with the loop's mutex held.
    void deliver() {
        if (pending_) return;
        pending_ = true;
        loop_->queue_.push_back([this, loop = loop_, exists = exists_] {
            {
                std::lock_guard lock(loop->mutex_);
                if (!*exists) return;
                pending_ = false;
            }
            if (handler_) handler_();
        });
    }

private:
    FakeEventLoop* loop_;
    int signo_;
    std::shared_ptr<bool> alive_;
    std::shared_ptr<bool> exists_ = std::make_shared<bool>(true);  // guarded by the loop's mutex
    platform::Task handler_;
    bool pending_ = false;
};

FakeEventLoop::FakeEventLoop() : alive_(std::make_shared<bool>(true)) {}

FakeEventLoop::~FakeEventLoop() { *alive_ = false; }

void FakeEventLoop::async(platform::Task task) {
    // Notified under the lock: a waiter that finds the work may run it and end the test,
    // destroying the loop, while a notify after the unlock would still be on its way.
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    posted_.notify_all();
}

void FakeEventLoop::asyncAfter(double seconds, platform::Task task) {
    std::lock_guard lock(mutex_);
    const auto id = nextTimerId_++;
    timers_[id] = Scheduled{now_ + seconds, 0.0, id, std::move(task)};
}

std::unique_ptr<platform::Timer> FakeEventLoop::scheduleRepeating(double firstDelay, double interval,
                                                                  platform::Task task) {
    std::lock_guard lock(mutex_);
    const auto id = nextTimerId_++;
    timers_[id] = Scheduled{now_ + firstDelay, interval, id, std::move(task)};
    return std::make_unique<TimerHandle>(this, id, alive_);
}

std::unique_ptr<platform::SignalSource> FakeEventLoop::makeSignalSource(int signo) {
    return std::make_unique<Signal>(this, signo, alive_);
}

void FakeEventLoop::sleepFor(double seconds) {
    std::lock_guard lock(mutex_);
    sleeps_.push_back(seconds);
}

void FakeEventLoop::run() { runPending(); }

double FakeEventLoop::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

bool FakeEventLoop::runOne() {
    platform::Task task;
    {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return false;
        task = std::move(queue_.front());
        queue_.pop_front();
    }
    task();
    return true;
}

void FakeEventLoop::runPending() {
    while (runOne()) {
    }
}

void FakeEventLoop::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + seconds;
    }
    runPending();
    for (;;) {
        platform::Task task;
        {
            std::lock_guard lock(mutex_);
            auto due = timers_.end();
            for (auto it = timers_.begin(); it != timers_.end(); ++it)
                if (it->second.deadline <= target && (due == timers_.end() || it->second.deadline < due->second.deadline))
                    due = it;
            if (due == timers_.end()) {
                now_ = target;
                break;
            }
            now_ = due->second.deadline;
            task = due->second.task;
            if (due->second.interval > 0)
                due->second.deadline += due->second.interval;
            else
                timers_.erase(due);
        }
        task();
        runPending();
    }
}

bool FakeEventLoop::waitFor(const std::function<bool()>& done, double realSeconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(realSeconds));
    for (;;) {
        runPending();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Woken by posted work, and every few milliseconds: the condition may also hang on
        // what another thread does without posting (a log line written after its last post).
        std::unique_lock lock(mutex_);
        posted_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)),
                           [this] { return !queue_.empty(); });
    }
}

void FakeEventLoop::deliverSignal(int signo) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = signals_.find(signo); it != signals_.end())
            it->second->deliver();
        else
            pendingSignals_.insert(signo);
    }
    posted_.notify_all();
}

bool FakeEventLoop::defaultActionIgnored(int signo) const {
    std::lock_guard lock(mutex_);
    return ignored_.count(signo) != 0;
}

std::multiset<double> FakeEventLoop::pendingDeadlines() const {
    std::lock_guard lock(mutex_);
    std::multiset<double> deadlines;
    for (const auto& [id, timer] : timers_) deadlines.insert(timer.deadline);
    return deadlines;
}

std::vector<double> FakeEventLoop::sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

void FakeEventLoop::clearSleeps() {
    std::lock_guard lock(mutex_);
    sleeps_.clear();
}

void FakeEventLoop::cancelTimer(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    timers_.erase(id);
}

}  // namespace zelvo::fake
