#include "platform/wayland/wayland_accessibility.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <atomic>

#include "platform/portal/portal_shortcut_tap.h"

namespace zelvo::linux_platform {

namespace {

// Whether the name has an owner on the bus (empty: the session bus); asked on a connection
// of the caller's own, so from any thread.
bool nameOwned(const std::string& busAddress, const QString& service) {
    static std::atomic<unsigned> made{0};
    const QString name = QStringLiteral("zelvo-name-check-%1").arg(++made);
    bool owned = false;
    {
        auto bus = busAddress.empty() ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                                      : QDBusConnection::connectToBus(QString::fromStdString(busAddress), name);
        if (bus.isConnected() && bus.interface()) owned = bus.interface()->isServiceRegistered(service);
    }
    QDBusConnection::disconnectFromBus(name);
    return owned;
}

// GNOME's settings daemon runs the custom keyboard shortcuts, and only GNOME's session has it.
bool gnomeCustomShortcuts(const std::string& busAddress) {
    return nameOwned(busAddress, QStringLiteral("org.gnome.SettingsDaemon.MediaKeys"));
}

// The tray's host: without it (GNOME without an extension for it) no status item is shown.
bool trayShown(const std::string& busAddress) {
    return nameOwned(busAddress, QStringLiteral("org.kde.StatusNotifierWatcher"));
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

void WaylandAccessibility::askToTypeWith(std::function<void()> askAgain, platform::EventLoop& mainLoop) {
    std::lock_guard lock(mutex_);
    askAgain_ = std::move(askAgain);
    mainLoop_ = &mainLoop;
}

void WaylandAccessibility::typingChanged(RemoteDesktopKeystroke::State state, const std::string& refusal) {
    using State = RemoteDesktopKeystroke::State;
    std::optional<std::string> why;
    if (state == State::refused) why = refusal;
    std::function<void()> changed;
    platform::EventLoop* tellOn = nullptr;
    {
        std::lock_guard lock(mutex_);
        refusal_ = why;
        changed = changed_;
        // Told once for as long as the reason stays the same, as it is logged.
        if (state == State::open) told_.reset();
        if (why && why != told_) {
            told_ = why;
            tellOn = mainLoop_;
        }
    }
    // Queued before the change is announced, so that whoever hears it finds it queued.
    if (tellOn && !trayShown(busAddress_))
        tellOn->async([this, why = *why] {
            dialogs_.showNotification("Zelvo Can't Type",
                                      "The desktop did not allow Zelvo to type: " + why +
                                          ". Each transcript stays on the clipboard for you to paste. To ask again, "
                                          "start Zelvo again and choose \u201cAllow Zelvo to Type\u2026\u201d in "
                                          "Settings.");
        });
    if (changed) changed();
}

std::optional<std::string> WaylandAccessibility::typingRefusal() {
    std::lock_guard lock(mutex_);
    return refusal_;
}

void WaylandAccessibility::askToTypeAgain() {
    std::function<void()> ask;
    {
        std::lock_guard lock(mutex_);
        ask = askAgain_;
    }
    if (ask) ask();
}

void WaylandAccessibility::setChangeHandler(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    changed_ = std::move(handler);
}

}  // namespace zelvo::linux_platform
