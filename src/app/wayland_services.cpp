#include "app/desktop_platform.h"
#include "platform/kde/kglobalaccel_tap.h"
#include "platform/portal/portal_shortcut_tap.h"
#include "platform/qt/qt_application.h"
#include "platform/wayland/wayland_accessibility.h"
#include "platform/wayland/wayland_clipboard.h"
#include "platform/wayland/wayland_display_check.h"
#include "platform/wayland/wayland_keyboard.h"
#include "platform/wayland/wayland_paste_keystroke.h"

namespace zelvo {

namespace {

void installWaylandServices() {
    platform::Services services = sharedServices();
    static linux_platform::WaylandAccessibility accessibility(
        *services.dialogs, {}, [] { return linux_platform::KGlobalAccelTap::available(); });
    // KDE's own shortcut service where it runs: KDE's portal binds nothing for Zelvo.
    static linux_platform::WaylandKeyboard keyboard([]() -> std::unique_ptr<platform::EventTap> {
        if (linux_platform::KGlobalAccelTap::available()) return linux_platform::KGlobalAccelTap::open();
        return linux_platform::PortalShortcutTap::open();
    });
    static linux_platform::WaylandClipboard clipboard;
    static linux_platform::WaylandPasteKeystroke pasteKeystroke;
    services.accessibility = &accessibility;
    services.keyboard = &keyboard;
    services.clipboard = &clipboard;
    services.pasteKeystroke = &pasteKeystroke;
    platform::install(services);
}

}  // namespace

const DesktopPlatform& waylandPlatform() {
    static const DesktopPlatform wayland{linux_platform::waylandDisplayReachable, "wayland",
                                         linux_platform::quietLostWaylandConnections, installWaylandServices};
    return wayland;
}

}  // namespace zelvo
