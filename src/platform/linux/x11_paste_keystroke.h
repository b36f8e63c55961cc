#pragma once
#include <string>

#include "platform/keyboard.h"

namespace zelvo::linux_platform {

// Whether a window of this WM_CLASS (instance, class) is a terminal emulator, which
// pastes with Control+Shift+V (Control+V is a control character there).
bool isTerminalClass(std::string instance, std::string klass);

// Control+V through XTest, Control+Shift+V into a terminal, after letting go of the
// modifier keys still held (a held Right Alt would make it Control+Alt+V). Each paste
// opens its own short-lived connection, so the keymap is always the current one.
class X11PasteKeystroke : public platform::PasteKeystroke {
public:
    explicit X11PasteKeystroke(std::string display = {}) : display_(std::move(display)) {}  // empty: $DISPLAY
    void post() override;

private:
    std::string display_;
};

}  // namespace zelvo::linux_platform
