#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyboard.h"
#include "platform/posix/worker_thread.h"
#include "platform/result.h"

namespace zelvo::linux_platform {

class X11InjectedKeys;
class X11ScreenCover;

// The keyboard tap on X11: XInput 2 raw key events of the master keyboards, read by the
// thread that calls run() on a connection of the tap's own. X cannot take back an event
// once seen, so what the logic swallows is grabbed in advance, on a second connection
// of the tap's: X withholds raw events from the very client whose core grab is active.
// XCB rather than Xlib: a refused grab comes back as a value on that connection, with
// no process-wide error handler to clash with Qt's. Keys the daemon injects itself, told
// by `injected`, pass its grabs and never reach the callback. Given a cover, the tap's
// connection also keeps it up to date, each change on the root told before the keys
// that come after it.
class X11EventTap : public platform::EventTap {
public:
    // Why not, when the display does not open or offers no XInput 2; empty name: $DISPLAY.
    static Result<std::unique_ptr<X11EventTap>> open(const std::string& display, X11InjectedKeys* injected = nullptr,
                                                     std::shared_ptr<X11ScreenCover> cover = nullptr);
    ~X11EventTap() override;

    // Returns only after stop(), or once the connection to the display is lost.
    void run(std::function<bool(const platform::KeyEvent&)> callback) override;
    void setGrabPolicy(const platform::GrabPolicy& policy) override;
    bool waitUntilPolicyApplied(double timeoutSeconds) override;

    // Ends run(); the tap may be destroyed once run() has returned.
    void stop();
    // How many setGrabPolicy() calls run() has answered by putting the latest policy in
    // force at the server (policies set in a quick row are applied as one).
    std::uint64_t policiesApplied() const { return applied_.load(); }

    struct Session;

private:
    X11EventTap(std::unique_ptr<Session> session, X11InjectedKeys* injected);

    std::unique_ptr<Session> x_;  // used by run()'s thread only
    WorkerThread worker_;         // the caller's thread runs the loop
    X11InjectedKeys* const injected_;
    std::mutex mutex_;
    std::optional<platform::GrabPolicy> pending_;
    std::uint64_t requested_ = 0;  // setGrabPolicy() calls so far
    std::atomic<std::uint64_t> applied_{0};
    std::condition_variable appliedChanged_;
};

}  // namespace zelvo::linux_platform
