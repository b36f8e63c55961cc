#include "app/desktop_platform.h"
#include "app/wayland_stand_ins.h"
#include "platform/linux/qt_application.h"
#include "platform/linux/wayland_accessibility.h"
#include "platform/linux/wayland_clipboard.h"
#include "platform/linux/wayland_display_check.h"

namespace zelvo {

namespace {

void installWaylandServices() {
    platform::Services services = sharedServices();
    // TEMPORARY STAND-INS until the Wayland paste keystroke and keyboard land; then these two lines become:
    //   static linux_platform::WaylandKeyboard keyboard([] { return linux_platform::PortalShortcutTap::open(); });
    //   static linux_platform::WaylandPasteKeystroke pasteKeystroke;
    static linux_platform::WaylandAccessibility accessibility(*services.dialogs);
    static stand_in::UnavailableKeyboard keyboard;
    static linux_platform::WaylandClipboard clipboard;
    static stand_in::UnavailablePasteKeystroke pasteKeystroke;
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
