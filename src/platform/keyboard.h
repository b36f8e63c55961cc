#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"

namespace zelvo::platform {

// A keyboard event as the tap delivers it, in the platform-neutral terms the logic
// uses: macOS virtual key codes and event-flag bits.
struct KeyEvent {
    static constexpr std::uint32_t keyDown = 10;
    static constexpr std::uint32_t keyUp = 11;
    static constexpr std::uint32_t flagsChanged = 12;

    std::uint32_t type = keyDown;
    std::int64_t keyCode = 0;
    std::int64_t autorepeat = 0;  // non-zero for a key's repeats while held
    std::uint64_t flags = 0;
};

// What the tap keeps from other applications. A tap on X11 cannot drop an event after
// seeing it, so what the logic swallows is grabbed in advance.
struct GrabPolicy {
    // An ordinary key with exactly these modifiers (Shift 0x20000, Control 0x40000,
    // Option 0x80000, Command 0x100000), whatever Caps Lock and Num Lock are.
    std::optional<std::int64_t> keyCode;
    std::uint64_t modifiers = 0;
    // The whole keyboard, while a new hotkey is being recorded.
    bool wholeKeyboard = false;
    // A modifier key alone as the hotkey; nothing to grab, but a tap that makes the
    // hotkey's events itself needs to know it.
    std::optional<std::int64_t> modifierKey;
    bool operator==(const GrabPolicy&) const = default;
};

// The system-wide keyboard tap. run() is called on the tap's own thread; the
// other calls come from any thread.
class EventTap {
public:
    virtual ~EventTap() = default;
    // Delivers every key event to the callback, on the calling thread, for the life of
    // the process or until the connection to the display breaks. The callback's answer
    // says whether the event may reach other applications.
    virtual void run(std::function<bool(const KeyEvent&)> callback) = 0;
    virtual void setGrabPolicy(const GrabPolicy& policy) = 0;
    // Waits, at most the time given, until the policy last set is in force and every key
    // event that reached the system before it has gone to the callback; false on time-out.
    virtual bool waitUntilPolicyApplied(double timeoutSeconds) = 0;

    // Where the desktop assigns the hotkey (a shortcut registered with it), what asking
    // for a new one leads to: nothing here (the daemon records a key itself), the
    // desktop's own dialog, now open, or the desktop's shortcut settings, which only the
    // user can open.
    enum class ShortcutDialog { none, opened, desktopSettings };
    virtual ShortcutDialog openShortcutDialog() { return ShortcutDialog::none; }
    // What the Settings window says under the hotkey where this desktop makes it work
    // otherwise than held to record (a shortcut that reports only its press, one the
    // user must still set); empty for the usual.
    virtual std::string hotkeyHint() { return {}; }
};

class Keyboard {
public:
    virtual ~Keyboard() = default;
    // The characters the key with this virtual key code types in the current layout
    // with no modifier held (UTF-8, as typed, not upper-cased); none when there is no
    // layout or the key types nothing.
    virtual std::optional<std::string> layoutCharacters(std::int64_t code) = 0;
    // Fails, saying why, while the tap cannot be made (no access to the keyboard).
    virtual Result<std::unique_ptr<EventTap>> createEventTap() = 0;
    // Whether a screen locker holds the screen and the keyboard now, so that what is
    // typed, and pasted, goes to it.
    virtual bool screenLocked() = 0;
};

// The synthetic paste keystroke of the platform.
class PasteKeystroke {
public:
    virtual ~PasteKeystroke() = default;
    // One press (key down, then key up) of the paste shortcut for the focused
    // application, with no other modifier in effect whatever keys are held. False when
    // the keys could not be sent; the implementation logs why.
    virtual bool post() = 0;
    // How the keys are sent, as the log names it after a paste ("XTest", ...).
    virtual std::string via() const = 0;
};

}  // namespace zelvo::platform
