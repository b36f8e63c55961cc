#pragma once
#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zelvo::linux_platform {

// Between the daemon's own XTest keys (the paste keystroke) and its tap. While one of
// the tap's grabs is active (a held ordinary-key hotkey, a hotkey capture), X would give
// the keys to the tap's grab connection instead of the focused application. And XTest
// keys come from one device whoever sends them, so the tap can tell the daemon's apart
// from the user's only by being told which keycodes are in flight. The injecting side
// announces its keys; the tap lets go of its grabs and holds those keycodes' raw events
// back from its callback until the injection is over, then grabs again.
class X11InjectedKeys {
public:
    using Keycodes = std::bitset<256>;

    // For the injecting thread. Each returns once the tap has put the change in force at
    // the server (its grabs released, or back), at once while no tap runs, or after a
    // bound: a stuck tap thread must not stall the paste for long.
    void begin(const Keycodes& keys);
    void end();

    // For the tap's thread.
    struct State {
        std::uint64_t serial = 0;  // changes with every begin() and end()
        bool injecting = false;
        Keycodes keys;
    };
    void attach(std::function<void()> wake);  // how to wake the tap when the state changes
    void detach();
    State state();
    void applied(std::uint64_t serial);

private:
    void change(bool injecting, const Keycodes& keys);

    std::mutex mutex_;
    std::condition_variable answered_;
    std::function<void()> wake_;
    State state_;
    std::uint64_t appliedSerial_ = 0;
};

}  // namespace zelvo::linux_platform
