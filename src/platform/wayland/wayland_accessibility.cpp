#include "platform/wayland/wayland_accessibility.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include "platform/portal/portal_shortcut_tap.h"

namespace zelvo::linux_platform {

namespace {

// GNOME's settings daemon runs the custom keyboard shortcuts, and only GNOME's session has it.
bool gnomeCustomShortcuts(const std::string& busAddress) {
    const QString name = QStringLiteral("zelvo-gnome-check");
    bool owned = false;
    {
        auto bus = busAddress.empty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                      : QDBusConnection::connectToBus(QString::fromStdString(busAddress), name);
        if (bus.isConnected() && bus.interface())
            owned = bus.interface()->isServiceRegistered(QStringLiteral("org.gnome.SettingsDaemon.MediaKeys"));
    }
    QDBusConnection::disconnectFromBus(name);
    return owned;
}

}  // namespace

// Asked on the main thread, so the portal is only asked whether it offers GlobalShortcuts:
// a session of its own would need an event loop to wait in.
bool WaylandAccessibility::isTrusted(bool) {
    return (otherShortcuts_ && otherShortcuts_()) || PortalShortcutTap::available(busAddress_);
}

void WaylandAccessibility::openSettings() {
    if (isTrusted(false)) return;
    if (gnomeCustomShortcuts(busAddress_)) {
        dialogs_.showNotice("Set Up the Hotkey",
                            "GNOME gives Zelvo no shortcut of its own here. In Settings \u2192 Keyboard \u2192 Custom "
                            "Shortcuts, add one whose command is Zelvo's \u201cbin/zelvo-ctl toggle\u201d (the README "
                            "has the same with gsettings). GNOME runs it only when the key goes down: press the key to "
                            "record, press it again to transcribe and paste.");
        return;
    }
    dialogs_.showNotice("Set Up the Hotkey",
                        "On Wayland, Zelvo can't watch the keyboard itself. Bind a key in your compositor to run "
                        "\u201czelvo-ctl start\u201d when pressed and \u201czelvo-ctl stop\u201d when released; the "
                        "README shows how.");
}

}  // namespace zelvo::linux_platform
