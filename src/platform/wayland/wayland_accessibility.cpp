#include "platform/wayland/wayland_accessibility.h"

#include "platform/portal/portal_shortcut_tap.h"

namespace zelvo::linux_platform {

// Asked on the main thread, so the portal is only asked whether it offers GlobalShortcuts:
// a session of its own would need an event loop to wait in.
bool WaylandAccessibility::isTrusted(bool) {
    return (otherShortcuts_ && otherShortcuts_()) || PortalShortcutTap::available(busAddress_);
}

void WaylandAccessibility::openSettings() {
    if (isTrusted(false)) return;
    dialogs_.showNotice("Set Up the Hotkey",
                        "On Wayland, Zelvo can't watch the keyboard itself. Bind a key in your compositor to run "
                        "\u201czelvo-ctl start\u201d when pressed and \u201czelvo-ctl stop\u201d when released; the "
                        "README shows how.");
}

}  // namespace zelvo::linux_platform
