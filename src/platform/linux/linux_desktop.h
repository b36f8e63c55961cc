#pragma once
#include <optional>
#include <string>

#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/keyboard.h"
#include "platform/system.h"

namespace zelvo::linux_platform {

// Why the daemon cannot reach an X display, or none when it can. Qt's application
// object aborts without one, so this is asked before anything else.
std::optional<std::string> displayProblem();

// Why the keyboard cannot be watched on this display, or none.
std::optional<std::string> keyboardProblem();

// Drops Qt's own messages: nothing is printed in normal running.
void silenceQtMessages();

class QtApplication : public platform::Application {
public:
    void setApplicationIcon(const std::string& imagePath) override;
    std::optional<std::string> applicationIcon() override { return icon_; }
    [[noreturn]] void exitProcess(int status) override;

private:
    std::optional<std::string> icon_;
};

// X11 asks no grant for a keyboard tap or synthetic keys; what can be missing is a
// display the tap can open, or its XInput 2 extension.
class X11System : public platform::SystemIntegration {
public:
    explicit X11System(platform::Dialogs& dialogs) : dialogs_(dialogs) {}
    bool accessibilityTrusted(bool prompt) override { return !keyboardProblem(); }
    void openAccessibilitySettings() override;

private:
    platform::Dialogs& dialogs_;
};



}  // namespace zelvo::linux_platform
