#pragma once
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/accessibility.h"
#include "platform/dialogs.h"
#include "platform/event_loop.h"
#include "platform/portal/remote_desktop_keystroke.h"

namespace zelvo::linux_platform {

// A Wayland client cannot watch the keyboard: the hotkey is either a shortcut of the
// desktop's, through the GlobalShortcuts portal or a service of the desktop's own (access
// is granted exactly when one is offered), or a key binding of the compositor's (a custom
// shortcut on GNOME) that runs zelvo-ctl, which the notice explains.
// Where the paste keys go through the desktop (its RemoteDesktop portal), the desktop's
// answer to Zelvo's asking is kept here for the menu and the Settings window; a refusal is
// told in a desktop notification where there is no tray to show them.
class WaylandAccessibility : public platform::Accessibility {
public:
    // `otherShortcuts`: whether a shortcut service of the desktop's own, beside the
    // portal, stands in for the keyboard.
    explicit WaylandAccessibility(platform::Dialogs& dialogs, std::string busAddress = {},  // empty: the session bus
                                  std::function<bool()> otherShortcuts = {})
        : dialogs_(dialogs), busAddress_(std::move(busAddress)), otherShortcuts_(std::move(otherShortcuts)) {}
    bool isTrusted(bool prompt) override;
    void openSettings() override;
    std::string accessTitle() override { return "Set Up the Hotkey\u2026"; }

    // Where the desktop is asked before Zelvo may type: how to ask it again, and the main
    // loop, where its refusal is told.
    void askToTypeWith(std::function<void()> askAgain, platform::EventLoop& mainLoop);
    // The paste keystroke's state, from any thread, in the order it changed.
    void typingChanged(RemoteDesktopKeystroke::State state, const std::string& refusal);

    std::optional<std::string> typingRefusal() override;
    void askToTypeAgain() override;
    void setChangeHandler(std::function<void()> handler) override;

private:
    platform::Dialogs& dialogs_;
    const std::string busAddress_;
    const std::function<bool()> otherShortcuts_;
    std::mutex mutex_;
    std::function<void()> askAgain_, changed_;
    platform::EventLoop* mainLoop_ = nullptr;
    std::optional<std::string> refusal_;
    std::optional<std::string> told_;  // the refusal last told, until the desktop allows it
};

}  // namespace zelvo::linux_platform
