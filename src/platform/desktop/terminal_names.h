#pragma once
#include <string>

namespace zelvo::linux_platform {

// Whether an application of this name is a terminal emulator, which pastes with
// Control+Shift+V (Control+V is a control character there). The name is an X11
// WM_CLASS part or a Wayland app id, in any case, plain ("Alacritty") or reverse-domain
// ("org.kde.konsole").
bool isTerminalName(const std::string& name);

}  // namespace zelvo::linux_platform
