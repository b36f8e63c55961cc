#pragma once
// The daemon's tray icon and its menu, found and opened as a person does.
#include <string>

#include "support/x11_input.h"

namespace zelvo::test {

inline constexpr std::uint32_t kTrayBadge = 0x1f5c52;      // the icon's fill
inline constexpr std::uint32_t kMenuHighlight = 0x308cc6;  // the menu's highlighted row
inline constexpr XInput::Rect kTrayArea{1080, 0, 200, 32};  // where the tray host sits
inline constexpr XInput::Rect kMenuArea{700, 20, 580, 400};  // where the menu opens, under the tray

// The docked icon once it is drawn; width 0 when none appears in time.
XInput::Rect trayIcon(XInput& input, double timeoutSeconds);
// Clicks the icon and waits until the menu is shown, holds the keyboard and is drawn.
bool openTrayMenu(XInput& input, double timeoutSeconds);

}  // namespace zelvo::test
