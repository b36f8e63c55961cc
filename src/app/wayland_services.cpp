#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/desktop_platform.h"
#include "core/log.h"
#include "platform/kde/kglobalaccel_tap.h"
#include "platform/portal/portal_clipboard.h"
#include "platform/portal/portal_shortcut_tap.h"
#include "platform/portal/remote_desktop_keystroke.h"
#include "platform/posix/file_preferences.h"
#include "platform/qt/qt_application.h"
#include "platform/wayland/wayland_accessibility.h"
#include "platform/wayland/wayland_clipboard.h"
#include "platform/wayland/wayland_display_check.h"
#include "platform/wayland/wayland_keyboard.h"
#include "platform/wayland/wayland_paste_keystroke.h"
#include "platform/x11/x11_clipboard.h"
#include "platform/x11/x11_display_check.h"

namespace zelvo {

namespace {

// The paste chord and the clipboard, by what the session offers, whatever the desktop
// calls itself. Kept to the end of the process: their threads talk to the bus until then.
struct Chosen {
    platform::PasteKeystroke* keystroke = nullptr;
    platform::Clipboard* clipboard = nullptr;
};

// The chord through the compositor's virtual keyboard (sway, Hyprland, ...), else the
// desktop's RemoteDesktop portal (GNOME, KDE Plasma), made now so that its consent dialog
// comes at start-up, else the virtual keyboard's own account of what is missing. The
// clipboard: the compositor's data-control one (wlroots, KDE Plasma), else the portal's on
// the keystroke's session where the portal offers it (GNOME 46 and later), else the X11
// clipboard of the session's XWayland display, which GNOME shares with its Wayland
// applications both ways. The portal's answers go to the access, which shows them.
Chosen choose(linux_platform::WaylandAccessibility& access, platform::EventLoop& mainLoop) {
    Chosen c;
    const bool dataControl = linux_platform::waylandGlobalOffered("ext_data_control_manager_v1") ||
                             linux_platform::waylandGlobalOffered("zwlr_data_control_manager_v1");
    linux_platform::PortalClipboard* portalClipboard = nullptr;
    if (!linux_platform::waylandGlobalOffered("zwp_virtual_keyboard_manager_v1")) {
        const auto portal = linux_platform::remoteDesktopOffered();
        if (portal && portal->keyboard()) {
            log("Pasting through the desktop's remote desktop portal (version " +
                             std::to_string(portal->version) + ") with Shift+Insert");
            // Neither GNOME nor KDE says which application has the focus, so terminals cannot
            // be told apart: Shift+Insert pastes in both, from the clipboard or (xterm, foot,
            // GNOME Terminal) from the primary selection, which then holds the text too.
            linux_platform::RemoteDesktopKeystroke::Options options;
            options.tokenPath =
                (std::filesystem::path(linux_platform::FilePreferences::defaultPath()).parent_path() /
                 "remote-desktop-token")
                    .string();
            options.chord = linux_platform::kShiftInsert;
            // The session says whether its clipboard is enabled from version 2 on.
            if (!dataControl && portal->clipboard && portal->version >= 2) {
                log("Using the clipboard of the desktop's portal (version " +
                                 std::to_string(portal->clipboard) + ") on the remote desktop session");
                portalClipboard = new linux_platform::PortalClipboard();
                options.clipboard = true;
                options.follow = [portalClipboard](const linux_platform::RemoteDesktopKeystroke::Session& s) {
                    portalClipboard->follow(s);
                };
            }
            options.stateChanged = [&access](linux_platform::RemoteDesktopKeystroke::State state,
                                             const std::string& refusal) { access.typingChanged(state, refusal); };
            // Before the keystroke exists: its first answer may come at once.
            static std::atomic<linux_platform::RemoteDesktopKeystroke*> asking{nullptr};
            access.askToTypeWith(
                [] {
                    if (auto* keystroke = asking.load()) keystroke->askAgain();
                },
                mainLoop);
            asking = new linux_platform::RemoteDesktopKeystroke(std::move(options));
            c.keystroke = asking.load();
        }
    }
    const bool shiftInsert = c.keystroke != nullptr;
    if (!c.keystroke) c.keystroke = new linux_platform::WaylandPasteKeystroke();
    if (portalClipboard) {
        c.clipboard = portalClipboard;
    } else if (!dataControl && linux_platform::displayReachable()) {
        log(std::string("Using the clipboard of the X11 display ") + std::getenv("DISPLAY") +
                         ", which the desktop shares with Wayland applications");
        // mutter reads each new clipboard for a copy of its own before it offers it to
        // Wayland applications, whose pastes it then relays.
        c.clipboard = new linux_platform::X11Clipboard({}, shiftInsert, /*desktopCopies=*/true);
    } else {
        c.clipboard = new linux_platform::WaylandClipboard({}, shiftInsert);
    }
    return c;
}

void installWaylandServices() {
    platform::Services services = sharedServices();
    static linux_platform::WaylandAccessibility accessibility(
        *services.dialogs, {}, [] { return linux_platform::KGlobalAccelTap::available(); });
    // KDE's own shortcut service where it runs: KDE's portal binds nothing for Zelvo.
    static linux_platform::WaylandKeyboard keyboard([]() -> Result<std::unique_ptr<platform::EventTap>> {
        if (linux_platform::KGlobalAccelTap::available()) {
            if (auto tap = linux_platform::KGlobalAccelTap::open()) return tap;
            return fail("kglobalaccel does not answer");
        }
        if (auto tap = linux_platform::PortalShortcutTap::open()) return tap;
        // The portal's own reason for a refused session is logged where it comes.
        if (linux_platform::PortalShortcutTap::available()) return fail("the GlobalShortcuts portal refused a session");
        return fail("no portal offers GlobalShortcuts and kglobalaccel does not run");
    });
    services.accessibility = &accessibility;
    services.keyboard = &keyboard;
    static const Chosen chosen = choose(accessibility, *services.loop);
    services.clipboard = chosen.clipboard;
    services.pasteKeystroke = chosen.keystroke;
    platform::install(services);
}

}  // namespace

const DesktopPlatform& waylandPlatform() {
    static const DesktopPlatform wayland{linux_platform::waylandDisplayReachable, "wayland",
                                         linux_platform::quietLostWaylandConnections, installWaylandServices};
    return wayland;
}

}  // namespace zelvo
