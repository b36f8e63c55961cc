#include "platform/linux/wayland_accessibility.h"

#include "platform/linux/portal_shortcut_tap.h"

namespace zelvo::linux_platform {

// A tap made and dropped at once, as on X11: nothing less says that the real one will work.
bool WaylandAccessibility::isTrusted(bool) { return PortalShortcutTap::open(busAddress_) != nullptr; }

void WaylandAccessibility::openSettings() {
    if (isTrusted(false)) return;
    dialogs_.showNotice("Set Up the Hotkey",
                        "On Wayland, Zelvo can't watch the keyboard itself. Bind a key in your compositor to run "
                        "\u201czelvo-ctl start\u201d when pressed and \u201czelvo-ctl stop\u201d when released; the "
                        "README shows how.");
}

}  // namespace zelvo::linux_platform
