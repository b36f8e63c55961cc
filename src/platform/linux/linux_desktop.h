#pragma once
#include <optional>
#include <string>

#include "platform/application.h"
#include "platform/keyboard.h"
#include "platform/system.h"

namespace zelvo::linux_platform {

// Why the daemon cannot reach an X display, or none when it can. Qt's application
// object aborts without one, so this is asked before anything else.
std::optional<std::string> displayProblem();

// Drops Qt's own messages: nothing is printed in normal running.
void silenceQtMessages();

class QtApplication : public platform::Application {
public:
    void setApplicationIcon(const std::string& imagePath) override;
    bool hasApplicationIcon() override;
    [[noreturn]] void exitProcess(int status) override;
};

class X11System : public platform::SystemIntegration {
public:
    // X11 asks no grant for a keyboard tap or synthetic keys.
    bool accessibilityTrusted(bool prompt) override { return true; }
};

class X11Keyboard : public platform::Keyboard {
public:
    std::optional<std::string> layoutCharacters(std::int64_t code) override { return std::nullopt; }
};

}  // namespace zelvo::linux_platform
