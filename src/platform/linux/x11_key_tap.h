#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyboard.h"

namespace zelvo::linux_platform {

// The keyboard tap on X11: XInput 2 raw key events of the master keyboards, read by the
// thread that calls run() on a connection of the tap's own. X cannot take back an event
// once seen, so what the logic swallows is grabbed on that connection in advance.
// XCB rather than Xlib: a refused grab comes back as a value on this connection, with
// no process-wide error handler to clash with Qt's.
class X11EventTap : public platform::EventTap {
public:
    // None when the display does not open or offers no XInput 2; empty name: $DISPLAY.
    static std::unique_ptr<X11EventTap> open(const std::string& display);
    ~X11EventTap() override;

    void enable() override {}
    // Returns only after stop(), or once the connection to the display is lost.
    void run(std::function<bool(const platform::KeyEvent&)> callback) override;
    void setGrabPolicy(const platform::GrabPolicy& policy) override;

    void stop();
    // How many policies run() has put in force at the server so far.
    std::uint64_t policiesApplied() const { return applied_.load(); }

    struct Connection;

private:
    X11EventTap(std::unique_ptr<Connection> connection, int wakeFd);
    void wake();

    std::unique_ptr<Connection> x_;  // used by run()'s thread only
    const int wakeFd_;
    std::mutex mutex_;
    std::optional<platform::GrabPolicy> pending_;
    bool stopping_ = false;
    std::atomic<std::uint64_t> applied_{0};
};

}  // namespace zelvo::linux_platform
