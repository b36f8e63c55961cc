#pragma once
#include <functional>
#include <mutex>

namespace zelvo::platform {

// The stop of a loop that runs on its own thread and is ended from another: a stop that
// comes before the loop has begun keeps it from beginning at all.
class LoopStop {
public:
    // Runs the loop with quit as the way stop() ends it; runs nothing after a stop.
    bool runUnlessStopped(std::function<void()> quit, const std::function<void()>& loop) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return false;
            quit_ = std::move(quit);
        }
        loop();
        std::lock_guard lock(mutex_);
        quit_ = nullptr;
        return true;
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (quit_) quit_();
    }

private:
    std::mutex mutex_;
    bool stopping_ = false;
    std::function<void()> quit_;  // set while the loop runs
};

}  // namespace zelvo::platform
