#include "platform/fake/fake_keyboard.h"

#include <chrono>
#include <thread>

namespace zelvo::fake {

void FakeEventTap::run(std::function<bool(const platform::KeyEvent&)> callback) {
    std::unique_lock lock(mutex_);
    callback_ = std::move(callback);
    wake_.notify_all();
    for (;;) {
        wake_.wait(lock, [this] { return pending_.has_value() || ended_; });
        if (ended_) {
            callback_ = nullptr;
            return;
        }
        const auto event = *pending_;
        pending_.reset();
        lock.unlock();
        const bool through = callback_(event);
        lock.lock();
        answer_ = through;
        wake_.notify_all();
    }
}

bool FakeEventTap::deliver(const platform::KeyEvent& event) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return callback_ && !pending_ && !answer_; });
    pending_ = event;
    wake_.notify_all();
    wake_.wait(lock, [this] { return answer_.has_value(); });
    const bool through = *answer_;
    answer_.reset();
    wake_.notify_all();
    return through;
}

void FakeEventTap::setGrabPolicy(const platform::GrabPolicy& policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

void FakeEventTap::end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    wake_.notify_all();
}

bool FakeEventTap::running() {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(callback_);
}

bool FakeKeyboard::waitUntilTapRuns(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto* made = tap.load(); made && made->running()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

platform::GrabPolicy FakeEventTap::policy() {
    std::lock_guard lock(mutex_);
    return policy_;
}

Result<std::unique_ptr<platform::EventTap>> FakeKeyboard::createEventTap() {
    ++tapAttempts;
    if (!tapAvailable) return fail("the fake keyboard is closed");
    auto made = std::make_unique<FakeEventTap>();
    tap.store(made.get());
    return std::unique_ptr<platform::EventTap>(std::move(made));
}

std::optional<std::string> FakeKeyboard::layoutCharacters(std::int64_t code) {
    auto it = layout.find(code);
    if (it == layout.end()) return std::nullopt;
    return it->second;
}

}  // namespace zelvo::fake
