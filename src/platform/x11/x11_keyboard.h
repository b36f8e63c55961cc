#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyboard.h"
#include "platform/x11/x11_screen_lock.h"

namespace zelvo::linux_platform {

class X11InjectedKeys;

// The keyboard of an X display: the characters of its current layout (xkbcommon, from
// the server's core keyboard), the tap (see x11_event_tap.h) and whether a screen
// locker holds it (see x11_screen_lock.h), each on a connection of its own; the tap's
// also tells the lock check what covers the screen. Empty
// display name: $DISPLAY. The tap learns of the keys the daemon injects through
// `injected`, which must outlive it.
class X11Keyboard : public platform::Keyboard {
public:
    explicit X11Keyboard(std::string display = {}, X11InjectedKeys* injected = nullptr);
    ~X11Keyboard() override;
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    std::optional<std::string> layoutCharacters(std::int64_t code) override;
    Result<std::unique_ptr<platform::EventTap>> createEventTap() override;
    bool screenLocked() override { return screenLock_.locked(); }

    struct Layout;

private:
    const std::string display_;
    X11InjectedKeys* const injected_;
    std::mutex mutex_;
    std::unique_ptr<Layout> layout_;  // opened on first use, again after the display was lost
    // Kept up to date by the tap's connection, shared with the tap, which may outlive this.
    const std::shared_ptr<X11ScreenCover> cover_ = std::make_shared<X11ScreenCover>();
    X11ScreenLock screenLock_;
};

}  // namespace zelvo::linux_platform
