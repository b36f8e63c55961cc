#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard.h"
#include "platform/loop_stop.h"

namespace zelvo::linux_platform {

// The hotkey as a global shortcut of KDE Plasma's own service, kglobalaccel, on the session
// bus: KDE's GlobalShortcuts portal binds nothing for a program outside a sandbox, and
// kglobalaccel serves any client. Registered under Zelvo's component ("zelvo", action
// "push-to-talk"), the shortcut's press and, where the service has the signal, its release
// come to the callback as the events the hotkey itself would have made. Without releases
// push-to-talk is a toggle: a press starts, the next press stops. kglobalaccel takes no
// modifier key alone as a shortcut, so such a hotkey is registered with no key, for the
// user to set in KDE's shortcut settings; another is offered as the default key.
class KGlobalAccelTap : public platform::EventTap {
public:
    // None when kglobalaccel is not running on the bus (empty: the session bus).
    static std::unique_ptr<platform::EventTap> open(std::string busAddress = {});
    // Whether kglobalaccel runs on the bus, asked without an event loop, so from any
    // thread. A service that could only be started on demand does not count: KDE starts
    // its own, and one started elsewhere (GNOME with KDE's libraries) sees no keys.
    static bool available(std::string busAddress = {});
    ~KGlobalAccelTap() override;

    // Registers the shortcut, then delivers its presses and releases until stop() or the
    // connection to the bus breaking. A service that leaves the bus is waited for, and the
    // shortcut registered again when it returns.
    void run(std::function<bool(const platform::KeyEvent&)> callback) override;
    void setGrabPolicy(const platform::GrabPolicy& policy) override;
    // Nothing is grabbed: whatever the policy, it is in force at once.
    bool waitUntilPolicyApplied(double) override { return true; }
    // KDE has no dialog for another program's shortcut; its shortcut settings list Zelvo's.
    ShortcutDialog openShortcutDialog() override { return ShortcutDialog::desktopSettings; }
    std::string hotkeyHint() override;

    void stop();
    // The default key offered at the latest registration (Qt key codes, empty for none),
    // none before run()'s first registration is done and its signals listened for.
    std::optional<std::vector<int>> offeredKeys() const;

    struct Connection;

private:
    class Registration;  // one run()'s shortcut in the service

    explicit KGlobalAccelTap(std::unique_ptr<Connection> connection);

    std::unique_ptr<Connection> connection_;
    mutable std::mutex mutex_;
    platform::GrabPolicy policy_;
    std::optional<std::vector<int>> offered_;
    bool releases_ = true;     // the service reports releases
    bool keyAssigned_ = true;  // the shortcut has a key, the default or the user's
    platform::LoopStop loopStop_;
};

// The hotkey as kglobalaccel stores a shortcut: a Qt key code with Qt's modifier bits, the
// key named by its keysym on a US layout; none for a modifier key alone, or a key Qt's
// codes do not name.
std::optional<int> qtKeyCode(std::int64_t keyCode, std::uint64_t modifiers);

}  // namespace zelvo::linux_platform
