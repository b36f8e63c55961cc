#include "platform/x11/x11_injected_keys.h"

#include <chrono>
#include <utility>

namespace zelvo::linux_platform {

namespace {

// The tap answers within a round trip or two; this is for a tap thread that is stuck. A
// busy machine can hold a ready thread back for a good part of a second, and a paste that
// goes out before the grabs are gone is lost.
constexpr auto kTapAnswerLimit = std::chrono::seconds(2);

}  // namespace

void X11InjectedKeys::begin(const Keycodes& keys) { change(true, keys); }

void X11InjectedKeys::end() { change(false, {}); }

void X11InjectedKeys::change(bool injecting, const Keycodes& keys) {
    std::unique_lock lock(mutex_);
    state_.injecting = injecting;
    state_.keys = keys;
    const std::uint64_t serial = ++state_.serial;
    if (!wake_) return;
    wake_();
    answered_.wait_for(lock, kTapAnswerLimit, [&] { return !wake_ || appliedSerial_ >= serial; });
}

void X11InjectedKeys::attach(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
}

void X11InjectedKeys::detach() {
    {
        std::lock_guard lock(mutex_);
        wake_ = nullptr;
    }
    answered_.notify_all();
}

X11InjectedKeys::State X11InjectedKeys::state() {
    std::lock_guard lock(mutex_);
    return state_;
}

void X11InjectedKeys::applied(std::uint64_t serial) {
    {
        std::lock_guard lock(mutex_);
        if (serial > appliedSerial_) appliedSerial_ = serial;
    }
    answered_.notify_all();
}

}  // namespace zelvo::linux_platform
