#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/desktop_platform.h"
#include "core/log.h"
#include "platform/kde/kglobalaccel_tap.h"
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

// The paste chord by what the session offers, whatever the desktop calls itself: the
// compositor's virtual keyboard (sway, Hyprland, ...), else the desktop's RemoteDesktop
// portal (GNOME, KDE Plasma), made now so that its consent dialog comes at start-up, else
// the virtual keyboard's own account of what is missing.
// Kept to the end of the process: its thread talks to the bus until then.
platform::PasteKeystroke& choosePasteKeystroke() {
    static platform::PasteKeystroke* chosen = nullptr;
    if (!linux_platform::waylandGlobalOffered("zwp_virtual_keyboard_manager_v1")) {
        const auto portal = linux_platform::remoteDesktopOffered();
        if (portal && portal->keyboard()) {
            log("Pasting through the desktop's remote desktop portal (version " + std::to_string(portal->version) +
                ") with Shift+Insert");
            // Neither GNOME nor KDE says which application has the focus, so terminals cannot
            // be told apart: Shift+Insert pastes the clipboard in both.
            linux_platform::RemoteDesktopKeystroke::Options options;
            options.tokenPath =
                (std::filesystem::path(linux_platform::FilePreferences::defaultPath()).parent_path() /
                 "remote-desktop-token")
                    .string();
            options.chord = linux_platform::kShiftInsert;
            chosen = new linux_platform::RemoteDesktopKeystroke(std::move(options));
        }
    }
    if (!chosen) chosen = new linux_platform::WaylandPasteKeystroke();
    return *chosen;
}

// The X11 clipboard of GNOME's XWayland display. Every read of it is mutter's: for a Wayland
// application's paste, but also for mutter's own copy of each new selection, which on a busy
// machine comes after the chord. No read tells that the paste has been read, so the restore
// waits its whole bound.
class BridgedX11Clipboard final : public linux_platform::X11Clipboard {
public:
    std::uint64_t textReads() override { return 0; }
    bool waitForTextRead(std::uint64_t seen, double boundSeconds) override {
        return platform::Clipboard::waitForTextRead(seen, boundSeconds);
    }
};

// The clipboard by what the session offers: the compositor's data-control clipboard
// (wlroots, KDE Plasma), else the X11 clipboard of the session's XWayland display, which
// GNOME shares with its Wayland applications both ways.
platform::Clipboard& chooseClipboard() {
    static platform::Clipboard* chosen = nullptr;
    if (chosen) return *chosen;
    const bool dataControl = linux_platform::waylandGlobalOffered("ext_data_control_manager_v1") ||
                             linux_platform::waylandGlobalOffered("zwlr_data_control_manager_v1");
    if (!dataControl && linux_platform::displayReachable()) {
        log(std::string("Using the clipboard of the X11 display ") + std::getenv("DISPLAY") +
            ", which the desktop shares with Wayland applications");
        chosen = new BridgedX11Clipboard();
    } else {
        chosen = new linux_platform::WaylandClipboard();
    }
    return *chosen;
}

void installWaylandServices() {
    platform::Services services = sharedServices();
    static linux_platform::WaylandAccessibility accessibility(
        *services.dialogs, {}, [] { return linux_platform::KGlobalAccelTap::available(); });
    // KDE's own shortcut service where it runs: KDE's portal binds nothing for Zelvo.
    static linux_platform::WaylandKeyboard keyboard([]() -> std::unique_ptr<platform::EventTap> {
        if (linux_platform::KGlobalAccelTap::available()) return linux_platform::KGlobalAccelTap::open();
        return linux_platform::PortalShortcutTap::open();
    });
    services.accessibility = &accessibility;
    services.keyboard = &keyboard;
    services.clipboard = &chooseClipboard();
    services.pasteKeystroke = &choosePasteKeystroke();
    platform::install(services);
}

}  // namespace

const DesktopPlatform& waylandPlatform() {
    static const DesktopPlatform wayland{linux_platform::waylandDisplayReachable, "wayland",
                                         linux_platform::quietLostWaylandConnections, installWaylandServices};
    return wayland;
}

}  // namespace zelvo
