#include "app/desktop_platform.h"
#include "platform/x11/x11_accessibility.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_display_check.h"
#include "platform/x11/x11_injected_keys.h"
#include "platform/x11/x11_keyboard.h"
#include "platform/x11/x11_paste_keystroke.h"

namespace zelvo {

namespace {

void installX11Services() {
    platform::Services services = sharedServices();
    static linux_platform::X11Accessibility accessibility(*services.dialogs);
    static linux_platform::X11InjectedKeys injectedKeys;
    static linux_platform::X11Keyboard keyboard({}, &injectedKeys);
    static linux_platform::X11Clipboard clipboard;
    static linux_platform::X11PasteKeystroke pasteKeystroke({}, &injectedKeys);
    services.accessibility = &accessibility;
    services.keyboard = &keyboard;
    services.clipboard = &clipboard;
    services.pasteKeystroke = &pasteKeystroke;
    platform::install(services);
}

}  // namespace

const DesktopPlatform& x11Platform() {
    static const DesktopPlatform x11{linux_platform::displayReachable, "xcb",
                                     linux_platform::quietLostDisplayConnections, installX11Services};
    return x11;
}

}  // namespace zelvo
