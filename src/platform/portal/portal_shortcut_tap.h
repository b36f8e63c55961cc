#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/keyboard.h"
#include "platform/loop_stop.h"

namespace zelvo::linux_platform {

// The hotkey as a shortcut of the desktop's, through the GlobalShortcuts portal: where a
// client cannot watch the keyboard (Wayland), the desktop tells it when its shortcut is
// pressed and released. Those two moments come to the callback as the events the hotkey
// itself would have made, so the logic cannot tell this tap from one that watches keys.
// The portal chooses the trigger (the user confirms or changes it in its dialog); the
// hotkey of the policy in force when run() starts is only offered as the preferred one.
class PortalShortcutTap : public platform::EventTap {
public:
    // None when no portal on the bus (empty: the session bus) offers GlobalShortcuts, or
    // it refuses a session.
    static std::unique_ptr<platform::EventTap> open(std::string busAddress = {});
    // Whether a portal on the bus offers GlobalShortcuts, asked without making a session
    // and without running an event loop, so from any thread.
    static bool available(std::string busAddress = {});
    ~PortalShortcutTap() override;

    // Binds the shortcut, then delivers its presses and releases until stop() or the
    // connection to the bus breaking. A portal that leaves the bus is waited for, and the
    // shortcut bound again when it returns.
    void run(std::function<bool(const platform::KeyEvent&)> callback) override;
    void setGrabPolicy(const platform::GrabPolicy& policy) override;
    // Nothing is grabbed: whatever the policy, it is in force at once.
    bool waitUntilPolicyApplied(double) override { return true; }
    ShortcutDialog openShortcutDialog() override;

    void stop();
    // The trigger the binding asked the portal for; empty when the hotkey has no name in
    // the portal's shortcut syntax, none before run() has bound it.
    std::optional<std::string> preferredTrigger() const;

    struct Session;

private:
    class Binding;  // one run()'s shortcut in the portal's session

    explicit PortalShortcutTap(std::unique_ptr<Session> session);

    std::unique_ptr<Session> session_;
    mutable std::mutex mutex_;
    platform::GrabPolicy policy_;
    std::optional<std::string> preferredTrigger_;
    platform::LoopStop loopStop_;
};

// The hotkey in the syntax of the portal's preferred triggers ("CTRL+SHIFT+F5": modifiers
// CTRL, ALT, SHIFT, LOGO, then the key's keysym name in the US layout); empty when the
// key has none.
std::string shortcutTrigger(std::int64_t keyCode, std::uint64_t modifiers);

}  // namespace zelvo::linux_platform
